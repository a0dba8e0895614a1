#!/usr/bin/env bash
# The Windows build: cross-builds Trelm.dll and TrelmVST.dll with mingw-w64 in build/mingw,
# checks their export and import tables, runs the Windows test host under wine in a fresh wine
# prefix, and compares its output with the same script run on the Linux module.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
cross=${TRELM_CROSS_BUILD:-build/mingw}
linux=${TRELM_LINUX_BUILD:-build/release}
out=$cross/windows-test
tolerance=1e-9
prefix=""

cleanup() {
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
    prefix=""
  fi
}
trap cleanup EXIT

fail() {
  echo "windows: FAIL: $*"
  exit 1
}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

echo "-- cross build in $cross"
cmake -S . -B "$cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELM_TESTS=OFF -DTRELM_BENCH=OFF -DTRELM_TOOLS=OFF \
  >/dev/null || fail "cross configure"
cmake --build "$cross" -j "$jobs" >/dev/null || fail "cross build"

echo "-- Linux counterpart in $linux"
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
    fail "Linux configure"
fi
cmake --build "$linux" -j "$jobs" --target Trelm trelm-script-host trelm-compare-outputs \
  >/dev/null || fail "Linux build of the script host"

echo "-- export and import tables"
bash tests/windows/check-dll-tables.sh "$cross/Trelm.dll" getinterface OrvTypeIF ||
  fail "Trelm.dll tables"
bash tests/windows/check-dll-tables.sh "$cross/TrelmVST.dll" VSTPluginMain ||
  fail "TrelmVST.dll tables"

echo "-- wine"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/trelm-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Start the server and the prefix once, detached from this script's output, so that no wine
# process holds the test runner's pipe open.
mkdir -p "$prefix"
(wineserver -p; timeout 120 wine wineboot -i) </dev/null >/dev/null 2>&1 ||
  fail "wine prefix set-up"

rm -rf "$out"
mkdir -p "$out"
winpath() { # an absolute Unix path as wine's Z: drive sees it
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  printf 'Z:%s' "${p//\//\\}"
}
timeout 120 wine "$cross/host/windows/trelm-win-host.exe" "$(winpath "$cross/Trelm.dll")" \
  "$(winpath "$out")\\windows.txt" "$(winpath "$out")\\windows.f64" \
  "$(winpath "$cross/TrelmVST.dll")" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "the Windows test host under wine (exit $status)"

echo "-- the same script on the Linux module"
"$linux/host/linux-script/trelm-script-host" "$linux/Trelm.so" "$out/linux.txt" "$out/linux.f64" ||
  fail "the Linux script host"

echo "-- comparison (Linux module as reference)"
"$linux/host/linux-script/trelm-compare-outputs" "$out/linux.txt" "$out/windows.txt" \
  "$out/linux.f64" "$out/windows.f64" "$tolerance" || fail "Trelm.dll and Trelm.so disagree"

cleanup
echo "windows: PASS"
