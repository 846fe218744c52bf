#!/usr/bin/env bash
# ZIP throughput against Info-ZIP in the same run, on 1 GiB documents:
#   extraction of a stored and a Deflate entry (ours vs unzip),
#   packing at level 6 (ours, blocks on every core, vs zip -6 on one core).
# Usage: bench/zip_bench.sh [build dir]   (BENCH_DIR picks the scratch folder, default /tmp)
set -euo pipefail
shopt -s inherit_errexit
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
BIN="$BUILD/bench/zip_bench"
[ -x "$BIN" ] || { echo "build first: cmake --build $BUILD --target zip_bench" >&2; exit 1; }
WORK=$(mktemp -d -p "${BENCH_DIR:-/tmp}" zip-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

now() { date +%s.%N; }
# seconds taken by a command, best of N runs; the command's output folder is cleared first
best_of() {
  local runs=$1; shift
  local best=""
  for _ in $(seq "$runs"); do
    rm -rf out; mkdir out
    local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best"
}
row() {  # label, peer seconds, our seconds
  awk -v l="$1" -v p="$2" -v o="$3" 'BEGIN { printf "%-34s peer %7.2f s   ours %7.2f s   %5.2fx  (%.0f MB/s)\n", l, p, o, p/o, 1073.741824/o }'
}

echo "Preparing 1 GiB documents in $WORK ..."
# A whole-form .cry is Base64 text; a streamed one is ciphertext (random bytes).
{ head -c 805306368 /dev/urandom | base64 -w 76 | head -c 1073741824 > text.cry; } || true  # base64 stops on SIGPIPE
head -c 1073741824 /dev/urandom > binary.cry
zip -q -0 stored.zip text.cry
zip -q -6 deflate.zip text.cry
cat text.cry binary.cry stored.zip deflate.zip > /dev/null

echo "cores: $(nproc)"
p=$(best_of 3 unzip -q -o stored.zip -d out);  o=$(best_of 3 "$BIN" extract stored.zip out);  row "extract stored (1 GiB)" "$p" "$o"
p=$(best_of 3 unzip -q -o deflate.zip -d out); o=$(best_of 3 "$BIN" extract deflate.zip out); row "extract Deflate (1 GiB text)" "$p" "$o"

for doc in text binary; do
  rm -f peer.zip ours.zip
  t0=$(now); zip -q -6 peer.zip $doc.cry; t1=$(now); p=$(echo "$t0 $t1" | awk '{print $2-$1}')
  t0=$(now); "$BIN" pack $doc.cry ours.zip; t1=$(now); o=$(echo "$t0 $t1" | awk '{print $2-$1}')
  row "pack level 6 ($doc .cry)" "$p" "$o"
  unzip -tq ours.zip >/dev/null || { echo "our archive fails unzip -t" >&2; exit 1; }
  echo "    sizes: zip -6 $(stat -c %s peer.zip) bytes, ours $(stat -c %s ours.zip) bytes"
done
