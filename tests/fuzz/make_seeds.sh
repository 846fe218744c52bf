#!/usr/bin/env bash
# Makes the fuzz targets' seeds in <folder>/<target>/: the committed seeds, the known-answer
# documents, archives made by real archivers, and certificates made by openssl.
# Usage: make_seeds.sh <folder>
set -euo pipefail
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(cd "$HERE/.." && pwd)
mkdir -p "$OUT"
for target in cry_header_fuzz zip_reader_fuzz certificate_import_fuzz settings_file_fuzz command_arguments_fuzz \
    account_reply_fuzz transfer_reply_fuzz; do
  mkdir -p "$OUT/$target"
  if [ -d "$HERE/seeds/$target" ]; then cp "$HERE/seeds/$target"/* "$OUT/$target/"; fi
done

# .cry headers: the known-answer documents (their first 64 KiB: the header and some chunk data).
for doc in "$TESTS"/data/known_answer/*.cry; do
  [ -e "$doc" ] || continue
  head -c 65536 "$doc" > "$OUT/cry_header_fuzz/$(basename "$doc")"
done

# ZIP archives from real tools, holding a small .cry document.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
for doc in "$TESTS"/data/known_answer/good_*.cry; do
  [ -e "$doc" ] || continue
  if [ "$(stat -c %s "$doc")" -lt 8192 ]; then cp "$doc" doc.cry; break; fi
done
[ -e doc.cry ] || { head -c 3000 /dev/urandom > doc.cry; seq 1 300 >> doc.cry; }
printf 'notes' > notes.txt
Z=$OUT/zip_reader_fuzz
for m in Copy Deflate Deflate64 BZip2 LZMA XZ; do
  7zz a -tzip -mm=$m "$Z/7zz-$m.zip" doc.cry notes.txt >/dev/null
done
zip -q "$Z/infozip.zip" doc.cry notes.txt
zip -q -fz "$Z/infozip64.zip" doc.cry
zip -q -P pw "$Z/zipcrypto.zip" doc.cry
bsdtar -a -cf "$Z/bsdtar.zip" doc.cry notes.txt
for m in bzip2 lzma deflate; do
  /usr/bin/python3 "$TESTS/zip/python_zip.py" doc.cry "$Z/py-$m.zip" $m unseekable
done
cp "$TESTS"/zip/fuzz_fixtures/* "$Z/" 2>/dev/null || true

# Certificates: PEM and DER, RSA and EC, and PKCS#12 with the target's fixed password "fuzz".
C=$OUT/certificate_import_fuzz
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -keyout rsa.key -out rsa.pem \
  -subj "/CN=Fuzz Seed/O=Seed Org/C=FI" -addext "keyUsage=keyEncipherment,digitalSignature" \
  -addext "subjectAltName=email:seed@example.com" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 36500 -keyout ec.key \
  -out ec.pem -subj "/CN=EC Seed" 2>/dev/null
cp rsa.pem ec.pem "$C/"
openssl x509 -in rsa.pem -outform DER -out "$C/rsa.der"
openssl x509 -in ec.pem -outform DER -out "$C/ec.der"
openssl pkcs12 -export -inkey rsa.key -in rsa.pem -out "$C/rsa.p12" -passout pass:fuzz
openssl pkcs12 -export -legacy -inkey rsa.key -in rsa.pem -out "$C/rsa-legacy.p12" -passout pass:fuzz
openssl pkcs12 -export -nokeys -in rsa.pem -out "$C/nokeys.p12" -passout pass:fuzz
