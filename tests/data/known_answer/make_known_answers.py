#!/usr/bin/python3
"""Writes the known-answer documents of this folder with the independent oracle
(tests/support/cry_oracle.py). Run by hand only when a case is added: the documents are
frozen data, and the readers must keep opening them as they stand.

    /usr/bin/python3 make_known_answers.py

good_*.cry open to good_*.plain (or to the size and SHA-256 in cases.json for the large
streamed one); fail_*.cry each give the one error named in cases.json. The certificate
cases are wrapped for test_identity.p12 (its password in cases.json), made here once.
"""
import datetime
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import cry_oracle as oracle  # noqa: E402

from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.hazmat.primitives.serialization import pkcs12  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402

PASSWORD = "known answer \u00e4\u00f6 \u2713"
IDENTITY_PASSWORD = "test identity"
AES, CHACHA = "AES-GCM_AAD_256", "CHACHA20-POLY1305"


def fixed(label, size):
    """Reproducible salts, nonces and keys, so that rerunning writes the same password documents."""
    return hashlib.sha256(label.encode()).digest()[:size]


def identity(name):
    """A long-lived test key and self-signed encryption certificate, made once and kept."""
    key_path = os.path.join(HERE, name + ".p12")
    if os.path.exists(key_path):
        key, cert, _ = pkcs12.load_key_and_certificates(open(key_path, "rb").read(), IDENTITY_PASSWORD.encode())
        return key, cert
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Known Answer Recipient"),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Test Data"),
                         x509.NameAttribute(NameOID.COUNTRY_NAME, "FI")])
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(0x4B41)
            .not_valid_before(datetime.datetime(2026, 1, 1))
            .not_valid_after(datetime.datetime(2125, 12, 31))
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=True,
                                         data_encipherment=True, key_agreement=False, key_cert_sign=False,
                                         crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    open(key_path, "wb").write(pkcs12.serialize_key_and_certificates(
        b"test", key, cert, None, serialization.BestAvailableEncryption(IDENTITY_PASSWORD.encode())))
    open(os.path.join(HERE, name + ".pem"), "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    return key, cert


def password_doc(plain, cipher, kdf, name, label, streamed=None, password=PASSWORD):
    return oracle.encrypt(plain, password.encode(), cipher, kdf, name, salt=fixed(label + "salt", 16),
                          nonce=fixed(label + "nonce", 12), streamed=streamed)


def header_and_body(doc):
    header, end = oracle.split_document(doc)
    return header, doc[end:]


def main():
    cases = {}
    key, cert = identity("test_identity")
    other_key, _ = identity("other_identity")
    serial = format(cert.serial_number, "x")
    serial = ("0" if len(serial) % 2 else "") + serial
    cn = cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value

    def good(name, doc, plain, **how):
        open(os.path.join(HERE, name + ".cry"), "wb").write(doc)
        if len(plain) <= 65536:
            open(os.path.join(HERE, name + ".plain"), "wb").write(plain)
            cases[name + ".cry"] = dict(how, plaintext=name + ".plain")
        else:
            cases[name + ".cry"] = dict(how, plaintextSize=len(plain),
                                        plaintextSha256=hashlib.sha256(plain).hexdigest())

    def fail(name, doc, error, **how):
        open(os.path.join(HERE, name + ".cry"), "wb").write(doc)
        cases[name + ".cry"] = dict(how, error=error)

    pw = {"password": PASSWORD}
    cert_how = {"identity": "test_identity.p12", "identityPassword": IDENTITY_PASSWORD,
                "serialNumber": serial, "commonName": cn}
    text = "Known answer: the readers must keep opening this document.\n".encode() * 7

    # Both ciphers, both derivations, the whole form.
    good("good_aes_argon2", password_doc(text, AES, "ARGON2id", "notes.txt", "a"), text, **pw)
    good("good_chacha_pbkdf2", password_doc(text, CHACHA, "PBKDF2", "notes.txt", "b"), text, **pw)
    good("good_aes_pbkdf2_empty", password_doc(b"", AES, "PBKDF2", "empty.bin", "c"), b"", **pw)
    unicode_plain = "r\u00e9sum\u00e9 \u2713 \U0001f511\n".encode()
    good("good_chacha_argon2_unicode_name",
         password_doc(unicode_plain, CHACHA, "ARGON2id", "r\u00e9sum\u00e9 \u2713.txt", "d"), unicode_plain, **pw)

    # Certificate mode: wrapped for the recipient only, and for the sender too.
    good("good_certificate_aes", oracle.encrypt(text, cipher=AES, file_name="c.txt", nonce=fixed("e", 12),
                                                recipient=cert.public_key()), text, **cert_how)
    good("good_certificate_chacha_with_sender",
         oracle.encrypt(text, cipher=CHACHA, file_name="c.txt", nonce=fixed("f", 12),
                        recipient=cert.public_key(), me=other_key.public_key()), text, **cert_how)

    # The array form of all three records, and keys no reader knows (skipped with their values).
    header, _ = header_and_body(password_doc(text, AES, "ARGON2id", "array.txt", "g"))
    pbkdf = header["pbkdf"]
    array_header = [header["version"], header["fileName"], header["cipherAlgo"],
                    [pbkdf["algorithm"], pbkdf["rounds"], pbkdf["memoryCost"], pbkdf["parallelism"]],
                    header["salt"], header["keyNonce"], header["keyTag"], header["content"],
                    header["encryptionMode"], None, False, None, None]
    good("good_array_form", json.dumps(array_header).encode(), text, **pw)
    header, _ = header_and_body(password_doc(text, CHACHA, "PBKDF2", "unknown.txt", "h"))
    header.update({"comment": {"nested": [1, 2.5, None, {"streamingMode": "no"}]}, "zzz": "last", "": True})
    header["pbkdf"]["hint"] = "ignored"
    good("good_unknown_keys", oracle.header_text(header), text, **pw)

    # The streamed form: one small chunk (readers take any number of chunks), and the smallest
    # document the writers stream: 3145729 bytes in four chunks, the last a single byte.
    good("good_streamed_one_chunk", password_doc(text, CHACHA, "ARGON2id", "s.txt", "i", streamed=True), text, **pw)
    big = (b"0123456789abcdef" * (oracle.THRESHOLD // 16)) + b"!"
    good("good_streamed_four_chunks", password_doc(big, AES, "PBKDF2", "big.bin", "j"), big, **pw)

    # Each of these gives one error.
    fail("fail_wrong_password", password_doc(text, AES, "PBKDF2", "w.txt", "k", password="another"),
         "InvalidPassword", **pw)
    doc = bytearray(password_doc(text, CHACHA, "PBKDF2", "t.txt", "l", streamed=True))
    doc[-1] ^= 1
    fail("fail_tampered_chunk", bytes(doc), "InvalidPassword", **pw)
    header, _ = header_and_body(password_doc(text, AES, "PBKDF2", "d.txt", "m"))
    fail("fail_duplicate_key", oracle.header_text(header)[:-2] + b',\n  "version": "1.0"\n}', "JSONDecoding", **pw)
    fail("fail_array_form_12_elements", json.dumps(array_header[:12]).encode(), "JSONDecoding", **pw)
    fail("fail_trailing_comma", oracle.header_text(header)[:-2] + b",\n}", "JSONDecoding", **pw)
    streamed_header, body = header_and_body(password_doc(text, AES, "PBKDF2", "f.txt", "n", streamed=True))
    fail("fail_chunk_size_with_fraction",
         oracle.header_text(streamed_header).replace(b'"chunkSize": 1048576', b'"chunkSize": 1048576.0') + body,
         "JSONDecoding", **pw)
    fail("fail_invalid_utf8_in_header",
         oracle.header_text(header).replace(b'"d.txt"', b'"d\xff.txt"'), "JSONDecoding", **pw)
    missing = dict(streamed_header, chunkTags=streamed_header["chunkTags"] * 2)
    fail("fail_missing_chunk", oracle.header_text(missing) + body, "InvalidEncryptedFileFormat", **pw)
    fail("fail_noncanonical_content",
         oracle.header_text(dict(header, content=header["content"][:-1] + "\n" + header["content"][-1:])),
         "Base64Decoding", **pw)
    fail("fail_wrapped_for_another_key",
         oracle.encrypt(text, cipher=AES, file_name="o.txt", nonce=fixed("o", 12), recipient=other_key.public_key()),
         "CertificateDecryptData", **cert_how)

    with open(os.path.join(HERE, "cases.json"), "w") as f:
        json.dump(cases, f, indent=2, sort_keys=True, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
