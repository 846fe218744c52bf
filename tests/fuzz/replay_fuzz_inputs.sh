#!/usr/bin/env bash
# Runs a fuzz target once over its seeds and its regression fixtures; any failure fails.
# Usage: replay_fuzz_inputs.sh <target binary>
set -euo pipefail
TARGET=$1
NAME=$(basename "$TARGET")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
bash "$HERE/make_seeds.sh" "$WORK/seeds" > /dev/null
mkdir -p "$HERE/regressions/$NAME"
"$TARGET" -runs=0 -rss_limit_mb=2048 -timeout=30 "$WORK/seeds/$NAME" "$HERE/regressions/$NAME"
