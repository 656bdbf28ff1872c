# Installation and packages:
#   cmake --install build [--prefix DIR]     the usual Unix places
#   cd build && cpack -G DEB                   the Debian package
#   cd build-windows && cpack -G ZIP           the Windows build: a ZIP with
#                                              both .exe files, the manual pages
#                                              as text, the README and examples
include(GNUInstallDirs)

if(WIN32)
  # Everything in one folder: the programs beside their documentation, and
  # QUICKSTART.txt for whoever has just unpacked it. The texts have CR LF
  # line ends, as Windows programs expect.
  install(TARGETS appdbvem vemtool RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION doc)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/f_app_db.dat ${PROJECT_SOURCE_DIR}/examples/appdbvem.ini
    DESTINATION examples)
  set(quickstart ${PROJECT_BINARY_DIR}/doc/QUICKSTART.txt)
  add_custom_command(OUTPUT ${quickstart}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/windows/QUICKSTART.txt
      -DOUT=${quickstart} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/QUICKSTART.txt
    VERBATIM)
  # The manual pages as plain text, rendered by groff on the build machine.
  find_program(GROFF_PROGRAM groff)
  if(NOT GROFF_PROGRAM)
    message(FATAL_ERROR "groff renders the manual pages for the ZIP package: run scripts/deps.sh")
  endif()
  foreach(page appdbvem vemtool)
    set(text ${PROJECT_BINARY_DIR}/doc/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
      COMMAND ${GROFF_PROGRAM} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${text}.lf
      COMMAND ${CMAKE_COMMAND} -DIN=${text}.lf -DOUT=${text} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      VERBATIM)
    list(APPEND APPDBVEM_TEXT_PAGES ${text})
  endforeach()
  add_custom_target(textpages ALL DEPENDS ${APPDBVEM_TEXT_PAGES} ${quickstart})
  install(FILES ${APPDBVEM_TEXT_PAGES} DESTINATION doc)
  install(FILES ${quickstart} DESTINATION .)
else()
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
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
