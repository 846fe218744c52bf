#!/usr/bin/env bash
# Encrypting and decrypting a 1 GiB file with vantorel-vault against age (recipient
# mode, so no key derivation) and gpg --symmetric (no compression), in the same run.
# Prints wall time and peak RSS of each, and the ratios.
#
# Usage: bench/cli_bench.sh [path to vantorel-vault] [size in MiB, default 1024]
# The files live in BENCH_DIR (default /dev/shm when it has room, else the temporary
# folder), so disk write-back does not drown the difference between the tools.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
EXE=$(realpath "${1:-$ROOT/build/src/vantorel-vault}")
SIZE_MIB=${2:-1024}
for tool in age age-keygen gpg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$EXE" ] || { echo "build the executable first: $EXE" >&2; exit 1; }

BASE=${BENCH_DIR:-}
if [ -z "$BASE" ]; then
  BASE=${TMPDIR:-/tmp}
  shm_free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}')
  [ -n "$shm_free_kib" ] && [ "$shm_free_kib" -gt $((SIZE_MIB * 1024 * 3 + 65536)) ] && BASE=/dev/shm
fi
WORK=$(mktemp -d "$BASE/cli-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > plain.bin
PW=bench-password
age-keygen -o age.key 2>/dev/null
RECIPIENT=$(age-keygen -y age.key)
export GNUPGHOME=$WORK/gnupg
mkdir -m 700 "$GNUPGHOME"

# measure NAME COMMAND...: runs once with a hot page cache, records seconds and peak KiB.
declare -A WALL RSS
measure() {
  local name=$1; shift
  sync
  /usr/bin/time -f '%e %M' -o "time.$name" "$@" >/dev/null 2>"err.$name" || {
    echo "$name failed:" >&2; cat "err.$name" >&2; exit 1; }
  read -r WALL[$name] RSS[$name] < "time.$name"
}

cat plain.bin > /dev/null  # warm the cache once for everyone
# pair TOOL ENCRYPTED OUTPUT: after a tool's encrypt and decrypt, check and drop their files.
pair_done() {
  cmp -s plain.bin "$3" || { echo "round trip mismatch: $1" >&2; exit 1; }
  rm -f "$2" "$3"
}
measure vv_encrypt "$EXE" encrypt -i plain.bin -o plain.cry -p "$PW" --kdf argon2id
measure vv_decrypt "$EXE" decrypt -i plain.cry -o plain.out -p "$PW"
pair_done vantorel-vault plain.cry plain.out
measure vv_chacha_encrypt "$EXE" encrypt -i plain.bin -o plain.cry -p "$PW" --algo chacha20
measure vv_chacha_decrypt "$EXE" decrypt -i plain.cry -o plain.out -p "$PW"
pair_done vantorel-vault-chacha plain.cry plain.out
measure age_encrypt age -e -r "$RECIPIENT" -o plain.age plain.bin
measure age_decrypt age -d -i age.key -o plain.out plain.age
pair_done age plain.age plain.out
measure gpg_encrypt gpg --batch --yes --pinentry-mode loopback --passphrase "$PW" --symmetric \
  --cipher-algo AES256 --compress-algo none -o plain.gpg plain.bin
measure gpg_decrypt gpg --batch --yes --pinentry-mode loopback --passphrase "$PW" -o plain.out \
  -d plain.gpg
pair_done gpg plain.gpg plain.out

# Stream time against cp: the command line's time less its time on an empty file (start-up
# and key derivation), beside cp of the same file. The runs are interleaved round by round,
# so a passing spike of load hits every tool alike, and each output is removed (untimed)
# before the next run, so every run writes a new file as cp's does; best of RUNS rounds.
RUNS=${RUNS:-5}
: > empty.bin
for algo in aes-gcm chacha20; do
  "$EXE" encrypt -i plain.bin -o "sealed.$algo.cry" -p "$PW" --kdf pbkdf2 --algo "$algo" >/dev/null
  "$EXE" encrypt -i empty.bin -o "empty.$algo.cry" -p "$PW" --kdf pbkdf2 --algo "$algo" >/dev/null
done
declare -A BEST
run_timed() {  # KEY COMMAND...: one timed run, kept if it is the best so far for KEY
  local key=$1 t; shift
  /usr/bin/time -f '%e' -o time.best "$@" >/dev/null 2>err.best || { cat err.best >&2; exit 1; }
  t=$(cat time.best)
  BEST[$key]=$(awk -v a="${BEST[$key]:-1e9}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  rm -f out.bin
}
for _ in $(seq "$RUNS"); do
  run_timed cp cp plain.bin out.bin
  for algo in aes-gcm chacha20; do
    run_timed "enc.$algo" "$EXE" encrypt -i plain.bin -o out.bin -p "$PW" --kdf pbkdf2 --algo "$algo"
    run_timed "dec.$algo" "$EXE" decrypt -i "sealed.$algo.cry" -o out.bin -p "$PW"
    run_timed "enc0.$algo" "$EXE" encrypt -i empty.bin -o out.bin -p "$PW" --kdf pbkdf2 --algo "$algo"
    run_timed "dec0.$algo" "$EXE" decrypt -i "empty.$algo.cry" -o out.bin -p "$PW"
  done
done
for algo in aes-gcm chacha20; do
  "$EXE" decrypt -i "sealed.$algo.cry" -o out.bin -p "$PW" >/dev/null
  cmp -s plain.bin out.bin || { echo "round trip mismatch: $algo" >&2; exit 1; }
  rm -f out.bin "sealed.$algo.cry" "empty.$algo.cry"
done
cp_s=${BEST[cp]}

printf '%s MiB input in %s, one run each, page cache hot\n' "$SIZE_MIB" "$BASE"
printf '%-20s %9s %12s\n' step wall_s peak_rss_MiB
for name in vv_encrypt vv_decrypt vv_chacha_encrypt vv_chacha_decrypt age_encrypt age_decrypt gpg_encrypt gpg_decrypt; do
  printf '%-20s %9.2f %12.1f\n' "$name" "${WALL[$name]}" "$(awk -v k="${RSS[$name]}" 'BEGIN{print k/1024}')"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
echo "time ratios (peer / vantorel-vault, above 1 = vantorel-vault faster):"
for step in encrypt decrypt; do
  printf '  %s: age %sx, gpg %sx\n' "$step" "$(ratio "${WALL[age_$step]}" "${WALL[vv_$step]}")" \
    "$(ratio "${WALL[gpg_$step]}" "${WALL[vv_$step]}")"
done
echo "stream time (wall less the empty-file run) against cp ($cp_s s), best of $RUNS; target at most 1.10x:"
for algo in aes-gcm chacha20; do
  awk -v a="$algo" -v e="${BEST[enc.$algo]}" -v e0="${BEST[enc0.$algo]}" -v d="${BEST[dec.$algo]}" \
    -v d0="${BEST[dec0.$algo]}" -v c="$cp_s" 'BEGIN {
    printf "  %-8s encrypt %.2f s (%.2fx cp)   decrypt %.2f s (%.2fx cp)\n", a, e - e0, (e - e0) / c, d - d0, (d - d0) / c }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
max_rss=0
for name in vv_encrypt vv_decrypt vv_chacha_encrypt vv_chacha_decrypt; do
  [ "${RSS[$name]}" -gt "$max_rss" ] && max_rss=${RSS[$name]}
done
printf 'vantorel-vault peak RSS %.1f MiB (target under 32 MiB): %s\n' "$(awk -v k="$max_rss" 'BEGIN{print k/1024}')" \
  "$([ "$max_rss" -lt 32768 ] && echo met || echo MISSED)"
