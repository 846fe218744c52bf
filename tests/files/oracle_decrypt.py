#!/usr/bin/python3
"""Independent reader of .cry documents in password mode.

usage: oracle_decrypt.py DOCUMENT PASSWORD OUTPUT
Writes the plaintext to OUTPUT; exits 1 with a message when the document does not open.
"""
import base64
import hashlib
import json
import sys

import argon2.low_level
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

CHUNK = 1048576


def header_end(data):
    depth = 0
    in_string = False
    escaped = False
    for i, b in enumerate(data):
        c = chr(b)
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    raise SystemExit("no header end")


def derive(algorithm, password, salt):
    if algorithm == "PBKDF2":
        return hashlib.pbkdf2_hmac("sha256", password, salt, 1000000, 32)
    if algorithm == "ARGON2id":
        return argon2.low_level.hash_secret_raw(password, salt, time_cost=32, memory_cost=4096,
                                                parallelism=2, hash_len=32,
                                                type=argon2.low_level.Type.ID, version=19)
    raise SystemExit("unknown derivation " + algorithm)


def main():
    path, password, out = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
    data = open(path, "rb").read()
    end = header_end(data)
    header_text = data[:end].decode("utf-8")
    doc = json.loads(header_text)
    # The writer's header text is exactly the sorted, two-space form.
    if json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) != header_text:
        raise SystemExit("header text is not the canonical form")
    if doc["encryptionMode"] != "PASSWORD":
        raise SystemExit("not password mode")
    salt = base64.b64decode(doc["salt"], validate=True)
    key = derive(doc["pbkdf"]["algorithm"], password, salt)
    cipher = {"AES-GCM_AAD_256": AESGCM, "CHACHA20-POLY1305": ChaCha20Poly1305}[doc["cipherAlgo"]](key)
    nonce = base64.b64decode(doc["keyNonce"], validate=True)
    if doc["streamingMode"]:
        if doc["content"] != "" or doc["keyTag"] != "" or doc["chunkSize"] != CHUNK:
            raise SystemExit("streamed header members wrong")
        body = data[end:]
        tags = doc["chunkTags"]
        if len(body) > len(tags) * CHUNK or len(body) <= (len(tags) - 1) * CHUNK:
            raise SystemExit("chunk data length does not match the tags")
        with open(out, "wb") as f:
            for i, tag in enumerate(tags):
                chunk = body[i * CHUNK:(i + 1) * CHUNK]
                chunk_nonce = nonce[:8] + i.to_bytes(4, "big")
                f.write(cipher.decrypt(chunk_nonce, chunk + base64.b64decode(tag, validate=True), None))
    else:
        if end != len(data) or "chunkTags" in doc or "chunkSize" in doc:
            raise SystemExit("whole form has data after the header")
        ct = base64.b64decode(doc["content"], validate=True) + base64.b64decode(doc["keyTag"], validate=True)
        with open(out, "wb") as f:
            f.write(cipher.decrypt(nonce, ct, None))


if __name__ == "__main__":
    main()
