#!/bin/sh
# A configuration that fails on its thread ends the process with status 101
# and one line on standard error, before any window exists.
set -u
EXE=$1
ERR=$(mktemp)
trap 'rm -f "$ERR"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BRENIK_TEST_FAIL_CONFIGURATION=1 timeout 20 "$EXE" 2>"$ERR" || status=$?
if [ "$status" -ne 101 ]; then echo "expected status 101, got $status"; cat "$ERR"; exit 1; fi
if [ "$(wc -l <"$ERR")" -ne 1 ] || ! grep -q "creating the application context" "$ERR"; then
    echo "unexpected standard error:"; cat "$ERR"; exit 1
fi
echo "ok: status 101, $(cat "$ERR")"
