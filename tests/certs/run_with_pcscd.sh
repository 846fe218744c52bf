#!/bin/sh
# Runs the PIV tests against a real pcscd using the vpcd driver, inside private
# network and mount namespaces: the driver's TCP port and the daemon's socket
# exist only for this run. Phases: no PC/SC service, a daemon that never answers
# (stopped, then a bare socket), a daemon without readers, a daemon with the
# virtual reader (cards come and go per test).
#   run_with_pcscd.sh <piv test binary> <virtual_piv_card.py>
set -eu
BIN=$1
CARD=$2
if [ -z "${BRENIK_PIV_INSIDE:-}" ]; then
    export BRENIK_PIV_INSIDE=1
    if [ "$(id -u)" -eq 0 ]; then
        exec timeout 300 unshare --net --mount sh "$0" "$@"
    fi
    exec timeout 300 unshare --map-root-user --net --mount sh "$0" "$@"
fi

TMP=$(mktemp -d)
PCSCD_PID=""
stop_pcscd() {
    if [ -n "$PCSCD_PID" ]; then
        kill "$PCSCD_PID" 2>/dev/null || true
        kill -CONT "$PCSCD_PID" 2>/dev/null || true
        wait "$PCSCD_PID" 2>/dev/null || true
        PCSCD_PID=""
    fi
}
trap 'stop_pcscd; rm -rf "$TMP"' EXIT

ip link set lo up
mkdir -p /run/pcscd
mount -t tmpfs -o mode=0755 tmpfs /run/pcscd

start_pcscd() {  # <reader config>
    rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
    pcscd --foreground --config "$1" >"$TMP/pcscd.log" 2>&1 &
    PCSCD_PID=$!
    i=0
    while [ ! -S /run/pcscd/pcscd.comm ]; do
        i=$((i + 1))
        if [ $i -gt 100 ]; then echo "pcscd did not start" >&2; cat "$TMP/pcscd.log" >&2; exit 1; fi
        sleep 0.1
    done
    sleep 0.3  # let it finish loading the readers
}

export BRENIK_PIV_CARD="$CARD"
unset DISPLAY || true

"$BIN" --gtest_filter='NoPcscService.*'

: >"$TMP/empty.conf"
start_pcscd "$TMP/empty.conf"
kill -STOP "$PCSCD_PID"
"$BIN" --gtest_filter='SilentPcscService.*'
stop_pcscd

rm -f /run/pcscd/pcscd.comm
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind("/run/pcscd/pcscd.comm")
s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
' &
PCSCD_PID=$!
while [ ! -S /run/pcscd/pcscd.comm ]; do sleep 0.05; done
"$BIN" --gtest_filter='SilentPcscService.*'
stop_pcscd

start_pcscd "$TMP/empty.conf"
"$BIN" --gtest_filter='NoReader.*'
stop_pcscd

cat >"$TMP/reader.conf" <<CONF
FRIENDLYNAME "Vantorel Virtual PCD"
DEVICENAME /dev/null:0x8C7B
LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so
CHANNELID 0x8C7B
CONF
start_pcscd "$TMP/reader.conf"
"$BIN" --gtest_filter='-NoPcscService.*:SilentPcscService.*:NoReader.*'
