#!/usr/bin/env bash
# Test stage: NEW TRELM in a real DAW (Ardour 7, headless, Dummy backend), twice: the generic-host
# VST module with Linux VST support switched on, then the LV2 bundle with Linux VST support left
# off; for the LV2 bundle it also reads the plug-in's read-outs through Ardour after the exports.
# Uses build/release/TrelmVST.so, build/release/lv2/trelm.lv2 and the export analyser
# build/release/tests/end-to-end/ardour/analyse_export (or the ones named by TRELM_VST_MODULE,
# TRELM_LV2_BUNDLE and TRELM_ANALYSE_EXPORT), building them first when missing. Prints PASS or
# FAIL and exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

module=${TRELM_VST_MODULE:-build/release/TrelmVST.so}
bundle=${TRELM_LV2_BUNDLE:-build/release/lv2/trelm.lv2}
analyse=${TRELM_ANALYSE_EXPORT:-build/release/tests/end-to-end/ardour/analyse_export}
if { [ ! -f "$module" ] && [ -z "${TRELM_VST_MODULE:-}" ]; } ||
  { [ ! -f "$bundle/trelm.so" ] && [ -z "${TRELM_LV2_BUNDLE:-}" ]; } ||
  { [ ! -x "$analyse" ] && [ -z "${TRELM_ANALYSE_EXPORT:-}" ]; }; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target TrelmVST trelm_lv2 analyse_export
fi

status=0
for plugin in "$module" "$bundle"; do
  if timeout 300 bash tests/end-to-end/ardour/run.sh "$plugin" "$analyse"; then
    echo "ardour: $(basename "$plugin"): PASS"
  else
    echo "ardour: $(basename "$plugin"): FAIL"
    status=1
  fi
done
exit $status
