#!/bin/sh
# Encrypts in the real window: Xvfb, a private D-Bus session with an unlocked gnome-keyring, the
# stand-in account service, WebKitWebDriver, then encryption_window_test.py (or another suite of
# this folder that encrypts in the window, named last).
# Usage: run_encryption_window_test.sh <executable> <stand-in script> <x_input helper> <screenshot folder> [suite]
set -eu
EXE=$1 STANDIN=$2 X_INPUT=$3 SCREENS=$4 SUITE=${5:-encryption_window_test.py}
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BRENIK_IN_XVFB:-}" ]; then
    export BRENIK_IN_XVFB=1
    exec timeout -k 5 280 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
if [ -z "${BRENIK_IN_DBUS:-}" ]; then
    export BRENIK_IN_DBUS=1
    exec dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d)
. "$HERE/window_session.sh"
trap end_window_session EXIT INT TERM
start_private_session

# The stand-in service with one verified user; the program is pointed at it.
export BRENIK_STANDIN_USER="alice@example.org:correct horse 42"
start_standin "$STANDIN" "$BRENIK_STANDIN_USER"

start_webdriver

status=0
timeout -k 5 240 /usr/bin/python3 "$HERE/$SUITE" "$EXE" "$PORT" "$X_INPUT" "$SCREENS" || status=$?
if [ $status -ne 0 ]; then
    echo "--- driver log"; tail -30 "$WORK/driver.log"
    echo "--- stand-in log"; tail -30 "$WORK/standin.log"
fi
exit $status
