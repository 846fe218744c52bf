#!/usr/bin/env bash
# encrypt_file's ZIP mode against its .cry mode (and zip -6), then ZIP throughput against
# Info-ZIP in the same run, on 1 GiB documents:
#   extraction of a stored and a Deflate entry (ours vs unzip),
#   packing at level 6 (ours, blocks on every core, vs zip -6 on one core).
# Usage: bench/zip_bench.sh [build dir]   (BENCH_DIR picks the scratch folder, default /tmp;
# ZIP_BENCH_ENCRYPT_ONLY=1 stops after the encrypt_file lines)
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

# encrypt_file (the page's command) writing .cry and writing ZIP on the same 512 MiB file, and
# zip -6 packing the resulting .cry: best and median of RUNS runs, peak RSS. Target: ZIP mode at
# most 1.2x the .cry mode's time, under 32 MiB. Both derive the key alike (Argon2id); the
# "less KDF" ratio takes out the time of the same command on an empty file.
FILES_BENCH="$BUILD/bench/files_bench"
if [ -x "$FILES_BENCH" ]; then
  RUNS=${RUNS:-5}
  head -c $((512 * 1048576)) /dev/urandom > plain.bin
  : > empty.bin
  # "<best s> <median s> <peak KiB>" of RUNS runs of a command; the output file ($1) is removed first.
  timed() {
    local out=$1; shift
    local all="" top=0 t k
    for _ in $(seq "$RUNS"); do
      rm -f "$out"
      /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt || { cat err.txt >&2; exit 1; }
      read -r t k < time.txt
      all="$all$t"$'\n'
      top=$(( k > top ? k : top ))
    done
    printf '%s' "$all" | sort -g | awk -v k="$top" '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s\n", v[1], m, k }'
  }
  read -r cry_b cry_m cry_k < <(timed plain.cry "$FILES_BENCH" encrypt plain.bin plain.cry AES-GCM_AAD_256 ARGON2id cry)
  read -r zip_b zip_m zip_k < <(timed plain.zip "$FILES_BENCH" encrypt plain.bin plain.zip AES-GCM_AAD_256 ARGON2id zip)
  read -r kdf_b _ _ < <(timed empty.cry "$FILES_BENCH" encrypt empty.bin empty.cry AES-GCM_AAD_256 ARGON2id cry)
  rm -f plain.cry
  "$FILES_BENCH" encrypt plain.bin plain.cry AES-GCM_AAD_256 ARGON2id cry >/dev/null
  read -r z6_b z6_m z6_k < <(timed peer.zip zip -q -6 peer.zip plain.cry)
  unzip -tq plain.zip >/dev/null || { echo "the ZIP-mode archive fails unzip -t" >&2; exit 1; }
  echo "encrypt_file on 512 MiB ($RUNS runs; load average $(cut -d' ' -f1-3 /proc/loadavg), cores $(nproc)):"
  printf '  %-28s best %6.2f s  median %6.2f s  peak RSS %6.1f MiB\n' \
    ".cry mode" "$cry_b" "$cry_m" "$(awk -v k="$cry_k" 'BEGIN { print k / 1024 }')" \
    "ZIP mode" "$zip_b" "$zip_m" "$(awk -v k="$zip_k" 'BEGIN { print k / 1024 }')" \
    "zip -6 on the .cry" "$z6_b" "$z6_m" "$(awk -v k="$z6_k" 'BEGIN { print k / 1024 }')"
  awk -v zb="$zip_b" -v zm="$zip_m" -v cb="$cry_b" -v cm="$cry_m" -v k="$kdf_b" 'BEGIN {
    printf "  ZIP mode / .cry mode: best %.2fx, median %.2fx; less KDF (%.2f s): best %.2fx (target <= 1.20x)\n",
      zb / cb, zm / cm, k, (zb - k) / (cb - k) }'
  echo "  sizes: .cry $(stat -c %s plain.cry), ZIP mode $(stat -c %s plain.zip), zip -6 $(stat -c %s peer.zip) bytes"
  rm -f plain.bin plain.cry plain.zip peer.zip empty.bin empty.cry
  [ "${ZIP_BENCH_ENCRYPT_ONLY:-0}" = 1 ] && exit 0
else
  echo "no $FILES_BENCH (a desktop build): the encrypt_file lines are skipped"
fi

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
