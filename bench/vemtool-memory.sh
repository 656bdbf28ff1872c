#!/usr/bin/env bash
# Peak memory of vemtool check and diff on the inputs that once made them
# keep a diagnostic a comma and a table of every line, and of diff on images
# of another layout that differ in every other byte:
#   commas.dat  the example with 16 MiB of "," between two users: 16777216
#               errors "Invalid file format"
#   lines.dat   the example with 16777216 empty lines before a user record
#               with an invalid channel
#   a.vem, b.vem  64 records of 65535 bytes (4 MB), zero and alternating
# Prints one line a run: the command, the peak resident set (/usr/bin/time
# -v, "Maximum resident set size"), the wall time and the bytes printed.
#   bench/vemtool-memory.sh [VEMTOOL]   (default build/vemtool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/vemtool}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

example=$root/examples/f_app_db.dat
{
  sed -n '1,/^User 2 :-/p' "$example"
  head -c 16777216 /dev/zero | tr '\0' ','
  echo
  sed -n '/^User 3 :/,$p' "$example"
} >commas.dat
{
  sed -n '1,/^User 2 :-/p' "$example"
  head -c 16777216 /dev/zero | tr '\0' '\n'
  sed -n '/^User 3 :/,$p' "$example" | sed 's/:2,0,65535/:2,9,65535/'
} >lines.dat
cp "$root/tests/golden/f_app_db.vem" example.vem # the example's image
python3 - <<'EOF'
import struct
def record(addr, data):
    sum_ = (sum(struct.pack('<I', addr)[:3]) + sum(struct.pack('<H', len(data))) + sum(data)) & 0xFF
    return bytes([sum_]) + struct.pack('<HI', len(data), addr) + data
zero = bytes(65535)
alternating = bytes(i % 2 for i in range(65535))
for name, data in (('a.vem', zero), ('b.vem', alternating)):
    with open(name, 'wb') as f:
        f.write(struct.pack('<H', 64) + b''.join(record(i << 16, data) for i in range(64)))
EOF

measure() {
  local bytes
  bytes=$({ /usr/bin/time -v -o time.txt "$tool" "$@" 2>/dev/null || true; } | wc -c)
  printf '%-48s %8s KB %8s s %11s bytes\n' "$*" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)" "$bytes"
}
printf 'inputs: commas.dat %s bytes, lines.dat %s bytes, a.vem and b.vem %s bytes each\n' \
  "$(stat -c %s commas.dat)" "$(stat -c %s lines.dat)" "$(stat -c %s a.vem)"
for file in commas.dat lines.dat; do
  measure check "$file"
  measure check --format json "$file"
  measure diff example.vem "$file"
  measure diff --format json example.vem "$file"
done
measure check --max-errors 0 commas.dat
measure check --max-errors 0 --format json commas.dat
measure diff a.vem b.vem
measure diff --format json a.vem b.vem
measure diff --max-errors 0 a.vem b.vem
