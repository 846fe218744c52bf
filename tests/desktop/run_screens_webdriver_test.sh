#!/bin/sh
# Starts Xvfb and WebKitWebDriver, then drives the decryption and account screens of the real window.
# Usage: run_screens_webdriver_test.sh <executable> <x_input helper> <screenshot folder> [stand-in service script]
# With the stand-in script, the program (built with BRENIK_SERVICE_TESTING) talks to it for the account screens.
set -eu
EXE=$1 X_INPUT=$2 SHOTS=$3 STANDIN=${4:-}
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 230 xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d)
DRIVER_PID=
STANDIN_PID=
KEYRING_PID=
cleanup() {
    [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
    [ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null || true
    [ -n "$KEYRING_PID" ] && kill "$KEYRING_PID" 2>/dev/null || true
    sleep 0.2; rm -rf "$WORK" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A private data folder: local storage, settings and the secret store never touch the user's.
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
export XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home"
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
# A real secret store for the session token and the remembered login, unlocked before the window asks.
eval "$(printf 'screens' | timeout 10 gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}
export GNOME_KEYRING_CONTROL

. "$HERE/window_session.sh"
MODE=
if [ -n "$STANDIN" ]; then
    start_standin "$STANDIN" 'alice@example.org:first Password 1'
    MODE=account
fi

start_webdriver

status=0
timeout -k 5 180 /usr/bin/python3 "$HERE/screens_webdriver_test.py" "$EXE" "$PORT" "$X_INPUT" "$SHOTS" $MODE || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -50 "$WORK/driver.log"; fi
exit $status
