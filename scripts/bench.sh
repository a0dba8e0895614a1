#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all: the engine's cases, then the peers on the
# same input, then a summary table of ns per sample, instances per core and the target ratios.
# Extra arguments go to the benchmark (for example --benchmark_filter=steady).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELM_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target trelm_bench
"$dir/bench/trelm_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=false "$@"
