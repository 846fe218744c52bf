#!/bin/sh
# Runs the secret-store tests against a real gnome-keyring in a private D-Bus
# session, with a fresh HOME and data folder, no display (a locked keyring would
# otherwise prompt), and a timeout on every phase; first with no Secret Service at all,
# last the locked keyring's tests with a prompter of their own (keyring/test_prompter.py).
#   run_with_keyring.sh <keyring test binary>
set -eu
BIN=$1
HERE="$(dirname "$0")"
SESSION="$HERE/../support/keyring_session.sh"
KEYRING_SESSION_TIMEOUT=60 sh "$SESSION" --no-secret-service "$BIN" --gtest_filter='NoSecretService.*'
KEYRING_SESSION_TIMEOUT=120 sh "$SESSION" "$BIN" --gtest_filter='-NoSecretService.*:LockedSecretService.*'
KEYRING_SESSION_TIMEOUT=120 sh "$SESSION" --prompter "$HERE/keyring/test_prompter.py" "$BIN" \
    --gtest_filter='LockedSecretService.*'
