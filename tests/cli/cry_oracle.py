"""An independent reader and writer of .cry documents, built only on python3-cryptography,
python3-argon2 and the standard library. The tests check the executable against it."""

import base64
import binascii
import hashlib
import json
import os

import argon2.low_level
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

CHUNK = 1048576
THRESHOLD = 3145728
CIPHERS = {"AES-GCM_AAD_256": AESGCM, "CHACHA20-POLY1305": ChaCha20Poly1305}
PBKDF = {
    "ARGON2id": {"algorithm": "ARGON2id", "memoryCost": 12, "parallelism": 2, "rounds": 32},
    "PBKDF2": {"algorithm": "PBKDF2", "rounds": 1000000},
}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    data = base64.b64decode(text, validate=True)
    if b64(data) != text:
        raise binascii.Error("not canonical")
    return data


def derive(kdf, password, salt):
    if kdf == "ARGON2id":
        return argon2.low_level.hash_secret_raw(
            password, salt, time_cost=32, memory_cost=4096, parallelism=2, hash_len=32,
            type=argon2.low_level.Type.ID, version=19)
    if kdf == "PBKDF2":
        return hashlib.pbkdf2_hmac("sha256", password, salt, 1000000, 32)
    raise ValueError(kdf)


def chunk_nonce(base, index):
    return base[:8] + index.to_bytes(4, "big")


def header_text(members):
    return json.dumps(members, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8")


def encrypt(plaintext, password, cipher="AES-GCM_AAD_256", kdf="ARGON2id", file_name="file"):
    """The bytes of a password-mode document, laid out as the program writes them."""
    salt = os.urandom(16)
    aead = CIPHERS[cipher](derive(kdf, password, salt))
    nonce = os.urandom(12)
    members = {
        "cipherAlgo": cipher, "encryptionMode": "PASSWORD", "fileName": file_name,
        "keyNonce": b64(nonce), "pbkdf": dict(PBKDF[kdf]), "salt": b64(salt), "version": "1.0",
    }
    if len(plaintext) <= THRESHOLD:
        sealed = aead.encrypt(nonce, plaintext, None)
        members.update(content=b64(sealed[:-16]), keyTag=b64(sealed[-16:]), streamingMode=False)
        return header_text(members)
    body, tags = bytearray(), []
    for i in range(0, len(plaintext), CHUNK):
        sealed = aead.encrypt(chunk_nonce(nonce, i // CHUNK), plaintext[i:i + CHUNK], None)
        body += sealed[:-16]
        tags.append(b64(sealed[-16:]))
    members.update(content="", keyTag="", streamingMode=True, chunkSize=CHUNK, chunkTags=tags)
    return header_text(members) + bytes(body)


def split_document(data):
    """(header dict, header length) found the way readers find it: by counting braces."""
    depth, in_string, skip = 0, False, False
    for i, byte in enumerate(data[:204800]):
        if skip:
            skip = False
        elif byte == 0x22:
            in_string = not in_string
        elif byte == 0x5C:
            skip = True
        elif in_string:
            pass
        elif byte == 0x7B:
            depth += 1
        elif byte == 0x7D:
            depth -= 1
            if depth == 0:
                return json.loads(data[:i + 1].decode("utf-8")), i + 1
    return json.loads(data.decode("utf-8")), len(data)


def decrypt(data, password):
    """The plaintext of a password-mode document; raises on any mismatch."""
    header, end = split_document(data)
    key = derive(header["pbkdf"]["algorithm"], password, unb64(header["salt"]))
    aead = CIPHERS[header["cipherAlgo"]](key)
    nonce = unb64(header["keyNonce"])
    if not header.get("streamingMode"):
        assert end == len(data), "bytes after a whole-form header"
        return aead.decrypt(nonce, unb64(header["content"]) + unb64(header["keyTag"]), None)
    body = data[end:]
    size = header["chunkSize"]
    tags = header["chunkTags"]
    assert len(tags) == -(-len(body) // size), "tag count does not match the chunk data"
    out = bytearray()
    for i, tag in enumerate(tags):
        chunk = body[i * size:(i + 1) * size]
        out += aead.decrypt(chunk_nonce(nonce, i), chunk + unb64(tag), None)
    return bytes(out)
