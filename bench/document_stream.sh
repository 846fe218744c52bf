#!/usr/bin/env bash
# Streamed sealing and opening of a large file with the core's engine (its cipher
# on a few cores), against a `dd` copy of the same file (the I/O floor; target: at
# least 90 % of its rate) and `openssl speed -evp` for the same cipher at 1 MiB
# blocks (one core), measured in the same run; peak RSS from /usr/bin/time -v. Each figure is the best and
# the median of RUNS runs (default 5); ratios compare best with best and median
# with median.
#   bench/document_stream.sh [build-dir] [size-MiB]
# Scratch files go to $BENCH_DIR (default: a new folder under /tmp) and are removed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZE_MIB=${2:-1024}
BIN="$BUILD/bench/document_stream_bench"
[ -x "$BIN" ] || { echo "build $BIN first (cmake --build $BUILD --target document_stream_bench)" >&2; exit 1; }
WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/brenik-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "Making a ${SIZE_MIB} MiB random file..."
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/plain.bin"
head -c 3145728 /dev/urandom > "$WORK/small.bin"

RUNS=${RUNS:-5}

# "<best> <median>" of numbers given one per line.
best_median() {
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f\n", v[NR], m }'
}

# openssl speed prints e.g. "aes-256-gcm  3456789.12k" (thousands of bytes per
# second); measured RUNS times like the engine, "<best> <median>" MB/s.
openssl_mbps() {
  for _ in $(seq "$RUNS"); do
    openssl speed -evp "$1" -bytes 1048576 -seconds 2 2>/dev/null |
      awk -v c="$1" 'tolower($1) == c { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v / 1000 }'
  done | best_median
}

# Runs the bench program under /usr/bin/time RUNS times (the machine may be
# shared: best and median are kept); prints "<best MB/s> <median MB/s> <peak RSS KiB>"
# (the highest RSS seen).
measure() {
  local top_rss=0 out mbps rss all=""
  for _ in $(seq "$RUNS"); do
    rm -f "$4"
    out=$( { /usr/bin/time -v "$BIN" "$@" ; } 2>&1 )
    mbps=$(printf '%s\n' "$out" | awk '/ MB\/s$/ { print $(NF-1) }')
    rss=$(printf '%s\n' "$out" | awk -F': ' '/Maximum resident set size/ { print $2 }')
    if [ -z "$mbps" ]; then printf '%s\n' "$out" >&2; exit 1; fi
    all="$all$mbps"$'\n'
    top_rss=$(( rss > top_rss ? rss : top_rss ))
  done
  echo "$(printf '%s' "$all" | best_median) $top_rss"
}

# The file copy floor: the same read + write path without crypto (dd with 1 MiB
# blocks; cp would use an in-kernel copy that skips user space).
copy_mbps() {
  local best=0 t
  for _ in $(seq "$RUNS"); do
    rm -f "$WORK/copy.bin"
    t=$( { /usr/bin/time -f %e dd if="$WORK/plain.bin" of="$WORK/copy.bin" bs=1M status=none ; } 2>&1 )
    best=$(awk -v a="$best" -v s="$((SIZE_MIB * 1048576))" -v t="$t" 'BEGIN { v = (t > 0 ? s / t / 1e6 : 0); print (v > a ? v : a) }')
  done
  rm -f "$WORK/copy.bin"
  printf '%.1f' "$best"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), cipher workers: ${CIPHER_WORKERS:-engine default}"
COPY=$(copy_mbps)
echo "dd copy of the same file, 1 MiB blocks (I/O floor, no crypto): $COPY MB/s"
printf '\n%-20s %15s %15s %13s %9s %7s %10s\n' "cipher/operation" "MB/s best/med" "openssl b/m" "vs openssl" "vs dd" "target" "peak RSS"
for pair in "aes aes-256-gcm" "chacha chacha20-poly1305"; do
  set -- $pair
  short=$1 evp=$2
  read -r peer peer_med < <(openssl_mbps "$evp")
  read -r seal_mbps seal_med seal_rss < <(measure seal "$short" "$WORK/plain.bin" "$WORK/doc.cry")
  read -r open_mbps open_med open_rss < <(measure open "$short" "$WORK/doc.cry" "$WORK/out.bin" by-tag)
  cmp -s "$WORK/plain.bin" "$WORK/out.bin" || { echo "round trip differs for $short" >&2; exit 1; }
  rm -f "$WORK/out.bin"
  read -r exact_mbps exact_med exact_rss < <(measure open "$short" "$WORK/doc.cry" "$WORK/out.bin" exact)
  cmp -s "$WORK/plain.bin" "$WORK/out.bin" || { echo "round trip differs for $short" >&2; exit 1; }
  rm -f "$WORK/out.bin" "$WORK/doc.cry"
  read -r _ _ small_rss < <(measure seal "$short" "$WORK/small.bin" "$WORK/small.cry")
  read -r _ _ small_open_rss < <(measure open "$short" "$WORK/small.cry" "$WORK/small.out")
  rm -f "$WORK/small.cry" "$WORK/small.out"
  for row in "seal $seal_mbps $seal_med $seal_rss" "open(by-tag) $open_mbps $open_med $open_rss" \
             "open(exact) $exact_mbps $exact_med $exact_rss"; do
    set -- $row
    ratio=$(awk -v a="$2" -v b="$peer" -v m="$3" -v n="$peer_med" 'BEGIN { printf "%.0f%%/%.0f%%", 100 * a / b, 100 * m / n }')
    copy=$(awk -v a="$2" -v c="$COPY" 'BEGIN { printf "%.0f%%", 100 * a / c }')
    printf '%-20s %15s %15s %13s %9s %7s %7s KiB\n' "$short $1" "$2/$3" "$peer/$peer_med" "$ratio" "$copy" ">=90%dd" "$4"
  done
  printf '%-20s %15s %15s %13s %9s %7s %7s KiB\n' "$short 3 MiB whole" "-" "-" "-" "" "" "$small_rss"
  printf '%-20s %15s %15s %13s %9s %7s %7s KiB\n' "$short 3 MiB open" "-" "-" "-" "" "" "$small_open_rss"
done
echo
echo "Peak RSS target: under 32768 KiB at any size."
