#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to the whole test suite: set-up, build, then the
# offscreen tests and the X11 tests (each X11 test starts its own private Xvfb).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVELO_TEST_BUILD:-$top/build}
"$top/scripts/setup.sh" "$build"
# Nothing leaves the machine, whatever the tests start.
export KAVELO_API_BASE=http://127.0.0.1:9/api/v1
unset DISPLAY WAYLAND_DISPLAY
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
