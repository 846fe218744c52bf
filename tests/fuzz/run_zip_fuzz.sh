#!/usr/bin/env bash
# Runs the ZIP reader fuzzer for a bounded time over seeds made by real archivers.
# Usage: run_zip_fuzz.sh <zip_reader_fuzz binary>   (ZIP_FUZZ_SECONDS, default 120)
set -euo pipefail
FUZZER=$1
SECONDS_TO_RUN=${ZIP_FUZZ_SECONDS:-120}
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES="$HERE/../zip/fuzz_fixtures"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus" "$WORK/src" "$HERE/crashes"

cd "$WORK/src"
head -c 3000 /dev/urandom > doc.cry
seq 1 3000 >> doc.cry
printf 'notes' > notes.txt
for m in Copy Deflate Deflate64 BZip2 LZMA XZ; do
  7zz a -tzip -mm=$m "$WORK/corpus/7zz-$m.zip" doc.cry notes.txt >/dev/null
done
zip -q "$WORK/corpus/infozip.zip" doc.cry notes.txt
zip -q -fz "$WORK/corpus/infozip64.zip" doc.cry
zip -q -P pw "$WORK/corpus/zipcrypto.zip" doc.cry
for m in bzip2 lzma deflate; do
  /usr/bin/python3 "$HERE/../zip/python_zip.py" doc.cry "$WORK/corpus/py-$m.zip" $m unseekable
done
if [ -d "$FIXTURES" ]; then cp "$FIXTURES"/* "$WORK/corpus/" 2>/dev/null || true; fi

cd "$WORK"
"$FUZZER" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -artifact_prefix="$HERE/crashes/" -print_final_stats=1 corpus
