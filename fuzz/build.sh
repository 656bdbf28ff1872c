#!/usr/bin/env bash
# Builds the fuzz executables in build-fuzz/ with AFL++'s compiler, under
# AddressSanitizer and UndefinedBehaviorSanitizer (any report aborts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build fuzz
export AFL_QUIET=1
CXX=afl-clang-fast++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPPDBVEM_FUZZ=ON -DAPPDBVEM_SANITIZE=ON -DAPPDBVEM_TESTS=OFF >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)"
