#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to the whole test suite: set-up, build, a check that every
# source compiles on its own, then the offscreen tests and the X11 tests (each X11 test starts its
# own private Xvfb).
#
# Usage: scripts/test.sh [--load N] [--repeat K] [--sanitize] [ctest arguments...]
#   --load N     N busy loops run beside the suite, as on a loaded CI machine
#   --repeat K   each test runs up to K times and stops at its first failure (ctest --repeat until-fail:K)
#   --sanitize   the suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan
#                (KAVELO_TEST_BUILD still names another folder); any report fails its test
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
load=0
repeat=()
sanitize=false
while [ $# -gt 0 ]; do
    case "$1" in
        --load) load=$2; shift 2 ;;
        --repeat) repeat=(--repeat "until-fail:$2"); shift 2 ;;
        --sanitize) sanitize=true; shift ;;
        *) break ;;
    esac
done
if $sanitize; then
    build=${KAVELO_TEST_BUILD:-$top/build-asan}
    export KAVELO_CMAKE_OPTIONS=-DKAVELO_SANITIZE=ON
    # Leaks are not looked for: Qt, fontconfig and GStreamer keep what they allocate until exit.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    build=${KAVELO_TEST_BUILD:-$top/build}
fi
"$top/scripts/setup.sh" "$build"
# Every source that the build compiles in unity batches must also compile on its own (syntax only:
# about 2.5 minutes of two cores).
cmake --build "$build" --target kavelo_sources_alone --parallel "$(nproc)"
# Nothing leaves the machine, whatever the tests start.
export KAVELO_API_BASE=http://127.0.0.1:9/api/v1
unset DISPLAY WAYLAND_DISPLAY
loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$load"); do
    (while :; do :; done) &
    loops+=($!)
done
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "${repeat[@]}" "$@"
