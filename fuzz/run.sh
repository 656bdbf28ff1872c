#!/usr/bin/env bash
# Coverage-guided fuzzing with AFL++ under ASan and UBSan.
#   fuzz/run.sh SECONDS [TARGET...]
# Fuzzes each target (default: every fuzz/*/target.sh) for its share of
# SECONDS with one fuzzing process, starting from the generated seeds and
# from the corpus that earlier runs left in build-fuzz/corpus/TARGET.
# A crash or hang is copied to fuzz/findings/TARGET/ and its reproduction
# command is printed; the script then exits 1. It exits 2 when the fuzzer
# could not be built or did not run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
cd "$root"

if ! fuzz/build.sh >build-fuzz.log 2>&1; then
  cat build-fuzz.log >&2
  echo "fuzz: build failed" >&2
  exit 2
fi
rm -f build-fuzz.log

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in fuzz/*/target.sh; do targets+=("$(basename "$(dirname "$t")")"); done
fi
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 10 ] || share=10

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
# Any sanitizer report aborts the run and counts as a crash. Leak checking
# at every exit would cost three quarters of the speed, so the fuzzer runs
# without it and every input it kept is run once more with it afterwards.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# The fuzzer writes every input to a file and the target writes its files:
# keep that in memory where possible.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for target in "${targets[@]}"; do
  binary="" args=() dict="" seeds=""
  # shellcheck source=/dev/null
  source "fuzz/$target/target.sh"
  bin=$root/build-fuzz/$binary
  base=$scratch/$target
  corpus=$root/build-fuzz/corpus/$target
  mkdir -p "$base/in" "$base/work" "$corpus"
  "$seeds" "$base/in"
  cp -n "$corpus"/* "$base/in/" 2>/dev/null
  # The target writes its files into its current directory.
  (cd "$base/work" && timeout $((share + 120)) afl-fuzz -i "$base/in" -o "$base/out" -x "$root/$dict" \
    -m none -t 2000 -V "$share" -- "$bin" "${args[@]}") >"$base/afl.log" 2>&1
  rc=$?
  # Keep the log and the statistics of the last run for a look afterwards.
  last=$root/build-fuzz/last/$target
  rm -rf "$last" && mkdir -p "$last"
  cp "$base/afl.log" "$base/out/default/fuzzer_stats" "$base/out/default/plot_data" "$last/" 2>/dev/null
  stats=$base/out/default/fuzzer_stats
  if [ ! -f "$stats" ] || [ "$(awk '/^execs_done/ {print $3}' "$stats")" = 0 ]; then
    tail -30 "$base/afl.log" >&2
    echo "fuzz: $target: the fuzzer did not run (status $rc)" >&2
    status=2
    continue
  fi
  for f in "$base/out/default/queue"/id:*; do cp "$f" "$corpus/$(sha1sum <"$f" | cut -c1-16)"; done
  # The program ends with status 0, 1 or 2; anything else is a finding.
  mkdir -p "$base/out/default/leaks"
  for f in "$base/out/default/queue"/id:*; do
    (cd "$base/work" && ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=0/detect_leaks=1} \
      timeout 10 "$bin" "${args[@]/@@/$f}" <"$f" >/dev/null 2>&1) 2>/dev/null
    [ $? -le 2 ] || cp "$f" "$base/out/default/leaks/"
  done
  stat() { awk -v k="$1" '$1 == k {print $3}' "$stats"; }
  echo "fuzz: $target: $(stat run_time) s, $(stat execs_done) executions ($(stat execs_per_sec)/s)," \
    "corpus $(stat corpus_count), edges $(stat edges_found)/$(stat total_edges)," \
    "crashes $(stat saved_crashes), hangs $(stat saved_hangs)"
  for f in "$base/out/default"/{crashes,hangs,leaks}/id:*; do
    [ -f "$f" ] || continue
    kind=$(basename "$(dirname "$f")"); kind=${kind%s}; kind=${kind/leak/sanitizer-with-leak-check}
    mkdir -p "fuzz/findings/$target"
    keep=fuzz/findings/$target/$kind-$(sha1sum "$f" | cut -c1-12)
    cp "$f" "$keep"
    echo "fuzz: $target: $kind saved as $keep; reproduce with: fuzz/repro.sh $target $keep"
    [ "$status" -ne 0 ] || status=1
  done
done
exit "$status"
