# Builds the Windows executables (x86_64) on Debian with MinGW-w64 (package
# g++-mingw-w64-x86-64-posix); scripts/test-windows.sh runs them under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the MinGW tree only, programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs, and they the .exe files, under wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(APPDBVEM_WINE wine)
  if(APPDBVEM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${APPDBVEM_WINE})
  endif()
endif()
