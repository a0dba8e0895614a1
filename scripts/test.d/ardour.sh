#!/usr/bin/env bash
# Test stage: NEW TRELM in a real DAW (Ardour 7, headless, Dummy backend), twice: the generic-host
# VST module with Linux VST support switched on, then the LV2 bundle with Linux VST support left
# off. Uses build/release/TrelmVST.so and build/release/lv2/trelm.lv2 (or the ones named by
# TRELM_VST_MODULE and TRELM_LV2_BUNDLE), building them first when missing. Prints PASS or FAIL
# and exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

module=${TRELM_VST_MODULE:-build/release/TrelmVST.so}
bundle=${TRELM_LV2_BUNDLE:-build/release/lv2/trelm.lv2}
if { [ ! -f "$module" ] && [ -z "${TRELM_VST_MODULE:-}" ]; } ||
  { [ ! -f "$bundle/trelm.so" ] && [ -z "${TRELM_LV2_BUNDLE:-}" ]; }; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target TrelmVST trelm_lv2
fi

status=0
for plugin in "$module" "$bundle"; do
  if timeout 300 bash tests/ardour/run.sh "$plugin"; then
    echo "ardour: $(basename "$plugin"): PASS"
  else
    echo "ardour: $(basename "$plugin"): FAIL"
    status=1
  fi
done
exit $status
