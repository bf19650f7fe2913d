#!/usr/bin/env bash
# Builds the benchmarks (off in a plain build) and runs the ones named, or all of them.
# Usage: scripts/bench.sh [bench_name...]   e.g. scripts/bench.sh bench_startup
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELO_BENCH_BUILD:-$top/build}
"$top/scripts/setup.sh" "$build" kavelo
cmake "$build" -DKAVELO_BUILD_BENCH=ON >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    mapfile -t names < <(cd "$top/bench" && ls bench_*.cpp | sed 's/\.cpp$//')
fi
cmake --build "$build" --parallel "$(nproc)" --target kavelo_ocr kavelo_record_module "${names[@]}"
# Nothing leaves the machine, whatever a benchmark starts.
export KAVELO_API_BASE=http://127.0.0.1:9/api/v1
for name in "${names[@]}"; do
    "$build/$name"
done
