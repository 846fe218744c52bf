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

# Private folders and keyring: the page's start-up asks the keyring for a remembered login.
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The driver starts the program, which inherits this.
export BRENIK_TEST_SLOW_COMMAND="decrypt_file=$HELD"

. "$HERE/window_session.sh"
start_webdriver

status=0
timeout -k 5 250 /usr/bin/python3 "$HERE/long_call_window_test.py" "$EXE" "$PORT" "$HELD" || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -30 "$WORK/driver.log"; fi
exit $status
