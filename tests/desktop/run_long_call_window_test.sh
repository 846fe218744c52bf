#!/bin/sh
# long_call_window_test.py in the real window (run_window_suite.sh), with one command's answers held
# back (a test build's switch) so that calls outlast the web engine's idle times.
# Usage: run_long_call_window_test.sh <executable> [seconds held]
set -eu
EXE=$1 HELD=${2:-14}
HERE=$(cd "$(dirname "$0")" && pwd)
# The driver starts the program, which inherits this.
export BRENIK_TEST_SLOW_COMMAND="decrypt_file=$HELD"
exec "$HERE/run_window_suite.sh" "$EXE" long_call_window_test.py "$HELD"
