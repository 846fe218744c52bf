#!/bin/sh
# Starts Xvfb, a private session bus with an unlocked gnome-keyring and WebKitWebDriver, then one
# window suite of this folder: python3 <suite> <executable> <driver port> <work folder> [arguments].
# Usage: run_window_suite.sh <executable> <suite> [arguments for the suite]
set -eu
EXE=$1 SUITE=$2
shift 2
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 290 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$EXE" "$SUITE" "$@"
fi

WORK=$(mktemp -d)
. "$HERE/window_session.sh"
trap end_window_session EXIT INT TERM
start_private_session
start_webdriver

status=0
timeout -k 5 270 /usr/bin/python3 "$HERE/$SUITE" "$EXE" "$PORT" "$WORK" "$@" || status=$?
if [ $status -ne 0 ]; then echo "--- driver log"; tail -30 "$WORK/driver.log"; fi
exit $status
