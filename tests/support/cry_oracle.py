#!/usr/bin/python3
"""An independent reader and writer of .cry documents, built only on python3-cryptography,
python3-argon2 and the standard library. The tests check the program against it.

As a module: encrypt(), decrypt(), split_document(), header_text(), b64(), PBKDF.
As a program: cry_oracle.py DOCUMENT PASSWORD OUTPUT
    writes the plaintext of a password-mode document to OUTPUT; exit status 0, or 1 with
    the reason on standard error when the document does not open or breaks a writer rule.
"""

import base64
import binascii
import hashlib
import json
import os
import sys

import argon2.low_level
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

CHUNK = 1048576
THRESHOLD = 3145728
HEADER_SCAN_LIMIT = 204800
CIPHERS = {"AES-GCM_AAD_256": AESGCM, "CHACHA20-POLY1305": ChaCha20Poly1305}
PBKDF = {
    "ARGON2id": {"algorithm": "ARGON2id", "memoryCost": 12, "parallelism": 2, "rounds": 32},
    "PBKDF2": {"algorithm": "PBKDF2", "rounds": 1000000},
}
# RSA-OAEP with SHA-256 and MGF1-SHA-256, empty label: how certificate mode wraps the content key.
OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


class OracleError(Exception):
    """The document does not open, or breaks a rule the writers keep."""


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    """Canonical Base64 only, as the readers decode it."""
    data = base64.b64decode(text, validate=True)
    if b64(data) != text:
        raise binascii.Error("not canonical Base64")
    return data


def derive(kdf, password, salt):
    """The key derivations with their fixed parameters, selected by algorithm name alone."""
    if kdf == "ARGON2id":
        return argon2.low_level.hash_secret_raw(
            password, salt, time_cost=32, memory_cost=4096, parallelism=2, hash_len=32,
            type=argon2.low_level.Type.ID, version=19)
    if kdf == "PBKDF2":
        return hashlib.pbkdf2_hmac("sha256", password, salt, 1000000, 32)
    raise OracleError("unknown key derivation " + repr(kdf))


def chunk_nonce(base, index):
    return base[:8] + index.to_bytes(4, "big")


def header_text(members):
    """The writers' header text: keys sorted, two-space indentation, UTF-8."""
    return json.dumps(members, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8")


def encrypt(plaintext, password=None, cipher="AES-GCM_AAD_256", kdf="ARGON2id", file_name="file", *,
            salt=None, nonce=None, content_key=None, recipient=None, me=None, streamed=None):
    """The bytes of a document laid out as the program writes it.

    Password mode by default; with `recipient` (and optionally `me`), public keys from
    python3-cryptography, certificate mode with `content_key` wrapped for them. `salt`, `nonce`
    and `content_key` default to fresh random bytes. `streamed` forces the form (a streamed
    document of any size; the writers choose it only above THRESHOLD)."""
    nonce = os.urandom(12) if nonce is None else nonce
    members = {"cipherAlgo": cipher, "fileName": file_name, "keyNonce": b64(nonce), "version": "1.0"}
    if recipient is None:
        salt = os.urandom(16) if salt is None else salt
        key = derive(kdf, password, salt)
        members.update(encryptionMode="PASSWORD", pbkdf=dict(PBKDF[kdf]), salt=b64(salt))
    else:
        key = os.urandom(32) if content_key is None else content_key
        wrapped_for_recipient = b64(recipient.encrypt(key, OAEP))
        members.update(encryptionMode="CERTIFICATE",
                       kewc={"me": b64(me.encrypt(key, OAEP)) if me else None, "recipient": wrapped_for_recipient})
    aead = CIPHERS[cipher](key)
    if not (len(plaintext) > THRESHOLD if streamed is None else streamed):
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
    """(header dict, header length), the header found as readers find it: by counting braces
    outside strings within the first HEADER_SCAN_LIMIT bytes, else the whole file."""
    depth, in_string, escaped = 0, False, False
    for i, byte in enumerate(data[:HEADER_SCAN_LIMIT]):
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte == 0x7B:
            depth += 1
        elif byte == 0x7D:
            depth -= 1
            if depth == 0:
                return json.loads(data[:i + 1].decode("utf-8")), i + 1
    return json.loads(data.decode("utf-8")), len(data)


def decrypt(data, password=None, private_key=None, writer_rules=True):
    """The plaintext of a document: password mode with `password`, certificate mode with
    `private_key` (unwrapping `kewc.recipient`). With `writer_rules`, also checks what the
    writers always do: the canonical header text and the form chosen by size."""
    header, end = split_document(data)
    if writer_rules and header_text(header) != data[:end]:
        raise OracleError("header text is not the canonical pretty-printed form")
    if header["encryptionMode"] == "PASSWORD":
        if password is None:
            raise OracleError("password mode needs a password")
        key = derive(header["pbkdf"]["algorithm"], password, unb64(header["salt"]))
    elif header["encryptionMode"] == "CERTIFICATE":
        if private_key is None:
            raise OracleError("certificate mode needs a private key")
        key = private_key.decrypt(unb64(header["kewc"]["recipient"]), OAEP)
    else:
        raise OracleError("unknown mode " + repr(header["encryptionMode"]))
    aead = CIPHERS[header["cipherAlgo"]](key)
    nonce = unb64(header["keyNonce"])
    if not header.get("streamingMode"):
        if end != len(data) or "chunkTags" in header or "chunkSize" in header:
            raise OracleError("whole form with data or chunk members after the header")
        ciphertext = unb64(header["content"])
        if writer_rules and len(ciphertext) > THRESHOLD:
            raise OracleError("whole form above the streaming threshold")
        return aead.decrypt(nonce, ciphertext + unb64(header["keyTag"]), None)
    if header["content"] != "" or header["keyTag"] != "" or header["chunkSize"] != CHUNK:
        raise OracleError("streamed header members")
    body, tags = data[end:], header["chunkTags"]
    if len(tags) != -(-len(body) // CHUNK):
        raise OracleError("tag count does not match the chunk data")
    if writer_rules and len(body) <= THRESHOLD:
        raise OracleError("streamed form at or below the streaming threshold")
    out = bytearray()
    for i, tag in enumerate(tags):
        out += aead.decrypt(chunk_nonce(nonce, i), body[i * CHUNK:(i + 1) * CHUNK] + unb64(tag), None)
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: cry_oracle.py DOCUMENT PASSWORD OUTPUT")
    path, password, out = sys.argv[1], sys.argv[2].encode("utf-8"), sys.argv[3]
    try:
        with open(path, "rb") as f:
            plain = decrypt(f.read(), password)
    except (OracleError, KeyError, TypeError, binascii.Error, ValueError) as e:
        sys.exit(f"{type(e).__name__}: {e}")
    except Exception as e:  # InvalidTag and other library failures
        sys.exit(type(e).__name__)
    with open(out, "wb") as f:
        f.write(plain)


if __name__ == "__main__":
    main()
