#!/usr/bin/env bash
# Writes the converter's seed corpus into OUTDIR: the examples and the test
# data files, cut-down variants of the example that reach each section and
# each kind of error, and a few inputs that carry a conversion table after a
# NUL byte. Every seed stays small (a few hundred bytes to about 1 KB).
set -euo pipefail
out=${1:?usage: seeds.sh OUTDIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
seed() { cat >"$out/$1"; }

# Data files of the examples and of the tests, as they are.
while IFS= read -r -d '' f; do
  [ "$(wc -c <"$f")" -le 4096 ] && seed "file-$(basename "$f")" <"$f"
done < <(find "$root/examples" "$root/tests" -name '*.dat' -print0 2>/dev/null | sort -z)

ex=$root/examples/f_app_db.dat
head_iwu() { sed -n '/^Exchange code/,/^IWU 7/p' "$ex"; }

# A minimal valid file, with CR LF line ends and with 0x1A after the ";".
{ head_iwu; printf 'User 0 :0,0,01234 0123456 4,1234,Reception,201,Front desk,Main reception,\n;\n'; } |
  seed minimal.dat
{ head_iwu; printf ':-\n;\n'; } | sed 's/$/\r/' | seed crlf-empty-user.dat
{ head_iwu; printf ';\x1a'; } | seed no-users-eof.dat

# Errors: a bad value of each section, a format error, duplicates and
# dialling-plan conflicts, a missing IWU record, and a truncated file.
sed 's/^Exchange code  :9,/Exchange code  :12x4,/' "$ex" | seed bad-exchange.dat
sed 's/^Ringing mode   :1,/Ringing mode   :2,/' "$ex" | seed bad-ringing.dat
sed 's/^IWU 3 :3, 0a,/IWU 3 :3, 0g,/' "$ex" | seed bad-iwu-value.dat
{ sed -n '/^Exchange code/,/^IWU 5/p' "$ex"; printf ';\n'; } | seed missing-iwu.dat
{ head_iwu; cat <<'USERS'; } | seed user-errors.dat
:8,0,71234 2123456 x,12a,Tab	name,20x1,Stand-by text too long,P,
:0,0,01234 0123456 5,1234,Dup,201,S,P,
:0,0,01234 0123456 5,1234,Dup,20,S,P,
:1,1,01235 0123456 5,1234,Pre,2011,S,P,
:1,2,01236 0123456 5,1234,Exch,9,S,P,
;
USERS
head -c 900 "$ex" | seed truncated.dat

# With a conversion table after the NUL byte.
{ cat "$ex"; printf '\0'; printf '97 = 65\n232 e 101\n-1 x 20\n256 y 1\n\n   9\t:\t31\n'; } |
  seed with-table.dat
{ head_iwu; printf ':0,0,01234 0123456 5,,\xe9t\xe9,1,\x80,x,\n;\n\0'; printf '233 = 101\n128 - 63\x1a1 = 2\n'; } |
  seed table-text.dat
