#!/usr/bin/python3
"""A small virtual PIV card for the vpcd reader driver.

Connects to vpcd (frames: 2-byte big-endian length, then a payload; a 1-byte
payload is a control code: 0 off, 1 on, 2 reset, 4 send ATR) and answers SELECT
of the PIV application and GET DATA for the slot certificate objects, handing
out long objects in pieces announced with 61xx and fetched with GET RESPONSE.

  virtual_piv_card.py --port 35963 --slot 9a=cert.der --slot 9d=other.der
      [--chunk 200] [--not-piv] [--endless] [--junk] [--log file]
"""
import argparse
import socket
import struct
import sys

ATR = bytes.fromhex("3B80800101")  # T=0 and T=1 offered, no historical bytes
PIV_AID = bytes.fromhex("A000000308000010000100")
SLOT_TAGS = {"9a": "5FC105", "9c": "5FC10A", "9d": "5FC10B", "9e": "5FC101"}


def ber_length(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def certificate_object(der, junk):
    inner = b"\x70" + ber_length(len(der)) + der + b"\x71\x01\x00\xFE\x00"
    if junk:
        # bytes that look like a certificate header whose length runs past the end
        inner = b"\x30\x82\xFF\xF0" + inner
    return b"\x53" + ber_length(len(inner)) + inner


class Card:
    def __init__(self, args):
        self.args = args
        self.objects = {}
        for item in args.slot:
            slot, path = item.split("=", 1)
            with open(path, "rb") as f:
                self.objects[bytes.fromhex(SLOT_TAGS[slot])] = certificate_object(f.read(), args.junk)
        self.pending = b""
        self.selected = False

    def piece(self, data):
        """Answers with at most `chunk` bytes, announcing what is left with 61xx."""
        chunk = self.args.chunk
        if self.args.endless:
            self.pending = b"\x00" * 8
            return b"\x00" * 8 + b"\x61\x08"
        if chunk <= 0 or len(data) <= chunk:
            self.pending = b""
            return data + b"\x90\x00"
        self.pending = data[chunk:]
        left = len(self.pending)
        return data[:chunk] + bytes([0x61, left if left < 256 else 0])

    def apdu(self, apdu):
        if len(apdu) < 4:
            return b"\x67\x00"
        cla, ins, p1, p2 = apdu[:4]
        body = apdu[5:5 + apdu[4]] if len(apdu) > 5 else b""
        if ins == 0xA4 and p1 == 0x04:
            if self.args.not_piv or not body.startswith(PIV_AID[:5]):
                return b"\x6A\x82"
            self.selected = True
            return b"\x90\x00"
        if ins == 0xCB and p1 == 0x3F and p2 == 0xFF:
            if not self.selected or len(body) < 2 or body[0] != 0x5C:
                return b"\x69\x85"
            tag = body[2:2 + body[1]]
            obj = self.objects.get(tag)
            if obj is None:
                return b"\x6A\x82"
            return self.piece(obj)
        if ins == 0xC0:
            if not self.pending:
                return b"\x69\x85"
            return self.piece(self.pending)
        return b"\x6D\x00"


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        got = sock.recv(n - len(data))
        if not got:
            raise EOFError
        data += got
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=35963)
    parser.add_argument("--slot", action="append", default=[])
    parser.add_argument("--chunk", type=int, default=0)
    parser.add_argument("--not-piv", action="store_true")
    parser.add_argument("--endless", action="store_true")
    parser.add_argument("--junk", action="store_true")
    parser.add_argument("--silent", action="store_true", help="never answer a command (the card still appears)")
    parser.add_argument("--log")
    args = parser.parse_args()
    card = Card(args)
    log = open(args.log, "a", buffering=1) if args.log else None

    sock = socket.create_connection(("127.0.0.1", args.port), timeout=30)
    sock.settimeout(None)
    print("connected", flush=True)
    try:
        while True:
            (length,) = struct.unpack(">H", read_exact(sock, 2))
            payload = read_exact(sock, length)
            if length == 1:
                code = payload[0]
                if log:
                    log.write("control %d\n" % code)
                if code == 4:
                    sock.sendall(struct.pack(">H", len(ATR)) + ATR)
                elif code in (0, 2):
                    card.selected = False
                    card.pending = b""
                continue
            if log:
                log.write("apdu %s\n" % payload.hex())
            if args.silent:
                continue
            answer = card.apdu(payload)
            sock.sendall(struct.pack(">H", len(answer)) + answer)
    except (EOFError, ConnectionError):
        return 0


if __name__ == "__main__":
    sys.exit(main())
