#!/usr/bin/env bash
# Builds everything and runs all the tests.
#   scripts/test.sh              release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build test
dir="$root/build"; flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-asan"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPDBVEM_SANITIZE=ON)
fi
cmake -S "$root" -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$(nproc)"
