#!/usr/bin/python3
"""Independent reader of .cry documents for the core tests.

Usage: cry_oracle.py <document> <password> <plaintext-out>

Finds the header with the standard json module, checks that its bytes are
exactly json.dumps(header, indent=2, sort_keys=True, ensure_ascii=False),
derives the key with argon2-cffi or python3-cryptography, opens the content
whole or chunk by chunk and writes the plaintext. Exit status 0 on success;
otherwise a reason on stderr and status 1.
"""
import base64
import binascii
import json
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

CHUNK = 1048576


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def b64(text):
    return base64.b64decode(text, validate=True)


def split_header(data):
    pos = data.find(b"}")
    while pos >= 0:
        try:
            header = json.loads(data[: pos + 1].decode("utf-8"))
            return header, pos + 1
        except (UnicodeDecodeError, json.JSONDecodeError):
            pos = data.find(b"}", pos + 1)
    fail("no header")


def main():
    path, password, out = sys.argv[1], sys.argv[2].encode("utf-8"), sys.argv[3]
    data = open(path, "rb").read()
    header, end = split_header(data)
    canonical = json.dumps(header, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8")
    if canonical != data[:end]:
        fail("header text is not the canonical pretty-printed form")
    if header["encryptionMode"] != "PASSWORD":
        fail("not password mode")
    salt = b64(header["salt"])
    kdf = header["pbkdf"]["algorithm"]
    if kdf == "ARGON2id":
        key = hash_secret_raw(password, salt, time_cost=32, memory_cost=4096, parallelism=2, hash_len=32,
                              type=Type.ID, version=19)
    elif kdf == "PBKDF2":
        key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=1000000).derive(password)
    else:
        fail("unknown kdf " + kdf)
    aead = {"AES-GCM_AAD_256": AESGCM, "CHACHA20-POLY1305": ChaCha20Poly1305}[header["cipherAlgo"]](key)
    nonce = b64(header["keyNonce"])
    if header["streamingMode"]:
        if header["content"] != "" or header["keyTag"] != "" or header["chunkSize"] != CHUNK:
            fail("streamed header members")
        body = data[end:]
        tags = header["chunkTags"]
        if len(tags) != (len(body) + CHUNK - 1) // CHUNK or len(body) <= 3145728:
            fail("chunk count")
        plain = bytearray()
        for i, tag in enumerate(tags):
            chunk_nonce = nonce[:8] + i.to_bytes(4, "big")
            plain += aead.decrypt(chunk_nonce, body[i * CHUNK:(i + 1) * CHUNK] + b64(tag), None)
    else:
        if end != len(data) or "chunkTags" in header or "chunkSize" in header:
            fail("whole form layout")
        ciphertext = b64(header["content"])
        if len(ciphertext) > 3145728:
            fail("whole form too large")
        plain = aead.decrypt(nonce, ciphertext + b64(header["keyTag"]), None)
    with open(out, "wb") as f:
        f.write(plain)


if __name__ == "__main__":
    try:
        main()
    except (KeyError, binascii.Error, ValueError) as e:
        fail(repr(e))
    except Exception as e:  # e.g. InvalidTag
        fail(type(e).__name__)
