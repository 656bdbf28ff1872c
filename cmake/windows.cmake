# Windows only: each program's version information and manifest, compiled
# into it by MinGW's windres (CMake's RC language); see packaging/windows/.
function(appdbvem_windows_resources target description)
  set(RC_NAME ${target})
  set(RC_DESCRIPTION "${description}")
  set(RC_MANIFEST ${PROJECT_BINARY_DIR}/resources/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest.in ${RC_MANIFEST} @ONLY)
  # windres reads the manifest itself, unseen by the build's dependency
  # scan: its checksum in the .rc makes a changed manifest rebuild it.
  file(SHA256 ${RC_MANIFEST} RC_MANIFEST_SHA256)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in
    ${PROJECT_BINARY_DIR}/resources/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/resources/${target}.rc)
endfunction()

appdbvem_windows_resources(appdbvem "appdbvem - application database converter")
appdbvem_windows_resources(vemtool "vemtool - checks, reads and compares appdbvem data files and images")
