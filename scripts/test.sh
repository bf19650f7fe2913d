#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to the whole test suite: set-up, build, a check that every
# source compiles on its own, then the offscreen tests and the X11 tests (each X11 test starts its
# own private Xvfb).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELO_TEST_BUILD:-$top/build}
"$top/scripts/setup.sh" "$build"
# Every source that the build compiles in unity batches must also compile on its own (syntax only:
# about 2.5 minutes of two cores).
cmake --build "$build" --target kavelo_sources_alone --parallel "$(nproc)"
# Nothing leaves the machine, whatever the tests start.
export KAVELO_API_BASE=http://127.0.0.1:9/api/v1
unset DISPLAY WAYLAND_DISPLAY
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
