#!/bin/sh
# Runs a test program against the stand-in service and a real gnome-keyring in a private
# D-Bus session, with a fresh HOME and data folder and no display. The program finds the
# stand-in through BRENIK_STANDIN_URL (its public base) and BRENIK_STANDIN_CA (its CA, PEM).
#   run_with_standin.sh <stand-in script> <test program> [arguments...]
set -eu
STANDIN=$1
shift
TMP=$(mktemp -d)
STANDIN_PID=""
cleanup() {
    [ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null && wait "$STANDIN_PID" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
mkdir -p "$TMP/standin"
# The client reads proxies from the environment; the stand-in is reached directly.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY || true
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

/usr/bin/python3 "$STANDIN" --data-dir "$TMP/standin" > "$TMP/ready" &
STANDIN_PID=$!
i=0
until grep -q '^READY ' "$TMP/ready" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$STANDIN_PID" 2>/dev/null; then
        echo "the stand-in service did not start" >&2
        exit 1
    fi
    sleep 0.1
done
BRENIK_STANDIN_URL=$(sed -n 's/^READY .* base=\([^ ]*\).*/\1/p' "$TMP/ready")
BRENIK_STANDIN_CA=$(sed -n 's/^READY .* ca=\([^ ]*\).*/\1/p' "$TMP/ready")
export BRENIK_STANDIN_URL BRENIK_STANDIN_CA

KEYRING_SESSION_TIMEOUT=600 sh "$(dirname "$0")/../support/keyring_session.sh" "$@"
