#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program's sources in src/ and tools/ and the fuzz and benchmark drivers,
# using the compile commands of a configure-only tree in build-lint/; the
# Windows side of the platform layer against MinGW-w64's headers.
# Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" build lint
cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DAPPDBVEM_TESTS=OFF \
  -DAPPDBVEM_FUZZ=ON >/dev/null
mapfile -t files < <(ls src/*.cpp tools/*/*.cpp fuzz/*.cpp bench/*.cpp 2>/dev/null |
  grep -vx src/platform_windows.cpp)

status=0
echo "clang-tidy: ${#files[@]} files"
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p build-lint --quiet 2>/dev/null >build-lint/tidy.txt ||
  status=1
if [ -s build-lint/tidy.txt ]; then cat build-lint/tidy.txt; status=1; fi

echo "cppcheck"
cppcheck --project=build-lint/compile_commands.json --std=c++17 --library=posix \
  --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
  --suppress=useStlAlgorithm \
  --error-exitcode=1 --quiet -j "$(nproc)" || status=1

echo "clang-tidy and cppcheck: src/platform_windows.cpp for Windows"
# clang finds MinGW's C headers by itself, its C++ library where g++ has it.
mapfile -t mingw < <(x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
  sed -n '/^#include <...>/,/^End of search/p' | sed -n 's/^ \(.*c++.*\)/-isystem\1/p')
clang-tidy --quiet src/platform_windows.cpp -- --target=x86_64-w64-mingw32 -std=c++17 -Isrc \
  "${mingw[@]}" 2>/dev/null >build-lint/tidy-windows.txt || status=1
if [ -s build-lint/tidy-windows.txt ]; then cat build-lint/tidy-windows.txt; status=1; fi
cppcheck --std=c++17 --library=windows --platform=win64 -D_WIN32 -D__MINGW32__ -Isrc \
  --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
  --error-exitcode=1 --quiet src/platform_windows.cpp || status=1

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
