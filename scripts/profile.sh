#!/usr/bin/env bash
# Counts the engine's instructions with callgrind on fixed runs of the guitar phrase (bench/
# profile_main.cpp): steady 256-sample blocks through the 64- and 32-bit process calls, a Scale
# change before every 4096-sample block, silence, and the steady case with the design as written.
# Prints instructions per sample and the functions they went to; the counts are the same on every
# run of the same build. Optional arguments: the build folder (default build/bench, built in
# Release), then "bass" for the bass phrase.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/bench}
if [ $# -eq 0 ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELM_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target trelm_profile >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
phrase=${2:-}
for c in steady narrow scale silence reference; do
  samples=$("$dir/bench/trelm_profile" "$c" $phrase | awk '{print $2}')
  valgrind --tool=callgrind --callgrind-out-file="$out/$c.out" --toggle-collect='*measure*' \
    "$dir/bench/trelm_profile" "$c" $phrase >/dev/null 2>&1
  total=$(sed -n 's/^summary: //p' "$out/$c.out")
  awk -v t="$total" -v s="$samples" -v c="$c" \
    'BEGIN { printf "%s: %.1f instructions per sample\n", c, t / s }'
  callgrind_annotate --inclusive=no "$out/$c.out" 2>/dev/null |
    awk -v s="$samples" '/^ *[0-9,]+ +\( *[0-9.]+%\) +[^ ]/ && !/PROGRAM TOTALS/ {
      n = $1; gsub(",", "", n); name = $0;
      sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", name); sub(/ \[.*$/, "", name);
      sub(/^\?\?\?:/, "", name);
      if (n / s >= 0.5) printf "  %7.1f  %s\n", n / s, name }'
done
