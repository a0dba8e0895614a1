#!/usr/bin/env bash
# Sets up a fresh machine with what the demo needs (the build tools, libsndfile and gnuplot),
# builds both plug-in modules and trelm-render in Release (build/release), and renders the demo
# phrase a third above in C major: out/demo.wav (harmonized audio), out/demo-report.txt (the
# note segments heard and played), out/demo.csv (the same per block) and out/demo.png (piano roll).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh render
build=${TRELM_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELM_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target Trelm TrelmVST trelm-render

mkdir -p out
# --demo never replaces an audio file; out/demo.wav is the previous run's demo.
rm -f out/demo.wav
report=$("$build/trelm-render" --scale 3th --key C --report --csv out/demo.csv \
  --plot out/demo.png --demo out/demo.wav)
printf '%s\n' "$report" >out/demo-report.txt
printf '%s\n' "$report"
echo "demo: out/demo.wav, out/demo-report.txt, out/demo.csv, out/demo.png"
