#!/usr/bin/env bash
# Test stage: the LV2 bundle under lilv's tools (tests/hosts/lv2/run.sh): schema check, lv2info's
# view of the plug-in and its ports (the read-outs with their units), and lv2apply bit for bit
# against TrelmVST.so. Uses
# build/release (or the folder named by TRELM_BUILD_DIR), building what it needs when something is
# missing. Prints PASS or FAIL and exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TRELM_BUILD_DIR:-build/release}
if [ ! -f "$build/lv2/trelm.lv2/trelm.so" ] || [ ! -x "$build/tests/hosts/lv2/vst_reference" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target trelm_lv2 TrelmVST vst_reference
fi

if timeout 120 bash tests/hosts/lv2/run.sh "$build"; then
  echo "lv2: PASS"
else
  echo "lv2: FAIL"
  exit 1
fi
