#!/bin/sh
# Starts Xvfb, a private session bus and WebKitWebDriver, then long_call_window_test.py, with one
# command's answers held back (a test build's switch) so that calls outlast the web engine's idle times.
# Usage: run_long_call_window_test.sh <executable> [seconds held]
set -eu
EXE=$1 HELD=${2:-14}
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 280 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

WORK=$(mktemp -d)
DRIVER_PID=
cleanup() {
    [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
    sleep 0.2; rm -rf "$WORK" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The page's start-up asks the keyring for a remembered login.
. "$HERE/window_session.sh"
start_private_session
# The driver starts the program, which inherits this.
export BRENIK_TEST_SLOW_COMMAND="decrypt_file=$HELD"
start_webdriver

status=0
timeout -k 5 250 /usr/bin/python3 "$HERE/long_call_window_test.py" "$EXE" "$PORT" "$HELD" || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -30 "$WORK/driver.log"; fi
exit $status
