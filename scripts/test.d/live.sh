#!/usr/bin/env bash
# Test stage: trelm-live against a real JACK server of its own (tests/end-to-end/live/run.sh):
# jackd with the dummy driver at 48 kHz and 256 frames, the output of a recorded phrase equal to
# trelm-render's sample for sample, the display under tmux, MIDI program and On/Off changes, and
# the failure cases. Uses build/release (or the folder named by TRELM_BUILD_DIR), building what
# it needs when something is missing. Prints PASS or FAIL and exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TRELM_BUILD_DIR:-build/release}
if [ ! -x "$build/trelm-live" ] || [ ! -x "$build/tests/end-to-end/live/jack_play_record" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELM_TESTS=ON -DTRELM_TOOLS=ON \
    -DTRELM_LIVE=ON >/dev/null
fi
cmake --build "$build" --target live_stage_programs

start=$SECONDS
if timeout 300 bash tests/end-to-end/live/run.sh "$build"; then
  echo "live: PASS in $((SECONDS - start)) s"
else
  echo "live: FAIL"
  exit 1
fi
