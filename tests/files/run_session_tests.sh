#!/usr/bin/env bash
# Runs the file-command tests that need a desktop session: a private Xvfb display (for the
# clipboard) and a private D-Bus session with an unlocked gnome-keyring (for the identities'
# private keys). Everything started here is stopped here.
# usage: run_session_tests.sh <test executable> [gtest args...]
set -euo pipefail
TEST_BIN=$1; shift

WORK=$(mktemp -d /tmp/files-session.XXXXXX)
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display number nobody uses: Xvfb writes the one it took to the fd we give it.
exec 9>"$WORK/display"
Xvfb -displayfd 9 -screen 0 640x480x24 -nolisten tcp -auth /dev/null >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
if [ ! -s "$WORK/display" ]; then echo "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; fi
export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
# The display is ours to give: the suite fails rather than skip its clipboard tests without it.
export BRENIK_SESSION_DISPLAY_REQUIRED=1

mkdir -p "$WORK/home" "$WORK/runtime" "$WORK/data"
chmod 700 "$WORK/runtime"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_DATA_HOME="$WORK/data"
export BRENIK_TEST_TMP="$WORK"

timeout 600 dbus-run-session -- sh -c '
  eval "$(printf pw | env -u DISPLAY gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  exec "$@"' sh "$TEST_BIN" "$@"
