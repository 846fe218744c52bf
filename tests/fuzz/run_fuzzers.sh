#!/usr/bin/env bash
# Runs fuzz targets for a bounded time over their seeds (see make_seeds.sh) and fails when
# any target finds a crash; the crashing input is kept in tests/fuzz/crashes/ to become a
# regression fixture (tests/fuzz/regressions/<target>/, replayed by CTest).
# Usage: run_fuzzers.sh [--parallel] <folder of the targets> <corpus folder> [<target>...]
#   (no targets: those listed in <folder of the targets>/fuzz_targets.txt)
#   FUZZ_SECONDS  seconds per target (default 600)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (default 30)
#   --parallel    every target at once, each on one core at low priority
# Each target's log is kept in <corpus folder>/logs/.
set -euo pipefail

max_len() {
  case $1 in
    cry_header_fuzz|zip_reader_fuzz) echo 65536 ;;
    certificate_import_fuzz) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local target=$1 dict=()
  mkdir -p "$CORPUS/$target" "$HERE/regressions/$target"
  if [ -f "$HERE/seeds/$target.dict" ]; then dict=(-dict="$HERE/seeds/$target.dict"); fi
  nice -n 19 "$BIN/$target" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$HERE/crashes/$target-" \
    "$CORPUS/$target" "$WORK/seeds/$target" "$HERE/regressions/$target" > "$CORPUS/logs/$target.log" 2>&1
}

main() {
  local parallel=0
  if [ "${1:-}" = --parallel ]; then parallel=1; shift; fi
  BIN=$1 CORPUS=$2
  shift 2
  if [ $# -eq 0 ]; then mapfile -t targets < "$BIN/fuzz_targets.txt"; set -- "${targets[@]}"; fi
  SECONDS_EACH=${FUZZ_SECONDS:-600}
  TIMEOUT=${FUZZ_TIMEOUT:-30}
  HERE=$(cd "$(dirname "$0")" && pwd)
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  bash "$HERE/make_seeds.sh" "$WORK/seeds"
  mkdir -p "$HERE/crashes" "$CORPUS/logs"

  declare -A status pids
  if [ "$parallel" = 1 ]; then
    for target in "$@"; do run_one "$target" & pids[$target]=$!; done
    for target in "$@"; do
      if wait "${pids[$target]}"; then status[$target]=0; else status[$target]=$?; fi
    done
  else
    for target in "$@"; do
      if run_one "$target"; then status[$target]=0; else status[$target]=$?; fi
    done
  fi

  local failed=0 log runs cov
  for target in "$@"; do
    log=$CORPUS/logs/$target.log
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')
    echo "$target: $runs inputs, coverage $cov edges, corpus $(ls "$CORPUS/$target" | wc -l) files, exit ${status[$target]}"
    if [ "${status[$target]}" != 0 ]; then
      failed=1
      echo "---- $target found a failure:"
      grep -A40 -m1 'ERROR:\|==ERROR\|deadly signal\|runtime error' "$log" || tail -40 "$log"
    fi
  done
  return $failed
}

main "$@"
exit $?
