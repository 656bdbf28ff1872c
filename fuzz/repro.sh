#!/usr/bin/env bash
# Runs one fuzz input through a target's fuzz executable (build-fuzz/, see
# fuzz/build.sh) in a scratch directory, with symbolized sanitizer reports.
#   fuzz/repro.sh TARGET FILE
# Prints the program's output and exits with its status.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/repro.sh TARGET FILE}
input=$(realpath "${2:?usage: fuzz/repro.sh TARGET FILE}")
binary="" args=()
# shellcheck source=/dev/null
source "$root/fuzz/$target/target.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=symbolize=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$work" && timeout 10 "$root/build-fuzz/$binary" "${args[@]/@@/$input}" <"$input")
rc=$?
echo "fuzz: exit status $rc" >&2
exit "$rc"
