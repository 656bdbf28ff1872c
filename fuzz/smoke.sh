#!/usr/bin/env bash
# CI smoke run: builds the fuzz executables and fuzzes every target for
# 45 seconds in all. Fails when the build fails, the fuzzer does not run,
# or a crash or hang turns up.
set -euo pipefail
exec "$(dirname "$0")/run.sh" 45
