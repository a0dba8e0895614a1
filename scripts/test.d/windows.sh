#!/usr/bin/env bash
# The Windows builds: cross-builds Trelm.dll and TrelmVST.dll with mingw-w64 for 64-bit Windows
# (build/mingw) and 32-bit Windows (build/mingw32), checks their export and import tables, checks
# the slot numbers of the Microsoft-ABI host view, and runs under wine, in one fresh prefix per
# architecture: the Windows test host, whose output is compared with the same script run on the
# Linux module, and the Microsoft-ABI host test.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
cross64=${TRELM_CROSS_BUILD:-build/mingw}
cross32=${TRELM_CROSS_BUILD32:-build/mingw32}
linux=${TRELM_LINUX_BUILD:-build/release}
tolerance=1e-9
prefixes=()
boots=()

cleanup() {
  local p
  # A prefix may still be booting when the stage fails early.
  for p in "${boots[@]}"; do
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  boots=()
  for p in "${prefixes[@]}"; do
    WINEPREFIX=$p wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$p"
  done
  prefixes=()
}
trap cleanup EXIT

fail() {
  echo "windows: FAIL: $*"
  exit 1
}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump i686-w64-mingw32-g++-posix \
  i686-w64-mingw32-objdump clang++ wine wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

# The wine prefixes take the longest to create; they boot while the builds run.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for arch in 64 32; do
  p=$(mktemp -d "${TMPDIR:-/tmp}/trelm-wine.XXXXXX")
  prefixes+=("$p")
  printf -v "prefix$arch" '%s' "$p"
  # Start the server and the prefix detached from this script's output, so that no wine process
  # holds the test runner's pipe open.
  (export WINEPREFIX=$p WINEARCH=win$arch; wineserver -p; timeout 120 wine wineboot -i) \
    </dev/null >/dev/null 2>&1 &
  printf -v "boot$arch" '%s' "$!"
  boots+=("$!")
done

for arch in 64 32; do
  dir=cross$arch
  echo "-- ${arch}-bit cross build in ${!dir}"
  cmake -S . -B "${!dir}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELM_TESTS=OFF -DTRELM_BENCH=OFF -DTRELM_TOOLS=OFF \
    >/dev/null || fail "${arch}-bit cross configure"
  cmake --build "${!dir}" -j "$jobs" >/dev/null || fail "${arch}-bit cross build"
done

echo "-- Linux counterpart in $linux"
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ||
    fail "Linux configure"
fi
cmake --build "$linux" -j "$jobs" --target Trelm trelm-script-host trelm-compare-outputs \
  >/dev/null || fail "Linux build of the script host"

echo "-- export and import tables"
check_tables() { # <objdump> <format> <dll> <export>...
  local objdump=$1 format=$2 dll=$3
  shift 3
  "$objdump" -f "$dll" | grep -q "file format $format" || fail "$dll is not $format"
  OBJDUMP=$objdump bash tests/hosts/windows/check-dll-tables.sh "$dll" "$@" || fail "$dll tables"
}
check_tables x86_64-w64-mingw32-objdump pei-x86-64 "$cross64/Trelm.dll" getinterface OrvTypeIF
check_tables x86_64-w64-mingw32-objdump pei-x86-64 "$cross64/TrelmVST.dll" VSTPluginMain
check_tables i686-w64-mingw32-objdump pei-i386 "$cross32/Trelm.dll" getinterface OrvTypeIF
check_tables i686-w64-mingw32-objdump pei-i386 "$cross32/TrelmVST.dll" VSTPluginMain

echo "-- table slots of the Microsoft-ABI host view, as clang lays them out"
for triple in x86_64-pc-windows-msvc i686-pc-windows-msvc; do
  layout=$(clang++ --target=$triple -std=c++17 -nostdinc -fno-rtti -fno-exceptions \
    -fno-threadsafe-statics -c -o /dev/null -Xclang -fdump-vtable-layouts \
    tests/hosts/windows/MsvcAbiHostView.cpp) || fail "host view for $triple"
  for slot in "0 | Orv_TypeBase::~Orv_TypeBase() [scalar deleting]" \
    "152 | int32 Orv_TypeBase::reservedQuery()" \
    "153 | void Orv_TypeBase::setNoteResolver(NoteResolver *)" \
    "154 | void Orv_TypeBase::getParameterDisplayForValue(int32, float, char *)" \
    "155 | int32 Orv_TypeBase::getExtensionValue()" \
    "156 | void Orv_TypeBase::reservedNotify(int32)" \
    "157 | void Orv_TypeBase::loadProgram(int32)" \
    "0 | Orv_TypeIF::~Orv_TypeIF() [scalar deleting]" \
    "0 | NoteResolver::~NoteResolver() [scalar deleting]" \
    "1 | void NoteResolver::resolve(float)"; do
    grep -qF -- "$slot" <<<"$layout" || fail "$triple host view: no slot '$slot'"
  done
  grep -qF "VFTable for 'AudioEffect' in 'AudioEffectX' in 'Orv_TypeBase' (158 entries)" \
    <<<"$layout" || fail "$triple host view: the effect's table has not 158 slots"
done
echo "slots 0 and 152-157 of the effect, 0 of the interface object, 0-1 of the resolver: as listed"

echo "-- the script on the Linux module"
linux_script=$cross64/windows-test-linux
mkdir -p "$linux_script"
"$linux/host/linux-script/trelm-script-host" "$linux/Trelm.so" "$linux_script/linux.txt" \
  "$linux_script/linux.f64" || fail "the Linux script host"

winpath() { # an absolute Unix path as wine's Z: drive sees it
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  printf 'Z:%s' "${p//\//\\}"
}
for arch in 64 32; do
  dir=cross$arch prefix=prefix$arch boot=boot$arch
  cross=${!dir}
  out=$cross/windows-test
  export WINEPREFIX=${!prefix} WINEARCH=win$arch
  wait "${!boot}" || fail "${arch}-bit wine prefix set-up"

  echo "-- ${arch}-bit: the Windows test host under wine"
  rm -rf "$out"
  mkdir -p "$out"
  timeout 120 wine "$cross/host/windows/trelm-win-host.exe" "$(winpath "$cross/Trelm.dll")" \
    "$(winpath "$out")\\windows.txt" "$(winpath "$out")\\windows.f64" \
    "$(winpath "$cross/TrelmVST.dll")" </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "the ${arch}-bit Windows test host under wine (exit $status)"

  echo "-- ${arch}-bit: comparison (Linux module as reference)"
  "$linux/tests/hosts/windows/trelm-compare-outputs" "$linux_script/linux.txt" "$out/windows.txt" \
    "$linux_script/linux.f64" "$out/windows.f64" "$tolerance" ||
    fail "the ${arch}-bit Trelm.dll and Trelm.so disagree"

  echo "-- ${arch}-bit: the Microsoft-ABI host test under wine"
  timeout 120 wine "$cross/tests/hosts/windows/trelm-msvc-abi-host.exe" \
    "$(winpath "$cross/Trelm.dll")" </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "the ${arch}-bit Microsoft-ABI host test (exit $status)"
done

cleanup
echo "windows: PASS"
