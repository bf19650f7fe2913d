#!/bin/bash
# The microphone under load for as long as wanted: records SECONDS (300) with the microphone test
# while 8 busy loops share two cores with it, and prints holes and the A/V offset at the start and
# the end beside what ffmpeg recorded from the same input meanwhile.
# Usage: bench/microphone_under_load.sh [build directory] [seconds]
set -u
build=${1:-$(dirname "$0")/../build}
seconds=${2:-300}
test_binary="$build/tst_microphone_under_load"
[ -x "$test_binary" ] || { echo "no $test_binary: build it first" >&2; exit 1; }

loops=()
stop_loops() { [ ${#loops[@]} -gt 0 ] && kill "${loops[@]}" 2>/dev/null; }
trap stop_loops EXIT
for _ in $(seq 8); do
    taskset -c 0,1 bash -c 'while :; do :; done' &
    loops+=($!)
done

echo "before: $(uptime)"
KAVELO_API_BASE=http://127.0.0.1:9/api/v1 QT_QPA_PLATFORM=offscreen KAVELO_MICROPHONE_SECONDS="$seconds" \
    QTEST_FUNCTION_TIMEOUT=$(( (seconds + 300) * 1000 )) \
    taskset -c 0,1 "$test_binary" trackIsWholeAndInSync 2>&1 | grep -E 'QINFO|FAIL|PASS.*trackIs'
status=${PIPESTATUS[0]}
echo "after: $(uptime)"
exit "$status"
