#!/usr/bin/env bash
# Writes the benchmark's data files into DIR:
#   typical.dat  64 user slots modelled on the shipped example: its seven
#                records in turn (two of them empty, "-"), each with its own
#                IWU card and channel, IPEI and local number
#   users64.dat  64 users, none empty, with fields like the example's;
#                local numbers 200 to 263 from user to user
#   mixed64.dat  users64.dat with the same local numbers in mixed order
#                (user i has 200 + 37 i mod 64)
#   full.dat     64 users with every field filled and each text at length
#   falling12.dat full.dat with twelve-digit local numbers, falling from
#                user to user (899999999999 down to 000000000044), the order
#                in which each new number lies below every earlier one
#   lead-N.dat   typical.dat behind N MB of free text (N = 1, 10, 100); the
#                text holds no ":", "," or ";", so it is all title
set -euo pipefail
dir=${1:?usage: gen.sh DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"

header() { sed -n '1,/^IWU 7/p' "$root/examples/f_app_db.dat"; printf '\nUsers\n'; }

{
  header
  for i in $(seq 0 63); do
    I=$((i / 8)) C=$((i % 8)) P=$(printf '%07d' $((100000 + i))) N=$((200 + i))
    case $((i % 7)) in
    0) r=":$I,$C,01234 $P 5,1234,Reception,$N,Front desk,Main reception," ;;
    1) r=":$I,$C,01234 $P *,5678,Porter,$N,Lodge,Porter's lodge," ;;
    2 | 5) r=":-" ;;
    3) r=":$I,$C,00077 $P *,,Store,$N,,," ;;
    4) r=":$I,$C,65535 $P 0,0042 1177,J. Smith,$N,Sales,Sales - J. Smith," ;;
    6) r=":$I,$C,00412 $P 3,,Workshop,$N,Workshop,Workshop (ground floor)," ;;
    esac
    printf 'User %d %s\n' "$i" "$r"
  done
  printf ';\n'
} >"$dir/typical.dat"

# 64 users with fields like the example's; $1 is user i's local number as
# an arithmetic expression in i.
desks() {
  header
  for i in $(seq 0 63); do
    printf 'User %d :%d,%d,0%04d %07d *,%04d,Desk %02d,%d,Floor %d,Extension %d - desk %02d,\n' "$i" \
      $((i / 8)) $((i % 8)) $((1000 + i)) $((100000 + 7 * i)) $((1234 + i)) "$i" $(($1)) \
      $((i % 5)) $((200 + i)) "$i"
  done
  printf ';\n'
}
desks '200 + i' >"$dir/users64.dat"
desks '200 + 37 * i % 64' >"$dir/mixed64.dat"

# 64 users with every field filled; $1 is user i's local number as a
# printf format and an arithmetic expression in i.
full() {
  header
  for i in $(seq 0 63); do
    printf "User %d :%d,%d,01234 %07d *,%08d,Name %05d,$1,Standby %02d,%-32s,\\n" "$i" $((i / 8)) \
      $((i % 8)) $((100000 + i)) $((10000000 + i)) "$i" $(($2)) "$i" "Presentation text of user $i"
  done
  printf ';\n'
}
full %d '100 + i' >"$dir/full.dat"
full %012d '899999999999 - 14285714285 * i' >"$dir/falling12.dat"

for mb in 1 10 100; do
  # yes ends on a broken pipe, which is no failure here.
  { yes 'Free text before the first record - a title page of any length' |
      head -c $((mb * 1024 * 1024)) || true; cat "$dir/typical.dat"; } >"$dir/lead-$mb.dat"
done
