#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program's sources in src/ and tools/ and the fuzz and benchmark drivers,
# using the compile commands of a configure-only tree in build-lint/.
# Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DAPPDBVEM_TESTS=OFF \
  -DAPPDBVEM_FUZZ=ON >/dev/null
mapfile -t files < <(ls src/*.cpp tools/*/*.cpp fuzz/*.cpp bench/*.cpp 2>/dev/null)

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

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
