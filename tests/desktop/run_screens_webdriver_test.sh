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

MODE=
if [ -n "$STANDIN" ]; then
    unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY || true
    export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
    mkdir -p "$WORK/standin"
    /usr/bin/python3 "$STANDIN" --data-dir "$WORK/standin" --user 'alice@example.org:first Password 1' \
        >"$WORK/standin.ready" 2>"$WORK/standin.log" &
    STANDIN_PID=$!
    i=0
    until grep -q '^READY ' "$WORK/standin.ready" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$STANDIN_PID" 2>/dev/null; then
            echo "the stand-in service did not start"; cat "$WORK/standin.log"; exit 1
        fi
        sleep 0.1
    done
    BRENIK_TEST_SERVICE_URL=$(sed -n 's/^READY .* base=\([^ ]*\).*/\1/p' "$WORK/standin.ready")
    BRENIK_TEST_SERVICE_ROOT=$(sed -n 's/^READY .* ca=\([^ ]*\).*/\1/p' "$WORK/standin.ready")
    export BRENIK_TEST_SERVICE_URL BRENIK_TEST_SERVICE_ROOT
    MODE=account
fi

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$PORT" >"$WORK/driver.log" 2>&1 &
DRIVER_PID=$!
i=0
until /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/status', timeout=1)" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 50 ]; then echo "WebKitWebDriver did not start"; cat "$WORK/driver.log"; exit 1; fi
    sleep 0.1
done

status=0
timeout -k 5 180 /usr/bin/python3 "$HERE/screens_webdriver_test.py" "$EXE" "$PORT" "$X_INPUT" "$SHOTS" $MODE || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -50 "$WORK/driver.log"; fi
exit $status
