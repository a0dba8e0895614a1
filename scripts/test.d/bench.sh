#!/usr/bin/env bash
# Runs every benchmark once, briefly, so that none of them can rot. No timing is judged here.
# The LV2 cases run trelm.lv2 of this build beside the LV2 peers installed on the system.
# The detector's figures run whole (a fraction of a second); the harmony accuracy in its short
# form (two phrases, two intervals, one rate).
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=build/release/bench/trelm_bench
if [ ! -x "$bin" ]; then
  echo "bench: $bin not built" >&2
  exit 1
fi
# The literal re-run of a 48000-sample block takes seconds by design; it is left to the full run.
# A case that cannot run (a peer or the bundle not found) reports an error, which fails the stage.
out=$(LV2_PATH="$PWD/build/release/lv2:/usr/lib/lv2" "$bin" --benchmark_min_time=0.002 \
  --benchmark_color=false --benchmark_filter=-scale-change-literal/.*/48000 2>&1)
if grep -q 'ERROR OCCURRED' <<<"$out"; then
  grep 'ERROR OCCURRED' <<<"$out" >&2
  exit 1
fi
"build/release/bench/trelm_detector_quality" >/dev/null
"build/release/bench/harmony/trelm_harmony" --short >/dev/null
echo "bench: every case ran"
