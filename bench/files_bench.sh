#!/usr/bin/env bash
# encrypt_file and decrypt_file (the page's commands, through bench/files_bench) on a 1 GiB
# file, beside the command line's encrypt and decrypt in the same run: wall time, peak RSS
# and the ratios. Both use Argon2id, so the key derivation costs the same.
#
# Usage: bench/files_bench.sh [build folder] [path to the command-line vantorel-vault] [size in MiB]
# The command line is optional: without one that has the encrypt subcommand, only the
# commands' own figures are printed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
CLI=${2:-$BUILD/src/vantorel-vault}
SIZE_MIB=${3:-1024}
BENCH=$BUILD/bench/files_bench
[ -x "$BENCH" ] || { echo "build bench/files_bench first (cmake --build $BUILD --target files_bench)" >&2; exit 1; }
HAVE_CLI=0
if [ -x "$CLI" ] && "$CLI" encrypt --help >/dev/null 2>&1; then HAVE_CLI=1; CLI=$(realpath "$CLI"); fi

BASE=${BENCH_DIR:-}
if [ -z "$BASE" ]; then
  BASE=${TMPDIR:-/tmp}
  shm_free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}')
  [ -n "$shm_free_kib" ] && [ "$shm_free_kib" -gt $((SIZE_MIB * 1024 * 3 + 65536)) ] && BASE=/dev/shm
fi
WORK=$(mktemp -d "$BASE/files-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > plain.bin
cat plain.bin > /dev/null

declare -A WALL RSS
measure() {
  local name=$1; shift
  sync
  /usr/bin/time -f '%e %M' -o "time.$name" "$@" >"out.$name" 2>"err.$name" || {
    echo "$name failed:" >&2; cat "err.$name" >&2; exit 1; }
  read -r WALL[$name] RSS[$name] < "time.$name"
}
check_and_drop() {
  cmp -s plain.bin "$2" || { echo "round trip mismatch: $1" >&2; exit 1; }
  rm -f "$2"
}

for cipher in AES-GCM_AAD_256 CHACHA20-POLY1305; do
  tag=$([ "$cipher" = AES-GCM_AAD_256 ] && echo aes || echo chacha)
  measure "cmd_${tag}_encrypt" "$BENCH" encrypt plain.bin plain.cry "$cipher" ARGON2id
  password=$(cat "out.cmd_${tag}_encrypt")
  measure "cmd_${tag}_decrypt" "$BENCH" decrypt plain.cry "$password" plain.out
  check_and_drop "commands $tag" plain.out
  rm -f plain.cry
  if [ $HAVE_CLI = 1 ]; then
    algo=$([ $tag = aes ] && echo aes-gcm || echo chacha20)
    measure "cli_${tag}_encrypt" "$CLI" encrypt -i plain.bin -o plain.cry -p bench-password --kdf argon2id --algo "$algo"
    measure "cli_${tag}_decrypt" "$CLI" decrypt -i plain.cry -o plain.out -p bench-password
    check_and_drop "command line $tag" plain.out
    rm -f plain.cry
  fi
done

# ZIP output (the document packed after sealing), for the commands' memory in that mode. Half
# the size: an archive's .cry may hold at most 1 GiB, which a 1 GiB plaintext's document passes.
ZIP_MIB=$((SIZE_MIB / 2))
head -c $((ZIP_MIB * 1048576)) plain.bin > half.bin
measure cmd_aes_encrypt_zip "$BENCH" encrypt half.bin half.zip AES-GCM_AAD_256 ARGON2id zip
password=$(cat out.cmd_aes_encrypt_zip)
measure cmd_aes_decrypt_zip "$BENCH" decrypt half.zip "$password" half.out
cmp -s half.bin half.out || { echo "round trip mismatch: commands zip" >&2; exit 1; }
rm -f half.bin half.zip half.out

printf '%s MiB input (%s MiB for the zip lines), files in %s\n' "$SIZE_MIB" "$ZIP_MIB" "$BASE"
printf '%-22s %9s %12s\n' step "wall s" "peak RSS MiB"
for name in cmd_aes_encrypt cmd_aes_decrypt cmd_chacha_encrypt cmd_chacha_decrypt cmd_aes_encrypt_zip cmd_aes_decrypt_zip \
            cli_aes_encrypt cli_aes_decrypt cli_chacha_encrypt cli_chacha_decrypt; do
  [ -n "${WALL[$name]:-}" ] || continue
  printf '%-22s %9s %12s\n' "$name" "${WALL[$name]}" "$(awk -v k="${RSS[$name]}" 'BEGIN{printf "%.1f", k/1024}')"
done
if [ $HAVE_CLI = 1 ]; then
  echo "ratios (commands / command line; time target <= 1.10, RSS target < 32 MiB):"
  for step in aes_encrypt aes_decrypt chacha_encrypt chacha_decrypt; do
    awk -v a="${WALL[cmd_$step]}" -v b="${WALL[cli_$step]}" -v s="$step" \
      'BEGIN{ if (b > 0) printf "  %-16s time x%.2f\n", s, a/b; else printf "  %-16s time n/a\n", s }'
  done
else
  echo "no command line with the encrypt subcommand at $CLI: its figures are missing from this run"
fi
