#!/usr/bin/env bash
# ThreadSanitizer stage: builds the concurrency test with -fsanitize=thread and runs the stress
# of control requests against processing for TRELM_STRESS_BLOCKS blocks (default 20000). Any
# race report fails the stage; there are no suppressions.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build/tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELM_SANITIZE=thread \
  -DTRELM_BENCH=OFF -DTRELM_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target test_concurrency

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
TRELM_STRESS_BLOCKS=${TRELM_STRESS_BLOCKS:-20000} "$dir/tests/hosts/test_concurrency"
