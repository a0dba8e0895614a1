#!/usr/bin/env bash
# Test stage: NEW TRELM's generic-host module in a real DAW (Ardour 7, headless, Dummy backend).
# Uses build/release/TrelmVST.so (or the module named by TRELM_VST_MODULE), building it first when
# it is missing. Prints PASS or FAIL and exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

module=${TRELM_VST_MODULE:-build/release/TrelmVST.so}
if [ ! -f "$module" ] && [ -z "${TRELM_VST_MODULE:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release --target TrelmVST
fi

if timeout 300 bash tests/ardour/run.sh "$module"; then
  echo "ardour: PASS"
else
  echo "ardour: FAIL"
  exit 1
fi
