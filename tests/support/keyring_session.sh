#!/bin/sh
# Runs a command with a real gnome-keyring, unlocked, in a private D-Bus session, with a fresh
# HOME and data folders and no display (a locked keyring would otherwise prompt). With
# --no-secret-service first, the command runs in the same fresh folders with no bus at all.
# KEYRING_SESSION_TIMEOUT (seconds, default 600) bounds the run.
#   keyring_session.sh [--no-secret-service] <command> [arguments...]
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

timeout "$LIMIT" dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    "$@"
    status=$?
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
    exit $status' sh "$@"
