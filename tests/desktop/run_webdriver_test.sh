#!/bin/sh
# Starts Xvfb and WebKitWebDriver, then drives the real window.
# Usage: run_webdriver_test.sh <executable> <page folder> <screenshot path> <x_input helper>
set -eu
EXE=$1 PAGE_DIR=$2 SCREENSHOT=$3 X_INPUT=$4
HERE=$(cd "$(dirname "$0")" && pwd)

# A private X server and a private session bus (the program is one instance per
# session, named on the bus).
if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 230 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

WORK=$(mktemp -d)
DRIVER_PID=
cleanup() {
    [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
    sleep 0.2; rm -rf "$WORK" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A private data folder: local storage and settings never touch the user's.
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
export HOME="$WORK/home"
mkdir -p "$XDG_DATA_HOME" "$HOME"
# No desktop session in CI: keep GTK away from accessibility and portals.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0

. "$HERE/window_session.sh"
start_webdriver

status=0
timeout -k 5 200 /usr/bin/python3 "$HERE/webdriver_test.py" "$EXE" "$PORT" "$PAGE_DIR" "$SCREENSHOT" "$X_INPUT" || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -50 "$WORK/driver.log"; fi
exit $status
