#!/bin/sh
# Start-up failures end the process with status 101 and one line on standard
# error: a configuration that fails on its thread, and a shell that cannot start.
set -u
EXE=$1
ERR=$(mktemp)
DATA=$(mktemp -d)
trap 'rm -rf "$ERR" "$DATA"' EXIT
failed=0

expect_101() {  # <label> <text on stderr> <env assignments...>
    label=$1 text=$2
    shift 2
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$DATA" "$@" timeout 20 "$EXE" 2>"$ERR" || status=$?
    if [ "$status" -ne 101 ]; then
        echo "FAIL $label: expected status 101, got $status"; cat "$ERR"; failed=1; return
    fi
    if [ "$(wc -l <"$ERR")" -ne 1 ] || ! grep -q "$text" "$ERR"; then
        echo "FAIL $label: unexpected standard error:"; cat "$ERR"; failed=1; return
    fi
    echo "ok   $label: $(cat "$ERR")"
}

expect_101 "configuration fails" "creating the application context" BRENIK_TEST_FAIL_CONFIGURATION=1
expect_101 "no display for the shell" "running the application" GDK_BACKEND=x11
exit $failed
