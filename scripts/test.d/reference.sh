#!/usr/bin/env bash
# The design as first written: a build configured with TRELM_REFERENCE_DESIGN selects it in the
# engine and both modules, and must reproduce the recorded outputs bit for bit.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build/reference
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELM_REFERENCE_DESIGN=ON \
  -DTRELM_BENCH=OFF -DTRELM_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target test_golden_output
"$dir/tests/end-to-end/test_golden_output" --gtest_brief=1
echo "reference: the design as first written reproduces the recorded outputs"
