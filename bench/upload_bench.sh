#!/bin/sh
# Uploads to the stand-in service on loopback with the transfer client and with curl sending
# the same bytes in the same run: 5 MiB in one multipart request and 100 MiB in 5 MiB chunks
# (start, chunks, finalize). Prints wall times, throughput, curl's share, and the client's
# peak RSS for two sizes of chunked upload (it should not grow with the file).
#   upload_bench.sh [build-dir]
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
BIN=$BUILD/bench/upload_bench
RUNS=${RUNS:-3}
WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/upload-bench.XXXXXX")
STANDIN_PID=""
cleanup() {
    [ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

/usr/bin/python3 "$HERE/../tests/service/standin_service.py" --data-dir "$WORK/standin" --record-limit 0 \
    > "$WORK/ready" &
STANDIN_PID=$!
until grep -q '^READY ' "$WORK/ready" 2>/dev/null; do sleep 0.1; done
BASE=$(sed -n 's/^READY .* base=\([^ ]*\).*/\1/p' "$WORK/ready")
CA=$(sed -n 's/^READY .* ca=\([^ ]*\).*/\1/p' "$WORK/ready")
ORIGIN=${BASE%/auth/api}
ctl() { curl -sS --cacert "$CA" "$ORIGIN/_control/$1" ${2:+-d "$2"}; }
ctl user '{"email":"bench@example.org","password":"pw","storage_plan":"giga_year"}' > /dev/null
TOKEN=$(ctl token '{"email":"bench@example.org"}' | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
P=$BASE/protected
AUTH="Authorization: Bearer $TOKEN"

head -c $((5 * 1024 * 1024)) /dev/urandom > "$WORK/small.cry"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$WORK/large.cry"
head -c $((50 * 1024 * 1024)) /dev/urandom > "$WORK/half.cry"

# curl's bytes: the same multipart layout, made once before timing.
/usr/bin/python3 - "$WORK" <<'PY'
import sys, uuid
work = sys.argv[1]
def part(boundary, fields, file_field, file_name, data):
    out = b""
    for name, value in fields:
        out += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n{value}\r\n".encode()
    out += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{file_field}\"; filename=\"{file_name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    return out + data + f"\r\n--{boundary}--\r\n".encode()
b = str(uuid.uuid4())
open(f"{work}/small.body", "wb").write(part(b, [("recipient_email", "bench@example.org"), ("language", "en")],
                                            "file", "small.cry", open(f"{work}/small.cry", "rb").read()))
open(f"{work}/small.boundary", "w").write(b)
data = open(f"{work}/large.cry", "rb").read()
for i in range(20):
    b = str(uuid.uuid4())
    open(f"{work}/chunk{i}.body", "wb").write(part(b, [("upload_id", "UPLOAD_ID"), ("chunk_index", str(i))],
                                                   "chunk", f"chunk_{i}", data[i * 5242880:(i + 1) * 5242880]))
    open(f"{work}/chunk{i}.boundary", "w").write(b)
PY

now() { date +%s.%N; }
curl_small() {
    curl -sS -o /dev/null --cacert "$CA" -H "$AUTH" \
        -H "Content-Type: multipart/form-data; boundary=$(cat "$WORK/small.boundary")" -H "Expect:" \
        --data-binary @"$WORK/small.body" "$P/file_transfer_upload.php"
}
curl_large() {
    ID=$(curl -sS --cacert "$CA" -H "$AUTH" -H "Content-Type: application/json" \
        --data-binary '{"filename":"large.cry","filesize":104857600,"recipient_email":"bench@example.org"}' \
        "$P/chunked_upload_start.php" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["upload_id"])')
    set --
    for i in $(seq 0 19); do
        # The upload identifier is known only now; it has the placeholder's length or the
        # body is rewritten (not timed apart: a sed over 5 MiB is part of curl's run here).
        sed "s/UPLOAD_ID/$ID/" "$WORK/chunk$i.body" > "$WORK/chunk$i.send"
        set -- "$@" --next -sS -o /dev/null --cacert "$CA" -H "$AUTH" -H "Expect:" \
            -H "Content-Type: multipart/form-data; boundary=$(cat "$WORK/chunk$i.boundary")" \
            --data-binary @"$WORK/chunk$i.send" "$P/chunked_upload_chunk.php"
    done
    curl "$@" --next -sS -o /dev/null --cacert "$CA" -H "$AUTH" -H "Content-Type: application/json" \
        --data-binary "{\"language\":\"en\",\"recipient_email\":\"bench@example.org\",\"upload_id\":\"$ID\"}" \
        "$P/chunked_upload_finalize.php"
}
best() { sort -n | head -1; }

for size in small large; do
    ours=""; theirs=""
    for r in $(seq 1 "$RUNS"); do
        t=$("$BIN" "$BASE" "$CA" "$TOKEN" "$WORK/$size.cry"); ours="$ours$t\n"
        s=$(now); curl_$size; e=$(now); theirs="$theirs$(awk "BEGIN{print $e - $s}")\n"
    done
    o=$(printf "$ours" | best); c=$(printf "$theirs" | best)
    mib=$([ $size = small ] && echo 5 || echo 100)
    printf '%-6s %4s MiB  client %.3f s (%.0f MiB/s)  curl %.3f s (%.0f MiB/s)  client/curl throughput %.0f %%\n' \
        "$size" "$mib" "$o" "$(awk "BEGIN{print $mib / $o}")" "$c" "$(awk "BEGIN{print $mib / $c}")" "$(awk "BEGIN{print 100 * $c / $o}")"
done

for size in half large; do
    rss=$(/usr/bin/time -f '%M' "$BIN" "$BASE" "$CA" "$TOKEN" "$WORK/$size.cry" 2>&1 >/dev/null | tail -1)
    echo "peak RSS, chunked upload of $( [ $size = half ] && echo 50 || echo 100) MiB: $rss KiB"
done
