#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to a running Kavelo: set-up, build, run.
# Arguments are passed to kavelo (for example --show or --data-dir DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" "$top/build"
exec "$top/build/kavelo" "$@"
