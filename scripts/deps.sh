#!/usr/bin/env bash
# Installs the Debian packages of the groups named in scripts/packages.txt
# (default: build), and only those that are missing, so a machine that has
# them all makes no network call.
#   scripts/deps.sh                 what building the programs needs
#   scripts/deps.sh build test      ... and what the tests need
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- build
wanted=()
for group in "$@"; do
  if ! grep -qx "\[$group\]" "$here/packages.txt"; then
    echo "deps: no group [$group] in scripts/packages.txt" >&2
    exit 2
  fi
  mapfile -t -O "${#wanted[@]}" wanted < <(awk -v g="[$group]" '
    /^\[/ { on = ($0 == g); next }
    on && !/^[[:space:]]*#/ && NF { print $1 }' "$here/packages.txt")
done
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
