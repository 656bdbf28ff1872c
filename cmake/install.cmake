# Installation in the usual Unix places and the Debian package:
#   cmake --install build [--prefix DIR]
#   cd build && cpack -G DEB
include(GNUInstallDirs)

install(TARGETS appdbvem vemtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go out compressed, as Debian installs them.
set(APPDBVEM_MAN_PAGES appdbvem.1 vemtool.1)
find_program(GZIP_PROGRAM gzip)
foreach(page IN LISTS APPDBVEM_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(GZIP_PROGRAM)
    set(packed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${packed}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND APPDBVEM_PACKED_PAGES ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(APPDBVEM_PACKED_PAGES)
  add_custom_target(manpages ALL DEPENDS ${APPDBVEM_PACKED_PAGES})
endif()

set(CPACK_PACKAGE_NAME appdbvem)
set(CPACK_PACKAGE_VENDOR "appdbvem developers")
set(CPACK_PACKAGE_CONTACT "appdbvem developers <appdbvem@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Application database converter and flash image tool for CCFP base systems")
set(CPACK_PACKAGE_DESCRIPTION
  "appdbvem converts a hand-edited application database data file into a flash
image; vemtool checks, describes, exports (Intel HEX, S-records, binary) and
decompiles such images.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
