#!/bin/sh
# Runs a command with a real gnome-keyring, unlocked, in a private D-Bus session, with a fresh
# HOME and data folders and no display (a locked keyring would otherwise prompt). With
# --no-secret-service first, the command runs in the same fresh folders with no bus at all.
# With --prompter SCRIPT first, SCRIPT (a Python prompt stand-in) takes the session's prompts
# before the keyring starts; it counts them in the file named by BRENIK_PROMPT_COUNT.
# KEYRING_SESSION_TIMEOUT (seconds, default 600) bounds the run.
#   keyring_session.sh [--no-secret-service | --prompter SCRIPT] <command> [arguments...]
set -eu
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home"
export XDG_DATA_HOME="$TMP/home/.local/share"
export XDG_CONFIG_HOME="$TMP/home/.config"
export XDG_RUNTIME_DIR="$TMP/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS || true
LIMIT=${KEYRING_SESSION_TIMEOUT:-600}

if [ "${1:-}" = "--no-secret-service" ]; then
    shift
    DBUS_SESSION_BUS_ADDRESS="unix:path=$TMP/no-such-bus" timeout "$LIMIT" "$@"
    exit
fi

PROMPTER=""
if [ "${1:-}" = "--prompter" ]; then
    PROMPTER=$2
    shift 2
    export BRENIK_PROMPT_COUNT="$TMP/prompts"
fi
export KEYRING_SESSION_PROMPTER="$PROMPTER"

timeout "$LIMIT" dbus-run-session -- sh -c '
    PROMPTER_PID=""
    if [ -n "$KEYRING_SESSION_PROMPTER" ]; then
        /usr/bin/python3 "$KEYRING_SESSION_PROMPTER" "$BRENIK_PROMPT_COUNT" > "$BRENIK_PROMPT_COUNT.ready" &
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
    fi
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    "$@"
    status=$?
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
    [ -n "$PROMPTER_PID" ] && kill $PROMPTER_PID
    exit $status' sh "$@"
