#!/bin/sh
# Start-up of the desktop window against a bare WebKitGTK window, under a private
# X server and session bus. Usage: startup.sh [build-dir] [runs]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-7}
if [ -z "${BRENIK_BENCH_IN_XVFB:-}" ]; then
    export BRENIK_BENCH_IN_XVFB=1
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD" "$RUNS"
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Both programs see the same fresh, private folders.
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$XDG_DATA_HOME" "$HOME"
"$BUILD/bench/startup_probe" "$RUNS" "Bare WebKit view" "$BUILD/bench/bare_webview" \
    "Vantorel Radir" "$BUILD/src/vantorel-vault"
