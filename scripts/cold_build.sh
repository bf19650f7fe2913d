#!/usr/bin/env bash
# Times a cold build of a checkout: a fresh build folder configured as setup.sh does, no compiler
# cache, first to the program (and the modules it loads), then to everything the test command builds.
# Usage: scripts/cold_build.sh SOURCE-DIR BUILD-DIR [jobs]   (prints "program S" and "suite S")
# Run two checkouts one after the other in the same session to compare them under the same load.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
jobs=${3:-$(nproc)}
export CCACHE_DISABLE=1
rm -rf "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
# The machine's load beside the figures: the 1-minute average sampled every 15 s while building.
loads=$(mktemp)
(while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 15; done) &
sampler=$!
trap 'kill $sampler 2>/dev/null; rm -f "$loads"' EXIT
start=$(date +%s.%N)
cmake --build "$build" --parallel "$jobs" --target kavelo kavelo_ocr kavelo_record_module >/dev/null
program=$(date +%s.%N)
cmake --build "$build" --parallel "$jobs" >/dev/null
suite=$(date +%s.%N)
echo "program $(echo "$program - $start" | bc)"
echo "suite $(echo "$suite - $start" | bc)"
echo "load $(awk '{ s += $1; if ($1 > m) m = $1 } END { printf "mean %.1f max %.1f", s / NR, m }' "$loads")"
