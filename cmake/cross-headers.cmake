# A cross build (for Windows, cmake/mingw-w64-x86_64.cmake) takes CLI11 and
# nlohmann-json, which are headers only, from the Debian packages of the
# build machine. Their CMake packages would put all of /usr/include, the
# build machine's C library included, on the cross compiler's path; only
# their own header trees are copied into the build tree instead.
foreach(tree CLI nlohmann)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/deps.sh")
  endif()
  file(COPY /usr/include/${tree} DESTINATION ${PROJECT_BINARY_DIR}/cross-include)
endforeach()
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/cross-include)
endforeach()
