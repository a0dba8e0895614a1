#!/usr/bin/env bash
# Fuzz stage: builds the host-request fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it from the committed seed corpus for a bounded time
# (TRELM_FUZZ_SECONDS, default 60). Any crash, memory error, leak, undefined behaviour, timeout or
# out-of-memory report fails the stage; the input that caused it is left in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build/fuzz
seconds=${TRELM_FUZZ_SECONDS:-60}
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELM_FUZZ=ON -DTRELM_SANITIZE=address,undefined -DTRELM_TESTS=OFF -DTRELM_BENCH=OFF \
  -DTRELM_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_host_requests

# The fuzzer adds what it finds to a working copy; the committed seeds stay as they are.
corpus="$dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/corpus/* "$corpus/"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
log="$dir/fuzz.log"
status=0
"$dir/tests/fuzz/fuzz_host_requests" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
  -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" >"$log" 2>&1 ||
  status=$?
grep -E "DONE|stat::number_of_executed_units" "$log" || true
echo "fuzz: corpus of $(find "$corpus" -type f | wc -l) inputs after ${seconds} s"
if [ "$status" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:" "$log"; then
  tail -n 60 "$log"
  echo "fuzz: a report was raised (exit status $status)" >&2
  exit 1
fi
