#!/bin/sh
# The transfer client against curl on the stand-in service on loopback, in the same run:
#  - uploads: 5 MiB in one multipart request, 100 MiB in 5 MiB chunks (start, chunks,
#    finalize), and 10 MiB in 64 KiB and in 1 MiB chunks; printed as the client's share of
#    curl's rate;
#  - a transfer-list read, each with a client of its own as each command makes; printed as
#    the ratio of the median times;
#  - the client's peak RSS for two sizes of chunked upload (it should not grow with the file).
# curl sends the same bytes in one process per upload (or per series of reads), a fresh
# connection per request (Connection: close, as the client), trusting the same roots (the
# ones compiled into the client plus the stand-in's). A single upload is timed on both sides
# from the process's start to its end; otherwise the client's time is its upload or read
# within its process, and curl's the sum of its requests' time_total (its process start and
# file reads left out). Every run is printed, then the best.
#   upload_bench.sh [build-dir]
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
BIN=$BUILD/bench/upload_bench
RUNS=${RUNS:-3}
READS=${READS:-20}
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
# The client's roots and the stand-in's, for curl.
"$BIN" roots > "$WORK/roots.pem"
cat "$CA" >> "$WORK/roots.pem"
ROOTS=$WORK/roots.pem
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); roots: $(grep -c 'BEGIN CERTIFICATE' "$ROOTS"); runs: $RUNS"

head -c $((5 * 1024 * 1024)) /dev/urandom > "$WORK/small.cry"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$WORK/large.cry"
head -c $((50 * 1024 * 1024)) /dev/urandom > "$WORK/half.cry"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$WORK/ten.cry"

# curl's bytes: the same multipart layout as the client's. The single upload's body is made
# once; a chunk's body names its upload, so chunk bodies are made (untimed) once the start
# request has named it.
cat > "$WORK/bodies.py" <<'PY'
import sys, uuid
def part(boundary, fields, file_field, file_name, data):
    out = b""
    for name, value in fields:
        out += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n{value}\r\n".encode()
    out += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{file_field}\"; filename=\"{file_name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    return out + data + f"\r\n--{boundary}--\r\n".encode()
def write(path, body, boundary):
    open(path + ".body", "wb").write(body)
    open(path + ".boundary", "w").write(boundary)
if sys.argv[1] == "single":
    work = sys.argv[2]
    b = str(uuid.uuid4())
    write(f"{work}/small", part(b, [("recipient_email", "bench@example.org"), ("language", "en")],
                                "file", "small.cry", open(f"{work}/small.cry", "rb").read()), b)
else:  # chunks <file> <chunk size> <upload id> <out prefix>
    data = open(sys.argv[2], "rb").read()
    size, upload_id, out = int(sys.argv[3]), sys.argv[4], sys.argv[5]
    for i in range(-(-len(data) // size)):
        b = str(uuid.uuid4())
        write(f"{out}{i}", part(b, [("upload_id", upload_id), ("chunk_index", str(i))],
                                "chunk", f"chunk_{i}", data[i * size:(i + 1) * size]), b)
PY
/usr/bin/python3 "$WORK/bodies.py" single "$WORK"

# Every curl request: its own connection, the same roots, no 100-continue wait.
CURL_ARGS() { echo "-sS -o /dev/null --cacert $ROOTS -H Connection:close -H Expect:"; }
# Sums the "<time_total> <status>" lines of curl's requests; a failed one is told on stderr.
seconds_sum() {
    awk '{ s += $1 } $2 !~ /^2/ { bad++ } END { if (bad) print "curl: " bad " request(s) failed in this run" > "/dev/stderr"; printf "%.6f\n", s }'
}
json_field() { /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }

now() { date +%s.%N; }
# A single upload, each side timed from its process's start to its end (each reads the file,
# parses the roots and sends one request).
client_single() {
    s=$(now); "$BIN" "$BASE" "$CA" "$TOKEN" "$1" > /dev/null; e=$(now); awk "BEGIN{print $e - $s}"
}
curl_single() {
    s=$(now)
    curl $(CURL_ARGS) -w '%{time_total} %{http_code}\n' -H "$AUTH" \
        -H "Content-Type: multipart/form-data; boundary=$(cat "$WORK/small.boundary")" \
        --data-binary @"$WORK/small.body" "$P/file_transfer_upload.php" | seconds_sum > /dev/null
    e=$(now); awk "BEGIN{print $e - $s}"
}
# curl's chunked upload of <file> in chunks of <size>: the start, then the chunks and the
# finalize in one process; the sum of the requests' transfer times.
curl_chunked() {
    file=$1 size=$2
    start=$(curl -sS --cacert "$ROOTS" -H Connection:close -H "$AUTH" -H "Content-Type: application/json" \
        -w '\n%{time_total} %{http_code}' --data-binary \
        "{\"filename\":\"$(basename "$file")\",\"filesize\":$(stat -c %s "$file"),\"recipient_email\":\"bench@example.org\"}" \
        "$P/chunked_upload_start.php")
    id=$(echo "$start" | head -1 | json_field upload_id)
    rm -f "$WORK"/chunk*
    /usr/bin/python3 "$WORK/bodies.py" chunks "$file" "$size" "$id" "$WORK/chunk"
    set --
    i=0
    while [ -f "$WORK/chunk$i.body" ]; do
        set -- "$@" --next $(CURL_ARGS) -w '%{time_total} %{http_code}\n' -H "$AUTH" \
            -H "Content-Type: multipart/form-data; boundary=$(cat "$WORK/chunk$i.boundary")" \
            --data-binary @"$WORK/chunk$i.body" "$P/chunked_upload_chunk.php"
        i=$((i + 1))
    done
    { echo "$start" | tail -1
      curl "$@" --next $(CURL_ARGS) -w '%{time_total} %{http_code}\n' -H "$AUTH" -H "Content-Type: application/json" \
        --data-binary "{\"language\":\"en\",\"recipient_email\":\"bench@example.org\",\"upload_id\":\"$id\"}" \
        "$P/chunked_upload_finalize.php"; } | seconds_sum
}
chunking() { ctl chunking "$1" > /dev/null; }

# upload <label> <file> <MiB> <chunk size or "single">
upload() {
    label=$1 file=$2 mib=$3 size=$4
    ours="" theirs=""
    for r in $(seq 1 "$RUNS"); do
        if [ "$size" = single ]; then
            o=$(client_single "$file"); c=$(curl_single)
        else
            chunking "{\"chunk_size\": $size}"
            o=$("$BIN" "$BASE" "$CA" "$TOKEN" "$file"); c=$(curl_chunked "$file" "$size")
            chunking '{}'
        fi
        ours="$ours $o"; theirs="$theirs $c"
        printf '  %-22s run %d: client %.3f s, curl %.3f s, share of curl'"'"'s rate %.0f %%\n' \
            "$label" "$r" "$o" "$c" "$(awk "BEGIN{print 100 * $c / $o}")"
    done
    o=$(echo $ours | tr ' ' '\n' | sort -n | head -1); c=$(echo $theirs | tr ' ' '\n' | sort -n | head -1)
    printf '%-24s best: client %.3f s (%.1f MiB/s), curl %.3f s (%.1f MiB/s), client/curl rate %.0f %%\n' \
        "$label" "$o" "$(awk "BEGIN{print $mib / $o}")" "$c" "$(awk "BEGIN{print $mib / $c}")" \
        "$(awk "BEGIN{print 100 * $c / $o}")"
}

# One untimed single upload each first: the stand-in's first requests are slower.
client_single "$WORK/small.cry" > /dev/null
curl_single > /dev/null
upload "5 MiB single request" "$WORK/small.cry" 5 single
upload "100 MiB in 5 MiB chunks" "$WORK/large.cry" 100 5242880
upload "10 MiB in 1 MiB chunks" "$WORK/ten.cry" 10 1048576
upload "10 MiB in 64 KiB chunks" "$WORK/ten.cry" 10 65536

# A transfer-list read: READS of them per run, the median and the best of each side.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
om_all="" cm_all=""
for r in $(seq 1 "$RUNS"); do
    "$BIN" history "$BASE" "$CA" "$TOKEN" "$READS" > "$WORK/ours.times"
    set --
    for i in $(seq 1 "$READS"); do
        set -- "$@" --next $(CURL_ARGS) -w '%{time_total} %{http_code}\n' -H "$AUTH" "$P/file_transfer_history.php"
    done
    curl "$@" > "$WORK/theirs.codes"
    if grep -qv ' 2[0-9][0-9]$' "$WORK/theirs.codes"; then echo "curl: a read failed in this run" >&2; fi
    cut -d' ' -f1 "$WORK/theirs.codes" > "$WORK/theirs.times"
    om=$(median < "$WORK/ours.times"); cm=$(median < "$WORK/theirs.times")
    ob=$(sort -n "$WORK/ours.times" | head -1); cb=$(sort -n "$WORK/theirs.times" | head -1)
    om_all="$om_all $om"; cm_all="$cm_all $cm"
    printf '  %-22s run %d: client median %.1f ms (best %.1f), curl median %.1f ms (best %.1f), client/curl time %.2fx\n' \
        "transfer-list read" "$r" "$(awk "BEGIN{print 1000 * $om}")" "$(awk "BEGIN{print 1000 * $ob}")" \
        "$(awk "BEGIN{print 1000 * $cm}")" "$(awk "BEGIN{print 1000 * $cb}")" "$(awk "BEGIN{print $om / $cm}")"
done
om=$(echo $om_all | tr ' ' '\n' | sort -n | head -1); cm=$(echo $cm_all | tr ' ' '\n' | sort -n | head -1)
printf '%-24s best median: client %.1f ms, curl %.1f ms, client/curl time %.2fx\n' "transfer-list read" \
    "$(awk "BEGIN{print 1000 * $om}")" "$(awk "BEGIN{print 1000 * $cm}")" "$(awk "BEGIN{print $om / $cm}")"

for size in half large; do
    rss=$(/usr/bin/time -f '%M' "$BIN" "$BASE" "$CA" "$TOKEN" "$WORK/$size.cry" 2>&1 >/dev/null | tail -1)
    echo "peak RSS, chunked upload of $( [ $size = half ] && echo 50 || echo 100) MiB: $rss KiB"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
