#!/usr/bin/env bash
# Runs one command on a private Xvfb (depth 24, no TCP, no GLX), then stops the server. Nothing
# here draws with OpenGL, and Mesa's start-up for GLX moves the server onto each core in turn,
# which on a loaded machine took from 6 to over 30 s.
# KAVELO_XVFB_SCREEN overrides the screen size (default 1920x1080); KAVELO_XVFB_ARGS adds server
# options (e.g. "-extension XTEST").
set -u
fifo=$(mktemp -u)
mkfifo "$fifo"
# The server dies with this script however it ends, and holds none of its output open: ctest waits
# for the test's output to close.
setpriv --pdeathsig KILL \
    Xvfb -displayfd 3 -screen 0 "${KAVELO_XVFB_SCREEN:-1920x1080}x24" -nolisten tcp -noreset -extension GLX ${KAVELO_XVFB_ARGS:-} 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
exec 4<"$fifo"
rm -f "$fifo"
if ! read -r -t 60 number <&4; then
    echo "with-xvfb: Xvfb did not start" >&2
    kill "$xvfb" 2>/dev/null
    exit 1
fi
exec 4<&-
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
