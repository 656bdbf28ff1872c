#!/usr/bin/env bash
# Runs the Linux programs and the Windows ones (under wine) over the same
# inputs and compares what they give, byte for byte: the converter's console
# output, exit status and image; vemtool check (text and JSON) and diff
# against the example; and, for every image, vemtool info, dump (text, JSON,
# CSV), diff against the example's image (text and JSON), the three exports
# to standard output and to a file, and decompile to standard output and to
# a file, with standard error and exit status. The exports of vemtool.exe are then read back with
# objcopy and srec_cat and must give its binary export.
#   scripts/compare-windows.sh LINUX_BUILD WINDOWS_BUILD
# The inputs: the example (with and without its conversion table), the
# benchmark's data files and the fuzzing seeds, which reach every kind of
# error. The banner's build date is the one byte range not compared: the two
# builds may be made on different days.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:?usage: compare-windows.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
windows=$(cd "${2:?usage: compare-windows.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------- inputs
mkdir -p "$work/data" "$work/images" "$work/bench"
cp "$root/examples/f_app_db.dat" "$work/data/example.dat"
"$root/fuzz/appdbvem/seeds.sh" "$work/data" >/dev/null
"$root/bench/gen.sh" "$work/bench" >/dev/null
cp "$work/bench/"{typical,users64,mixed64,full,lead-1}.dat "$work/data/"
rm -rf "$work/bench"
"$root/fuzz/vemtool/seeds.sh" "$work/images" >/dev/null

# ---------------------------------------------------------------- running
# run SIDE CASE COMMAND...: runs COMMAND in the side's own directory and
# keeps its standard output, standard error and exit status under CASE.
run() {
  local side=$1 case=$2
  shift 2
  local out="$work/$side/results/$case"
  (cd "$work/$side/run" && "$@" >"$out.out" 2>"$out.err"; echo $? >"$out.status") || true
}

# side SIDE APPDBVEM VEMTOOL: every case on one side.
side() {
  local side=$1 appdbvem=$2 vemtool=$3
  mkdir -p "$work/$side/results" "$work/$side/run"
  local dir="$work/$side/run" res="$work/$side/results"
  cp "$work/data/example.dat" "$dir/example-data.dat"
  for data in "$work/data"/*; do
    local name
    name=$(basename "$data")
    cp "$data" "$dir/$name"
    run "$side" "check-$name" $vemtool check "$name"
    run "$side" "check-json-$name" $vemtool check "$name" --format json
    run "$side" "diff-$name" $vemtool diff example-data.dat "$name"
    run "$side" "appdbvem-$name" $appdbvem "$name"
    local image=${name%%.*}.vem
    if [ -f "$dir/$image" ]; then
      mv "$dir/$image" "$res/image-$name.vem"
      cp "$res/image-$name.vem" "$work/$side/images/$name.vem"
    fi
    rm -f "$dir/$name"
  done
  # The example once more, with its conversion table.
  cp "$root/examples/appdbvem.ini" "$dir/"
  cp "$work/data/example.dat" "$dir/table.dat"
  run "$side" "appdbvem-table" $appdbvem table.dat
  run "$side" "check-table" $vemtool check table.dat
  mv "$dir/table.vem" "$res/image-table.vem"
  rm -f "$dir/appdbvem.ini" "$dir/table.dat"

  cp "$root/tests/golden/f_app_db.vem" "$dir/example.vem"
  for image in "$work/images"/* "$work/$side/images"/*; do
    local name
    name=$(basename "$image")
    cp "$image" "$dir/$name"
    run "$side" "info-$name" $vemtool info "$name"
    run "$side" "dump-$name" $vemtool dump "$name"
    run "$side" "dump-json-$name" $vemtool dump "$name" --format json
    run "$side" "dump-csv-$name" $vemtool dump "$name" --format csv
    run "$side" "diff-$name" $vemtool diff example.vem "$name"
    run "$side" "diff-json-$name" $vemtool diff example.vem "$name" --format json
    run "$side" "decompile-$name" $vemtool decompile "$name"
    run "$side" "decompile-o-$name" $vemtool decompile "$name" -o out.dat
    [ -f "$dir/out.dat" ] && mv "$dir/out.dat" "$res/decompile-file-$name"
    for kind in ihex srec bin; do
      run "$side" "export-$kind-$name" $vemtool export --format "$kind" "$name"
      run "$side" "export-o-$kind-$name" $vemtool export --format "$kind" "$name" -o out
      [ -f "$dir/out" ] && mv "$dir/out" "$res/export-file-$kind-$name"
    done
    rm -f "$dir/$name"
  done
  # Every banner gives the build date; the rest of its line is compared.
  sed -i 's/^\( \*\*\* Version .* - \).*\r$/\1DATE\r/' "$res"/appdbvem-*.out
}

start=$(date +%s)
mkdir -p "$work/linux/images" "$work/windows/images"
side linux "$linux/appdbvem" "$linux/vemtool"
side windows "wine $windows/appdbvem.exe" "wine $windows/vemtool.exe"

# ---------------------------------------------------------------- comparing
status=0
if ! diff -r "$work/linux/results" "$work/windows/results" >"$work/diff.txt"; then
  echo "compare-windows: the Windows programs differ from the Linux ones:"
  head -50 "$work/diff.txt"
  status=1
fi
cases=$(find "$work/linux/results" -name '*.status' | wc -l)
files=$(find "$work/linux/results" -type f | wc -l)
zero=$(grep -lx 0 "$work/windows/results"/*.status | wc -l)

# The exports of vemtool.exe, read back by third-party tools, give its
# binary export (from the lowest address covered, 0xFF in the gaps).
readback=0
cd "$work/windows/results"
for bin in export-file-bin-*; do
  name=${bin#export-file-bin-}
  [ -s "$bin" ] || continue
  objcopy -I ihex -O binary --gap-fill 0xFF "export-file-ihex-$name" "$work/ihex.bin"
  objcopy -I srec -O binary --gap-fill 0xFF "export-file-srec-$name" "$work/srec.bin"
  low=$(srec_info "export-file-srec-$name" -motorola | awk '/^Data:/ {print $2}')
  srec_cat '(' "export-file-ihex-$name" -intel -fill 0xFF -over '(' "export-file-ihex-$name" \
    -intel ')' ')' -offset -0x"$low" -o "$work/srec_cat.bin" -binary
  for got in ihex.bin srec.bin srec_cat.bin; do
    if ! cmp -s "$bin" "$work/$got"; then
      echo "compare-windows: $got of $name read back differs from vemtool.exe's binary export"
      status=1
    fi
  done
  readback=$((readback + 1))
done

echo "compare-windows: $cases runs on each side ($zero with status 0 on Windows), $files files" \
  "compared; $readback exports of vemtool.exe read back with objcopy and srec_cat;" \
  "$(($(date +%s) - start)) s"
[ "$status" -eq 0 ] && echo "compare-windows: the Windows programs give the same bytes as the Linux ones"
exit "$status"
