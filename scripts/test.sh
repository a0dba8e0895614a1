#!/usr/bin/env bash
# Sets up, builds and runs every test: a Release build (build/release), then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer that halts on the first report (build/asan),
# then the stages in scripts/test.d. Installs every package group of scripts/packages.d.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# Every part is required here, so that a missing package fails the run instead of leaving its
# tests out.
echo "== Release build"
build_and_test build/release -DCMAKE_BUILD_TYPE=Release -DTRELM_TESTS=ON -DTRELM_BENCH=ON \
  -DTRELM_TOOLS=ON -DTRELM_LV2=ON -DTRELM_LIVE=ON

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DTRELM_SANITIZE=address,undefined \
  -DTRELM_TESTS=ON -DTRELM_BENCH=OFF -DTRELM_TOOLS=ON -DTRELM_LV2=ON -DTRELM_LIVE=ON

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "all test stages passed"
