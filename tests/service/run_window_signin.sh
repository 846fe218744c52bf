#!/bin/sh
# The sign-in flow in the real window: Xvfb, a private D-Bus session with an unlocked
# gnome-keyring, the stand-in service and WebKitWebDriver, with the program pointed at the
# stand-in through the environment (a build with the service testing switch).
#   run_window_signin.sh <executable> <stand-in script>
set -eu
EXE=$1 STANDIN=$2
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 240 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
if [ -z "${BRENIK_IN_DBUS:-}" ]; then
    export BRENIK_IN_DBUS=1
    unset DBUS_SESSION_BUS_ADDRESS || true
    exec dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d)
DRIVER_PID="" STANDIN_PID="" KEYRING_PID=""
cleanup() {
    for pid in $DRIVER_PID $STANDIN_PID $KEYRING_PID; do kill "$pid" 2>/dev/null || true; done
    sleep 0.2; rm -rf "$WORK" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR" "$WORK/standin"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

/usr/bin/python3 "$STANDIN" --data-dir "$WORK/standin" > "$WORK/ready" &
STANDIN_PID=$!
i=0
until grep -q '^READY ' "$WORK/ready" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "the stand-in service did not start"; exit 1; }
    sleep 0.1
done
export BRENIK_TEST_SERVICE_URL=$(sed -n 's/^READY .* base=\([^ ]*\).*/\1/p' "$WORK/ready")
export BRENIK_TEST_SERVICE_ROOT=$(sed -n 's/^READY .* ca=\([^ ]*\).*/\1/p' "$WORK/ready")

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$PORT" >"$WORK/driver.log" 2>&1 &
DRIVER_PID=$!
i=0
until /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/status', timeout=1)" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "WebKitWebDriver did not start"; cat "$WORK/driver.log"; exit 1; }
    sleep 0.1
done

status=0
timeout -k 5 180 /usr/bin/python3 "$HERE/window_signin_test.py" "$EXE" "$PORT" "${BRENIK_TEST_SERVICE_URL%/auth/api}" \
    "$BRENIK_TEST_SERVICE_ROOT" || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -30 "$WORK/driver.log"; fi
exit $status
