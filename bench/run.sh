#!/usr/bin/env bash
# Benchmarks of the converter; prints a table and exits 1 when a figure
# misses its limit.
#   bench/run.sh [RUNS]   RUNS: timed runs per file, the best counts (default 5)
# 1. Instructions (callgrind) for one conversion of typical.dat, users64.dat,
#    mixed64.dat, full.dat and falling12.dat (bench/gen.sh), beside `cat` of
#    the same file: the floor of starting a process and reading the file.
#    Limit: 0.50 of the floor for each of them. Both run in the same fixed
#    environment (LANG=C.UTF-8, nothing else), so the counts do not depend
#    on the caller's variables.
# 2. Wall time (best of RUNS) and peak resident memory for data files with
#    1, 10 and 100 MB of title text, beside `tr -d '\r'` on the same file.
#    Limits: not slower than tr on 100 MB; time per MB of 100 MB within 1.5x
#    of that of 10 MB; peak memory under 1 MB for each size, and that of
#    100 MB within 256 KB of that of 1 MB (a few pages come and go between
#    runs; the input buffer is 64 KB).
# 3. Heap allocations (memcheck) for the typical file. Limit: what the C
#    library's streams make, counted from the streams the run opens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
"$root/scripts/deps.sh" build bench

# The release executable as shipped (static), and a dynamically linked one
# for memcheck, which cannot see the allocations of a static executable.
for v in static:ON dynamic:OFF; do
  cmake -S "$root" -B "$root/build-bench/${v%:*}" -DCMAKE_BUILD_TYPE=Release -DAPPDBVEM_TESTS=OFF \
    -DAPPDBVEM_STATIC="${v#*:}" >/dev/null
  cmake --build "$root/build-bench/${v%:*}" -j "$(nproc)" >/dev/null
done
bin=$root/build-bench/static/appdbvem
dynbin=$root/build-bench/dynamic/appdbvem

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/bench/gen.sh" "$work"
cd "$work"
fail=0
check() { if awk "BEGIN {exit !($1)}"; then echo ok; else echo FAIL; fail=1; fi; }
row() { printf '| %-36s | %9s | %13s | %5s | %-16s | %-4s |\n' "$@"; }

valgrind=$(command -v valgrind) cat=$(command -v cat) tr=$(command -v tr)
# Instructions of one run of "$@" under callgrind, in the fixed environment.
instructions() {
  env -i LANG=C.UTF-8 "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 \
    >/dev/null </dev/null | awk '/refs:/ {gsub(",", "", $4); print $4}'
}
# Best wall time in seconds of RUNS runs of "$@" with the file on stdin.
best_time() {
  local file=$1 best="" t0 t1 t; shift
  for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME; "$@" <"$file" >/dev/null; t1=$EPOCHREALTIME
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}')
    best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN {print (a < b ? a : b)}')
  done
  echo "$best"
}
peak_kb() { local file=$1; shift; /usr/bin/time -f %M "$@" <"$file" 2>&1 >/dev/null | tail -1; }

echo "appdbvem benchmarks ($(date -u +%Y-%m-%d), $(nproc) cores, best of $runs runs)"
echo
row "measure" "appdbvem" "floor / peer" "ratio" "limit" ""
row "---" "---:" "---:" "---:" "---" "---"

# 1. Instructions.
for f in typical users64 mixed64 full falling12; do
  "$bin" "$f" | grep -q 'Conversion completed' || { echo "$f.dat did not convert" >&2; exit 2; }
  mine=$(instructions "$bin" "$f")
  floor=$(instructions "$cat" "$f.dat")
  ratio=$(awk -v a="$mine" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')
  row "instructions, $f.dat ($(wc -c <$f.dat) B)" "$mine" "$floor (cat)" "$ratio" "<= 0.50" \
    "$(check "$mine / $floor <= 0.50")"
done
dyn=$(instructions "$dynbin" typical)
row "instructions, typical, dynamic link" "$dyn" "$(instructions "$cat" typical.dat) (cat)" \
  "$(awk -v a="$dyn" -v b="$(instructions "$cat" typical.dat)" 'BEGIN {printf "%.2f", a / b}')" \
  "(for comparison)" ""

# 2. Scaling with the length of the title text.
declare -A secs kb
for mb in 1 10 100; do
  f=lead-$mb.dat
  # The converter reads its named file; the peer reads the same file.
  secs[$mb]=$(best_time "$f" "$bin" "lead-$mb")
  peer=$(best_time "$f" "$tr" -d '\r')
  kb[$mb]=$(peak_kb /dev/null "$bin" "lead-$mb")
  peerkb=$(peak_kb "$f" "$tr" -d '\r')
  ratio=$(awk -v a="${secs[$mb]}" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')
  if [ "$mb" = 100 ]; then lim="<= 1.00"; ok=$(check "$ratio <= 1.0"); else lim="" ok=""; fi
  row "wall time, $mb MB title (s)" "${secs[$mb]}" "$peer (tr)" "$ratio" "$lim" "$ok"
  row "peak memory, $mb MB title (KB)" "${kb[$mb]}" "$peerkb (tr)" "" "< 1024" \
    "$(check "${kb[$mb]} < 1024")"
done
grow=$(awk -v a="${secs[100]}" -v b="${secs[10]}" 'BEGIN {printf "%.2f", (a / 100) / (b / 10)}')
row "time per MB, 100 MB / 10 MB" "$grow" "" "" "<= 1.5" "$(check "$grow <= 1.5")"
memgrow=$((kb[100] - kb[1]))
row "peak memory, 100 MB - 1 MB (KB)" "$memgrow" "" "" "<= 256" "$(check "$memgrow <= 256")"

# 3. Heap allocations, each traced to the function of the C library that
# made it: the stream records of fopen (the conversion table's, made before
# the library finds no file, and the data file's) and of fdopen (the
# image's temporary file) and the stream
# buffers (standard output's and the image's). The data file's stream has
# no buffer: the reader fills a static one. Limit: every allocation is one
# of these.
valgrind --xtree-memory=full --xtree-memory-file=heap.kcg "$dynbin" typical >/dev/null 2>&1
allocs=$(callgrind_annotate --inclusive=yes --show-percs=no --threshold=100 heap.kcg 2>/dev/null | awk '/PROGRAM TOTALS/ {print $4}')
stdio=$(callgrind_annotate --inclusive=yes --show-percs=no --threshold=100 heap.kcg 2>/dev/null |
  awk '/:__fopen_internal$|:fdopen(@@.*)?$|:_IO_file_doallocate$/ {n += $4} END {print n + 0}')
row "heap allocations, typical.dat" "$allocs" "$stdio (stdio)" "" "all stdio" \
  "$(check "$allocs == $stdio && $allocs <= 5")"

echo
echo "reproduce: bench/run.sh $runs"
exit "$fail"
