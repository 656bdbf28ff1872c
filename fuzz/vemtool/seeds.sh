#!/usr/bin/env bash
# Writes seed images for vemtool into OUTDIR: the reviewed image of the
# example, and small hand-made images that are intact, truncated, overlapping
# or of another layout.
set -euo pipefail
out=${1:?usage: seeds.sh OUTDIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
cp "$root/tests/golden/f_app_db.vem" "$out/example.vem"
# One record: count 1; checksum, size 1, address 0x0F52, data 01.
printf '\x01\x00\x63\x01\x00\x52\x0f\x00\x00\x01' >"$out/one-record.vem"
# Two records whose addresses overlap, one with a wrong checksum.
printf '\x02\x00\x42\x02\x00\x40\x00\x00\x00\x01\x02\x00\x02\x00\x41\x00\x00\x00\x03\x04' >"$out/overlap.vem"
# No records at all, and a header cut short.
printf '\x00\x00' >"$out/empty.vem"
printf '\x0c\x00\x06\x40' >"$out/truncated.vem"
# The example cut inside its user tables.
head -c 700 "$root/tests/golden/f_app_db.vem" >"$out/cut.vem"
