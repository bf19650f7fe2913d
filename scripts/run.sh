#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to a running Kavelo: set-up, build, run.
# Arguments are passed to kavelo (for example --show or --data-dir DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Only the program and the modules it loads: the tests and benchmarks are the test command's.
"$top/scripts/setup.sh" "$top/build" kavelo kavelo_ocr kavelo_record_module
exec "$top/build/kavelo" "$@"
