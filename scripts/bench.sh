#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all: the engine's cases, then the peers on the
# same input (linked, and the LV2 peers beside trelm.lv2 in one lilv host, with LV2_PATH set to
# this build's bundle and the system's), then a summary table of ns per sample, instances per core
# and the target ratios.
# Extra arguments go to the benchmark (for example --benchmark_filter=steady). Then the pitch
# detector's figures on plucked strings (a table on the terminal), and the harmony accuracy on
# sampled instruments, whose tables and plot go to docs/harmony-accuracy.md and .png (renders are
# cached in build/bench/bench/harmony/harmony-renders).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh bench harmony >/dev/null
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELM_BENCH=ON -DTRELM_LV2=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target trelm_bench trelm_lv2 trelm_detector_quality \
  trelm_harmony
LV2_PATH="$PWD/$dir/lv2:/usr/lib/lv2" "$dir/bench/trelm_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=false "$@"
"$dir/bench/trelm_detector_quality"
"$dir/bench/harmony/trelm_harmony" --doc docs/harmony-accuracy.md --plot docs/harmony-accuracy.png
