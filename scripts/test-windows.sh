#!/usr/bin/env bash
# Builds the Windows executables with MinGW-w64 in build-windows/ and tests
# them under wine: the whole test suite against the .exe files, then every
# output compared byte for byte with the Linux build in build/ (built or
# brought up to date here) and the exports of vemtool.exe read back with
# objcopy and srec_cat (scripts/compare-windows.sh).
# Installs any missing Debian package first (scripts/packages.txt). The wine
# prefix lives in build-windows/wineprefix; no window is ever opened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build test windows
dir="$root/build-windows"
jobs=$(nproc)
start=$(date +%s)

export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$dir"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: making the wine prefix $WINEPREFIX"
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1
fi
# One wine server for the whole run, and wine's own background programs
# (services, devices), started here with no pipe of ours: started by the
# first test program, they would inherit ctest's output pipe and keep every
# test waiting for them. Whatever server the prefix had is stopped first;
# this one, and they with it, at the end.
stop_server() { timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true; }
stop_server
timeout 60 wineserver -p </dev/null >/dev/null 2>&1
trap stop_server EXIT
timeout 300 wineboot </dev/null >/dev/null 2>&1

cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$dir" -j "$jobs"
# Each program carries its version information and its manifest, read back
# from the .exe by windres.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
for exe in "$dir/appdbvem.exe" "$dir/vemtool.exe"; do
  resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc | tr -d '\n')
  for want in "\"OriginalFilename\", \"${exe##*/}\"" "\"FileVersion\", \"$version\"" \
    'requestedExecutionLevel level=""asInvoker""' '>true</longPathAware>'; do
    if ! grep -qF -- "$want" <<<"$resources"; then
      echo "test-windows: ${exe##*/} lacks $want in its resources"
      exit 1
    fi
  done
done
# The tests spend most of their time waiting for wine to start the
# programs: one more of them than there are cores keeps the cores busy.
ctest --test-dir "$dir" --output-on-failure -j "$((jobs + 1))" --timeout 300

cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j "$jobs" --target appdbvem vemtool
"$root/scripts/compare-windows.sh" "$root/build" "$dir"

# The ZIP package, unpacked, converts the example into the reviewed image:
# its programs need no DLL beyond Windows' own.
rm -f "$dir"/appdbvem-*-win64.zip
(cd "$dir" && cpack -G ZIP >/dev/null)
zip=$(echo "$dir"/appdbvem-*-win64.zip)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"; stop_server' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
package=$(echo "$unpacked"/appdbvem-*-win64)
# Its texts have CR LF line ends, for Notepad.
for text in QUICKSTART.txt doc/appdbvem.txt doc/vemtool.txt; do
  if [ ! -s "$package/$text" ] || grep -q $'[^\r]$\|^$' "$package/$text"; then
    echo "test-windows: $text is missing in the ZIP or has a line without CR LF"
    exit 1
  fi
done
(cd "$package/examples" && rm appdbvem.ini && wine ../appdbvem.exe >/dev/null)
cmp "$package/examples/f_app_db.vem" "$root/tests/golden/f_app_db.vem"
echo "test-windows: ${zip#"$root"/} converts the example into the reviewed image"
echo "test-windows: $(($(date +%s) - start)) s"
