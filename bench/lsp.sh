#!/usr/bin/env bash
# The language server on a large document: initialize, didOpen of a data file
# with 16 MB of free text full of commas after its first user (each comma an
# error, 1.8 million in all, of which the first 1000 are published and the
# rest counted), shutdown and exit. Prints the document's size, the wall time
# (best of RUNS) and the peak resident memory (GNU time) of vemtool lsp.
#   bench/lsp.sh [RUNS]   (default 3; VEMTOOL names the program, default
#                          build/vemtool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
vemtool=${VEMTOOL:-$root/build/vemtool}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The document's text as a JSON string: "\n" stands for each line feed.
{
  printf 'Plan\\nExchange code :9,\\nRinging mode :1,\\n'
  for card in 0 1 2 3 4 5 6 7; do
    printf 'IWU %d :%d, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\\n' "$card" "$card"
  done
  printf 'User 0 :0,0,00100 0000200 1,,Desk,201,,,\\n'
  awk 'BEGIN { for (i = 0; i < 357000; i++) printf "remark, remark, remark, remark, remark, remark\\n" }'
  printf ';\\n'
} >"$work/text"
frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
{
  frame '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}'
  head='{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///bench/plan.dat","languageId":"appdb","version":1,"text":"'
  tail='"}}}'
  printf 'Content-Length: %d\r\n\r\n%s' $((${#head} + $(wc -c <"$work/text") + ${#tail})) "$head"
  cat "$work/text"
  printf '%s' "$tail"
  frame '{"jsonrpc":"2.0","id":2,"method":"shutdown"}'
  frame '{"jsonrpc":"2.0","method":"exit"}'
} >"$work/session"

size=$(sed 's/\\n/\n/g' "$work/text" | wc -c)
best=""
peak=0
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vemtool" lsp <"$work/session" >"$work/out"
  read -r seconds kib <"$work/time"
  if [ -z "$best" ] || awk "BEGIN {exit !($seconds < $best)}"; then best=$seconds; fi
  [ "$kib" -gt "$peak" ] && peak=$kib
done
grep -q '"id":2,"result":null' "$work/out" || { echo "bench/lsp.sh: no answer to shutdown" >&2; exit 1; }
echo "document: $size bytes; wall time (best of $runs): $best s; peak memory: $peak KB"
echo "peak memory above the document's size: $((peak - size / 1024)) KB"
