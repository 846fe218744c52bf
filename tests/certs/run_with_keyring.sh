#!/bin/sh
# Runs the secret-store tests against a real gnome-keyring in a private D-Bus
# session, with a fresh HOME and data folder, no display (a locked keyring
# would otherwise prompt), and a timeout on every phase; the locked keyring's tests with a
# prompter of their own (keyring/test_prompter.py).
#   run_with_keyring.sh <keyring test binary>
set -eu
BIN=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home"
export XDG_DATA_HOME="$TMP/home/.local/share"
export XDG_CONFIG_HOME="$TMP/home/.config"
export XDG_RUNTIME_DIR="$TMP/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL || true

# No Secret Service at all.
DBUS_SESSION_BUS_ADDRESS="unix:path=$TMP/no-such-bus" timeout 60 "$BIN" --gtest_filter='NoSecretService.*'

unset DBUS_SESSION_BUS_ADDRESS || true
timeout 120 dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    "$0" --gtest_filter="-NoSecretService.*:LockedSecretService.*"
    status=$?
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
    exit $status' "$BIN"

# A keyring the test locks, in a session whose prompter answers and counts every prompt.
rm -rf "$HOME" "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export BRENIK_PROMPT_COUNT="$TMP/prompts"
timeout 120 dbus-run-session -- sh -c '
    /usr/bin/python3 "$1" "$BRENIK_PROMPT_COUNT" > "$BRENIK_PROMPT_COUNT.ready" &
    PROMPTER_PID=$!
    i=0
    until grep -q READY "$BRENIK_PROMPT_COUNT.ready" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 $PROMPTER_PID 2>/dev/null; then
            echo "the prompter did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    "$0" --gtest_filter="LockedSecretService.*"
    status=$?
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
    kill $PROMPTER_PID
    exit $status' "$BIN" "$(dirname "$0")/keyring/test_prompter.py"
