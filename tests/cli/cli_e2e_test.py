"""End-to-end tests of the vantorel-vault command line, run through the real executable.

Usage: /usr/bin/python3 cli_e2e_test.py <path to vantorel-vault>
"""

import base64
import fcntl
import hashlib
import json
import os
import pty
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cry_oracle as oracle  # noqa: E402
import memory_scan  # noqa: E402

EXE = None
PW = "correct horse"
MiB = 1048576


def sanitized():
    """True for a sanitizer build of the executable."""
    return b"libasan" in subprocess.run(["ldd", EXE], capture_output=True).stdout


def busy_volume(plain_mib):
    """Bytes that keep a run busy long enough for a poller to catch it mid-write and stop it. The program
    decrypts about 1 GB a second, an ASan build about a sixth of that: a sixth of the volume is as long a window."""
    return (plain_mib // 6 if sanitized() else plain_mib) * MiB


# Extracted copies of ZIP inputs stay in the temporary folder: keep them out of the system's.
SCRATCH = tempfile.mkdtemp(prefix="vv-cli-tmp-")
os.environ["TMPDIR"] = SCRATCH


def run(args, cwd, stdin=b"", timeout=120):
    """Runs the executable without a controlling terminal; returns (status, stdout, stderr)."""
    proc = subprocess.run([EXE] + args, cwd=cwd, input=stdin, capture_output=True, timeout=timeout,
                          start_new_session=True)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    """Every entry below folder, hidden and temporary files included."""
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def write_zip_of_zeros(path, size, opening=b"", deflated=False):
    """A one-entry archive, "doc.cry": `opening`, then zeros up to `size` bytes, which are neither
    held nor written here. Deflated, one fully flushed MiB is repeated (4 GB take 4 MB); stored,
    the zeros are a hole in the file."""
    zeros = bytes(MiB)
    crc = zlib.crc32(opening)
    whole, rest = divmod(size - len(opening), MiB)
    for _ in range(whole):
        crc = zlib.crc32(zeros, crc)
    crc = zlib.crc32(zeros[:rest], crc)
    if deflated:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        head = compressor.compress(opening) + compressor.flush(zlib.Z_FULL_FLUSH)
        unit = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        tail = compressor.compress(zeros[:rest]) + compressor.flush()
        data_size = len(head) + whole * len(unit) + len(tail)
    else:
        data_size = size
    method = 8 if deflated else 0
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, data_size, size, 7, 0) + b"doc.cry"
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, 20, 0, method, 0, 0x21, crc, data_size,
                          size, 7, 0, 0, 0, 0, 0o100644 << 16, 0) + b"doc.cry"
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + data_size, 0)
    with open(path, "wb") as f:
        f.write(local)
        if deflated:
            f.write(head)
            for _ in range(whole):
                f.write(unit)
            f.write(tail)
        else:
            f.write(opening)
            f.seek(size - len(opening), os.SEEK_CUR)
        f.write(central + end)


def written_by_ended_children():
    """Bytes written so far by the child processes this process waited for (and by itself)."""
    with open("/proc/self/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vv-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def vault(self, *args, stdin=b""):
        return run(list(args), self.dir, stdin)

    def assert_fails(self, result, message):
        status, out, err = result
        self.assertEqual((status, err), (1, "Error: " + message + "\n"), out)


class GrammarTest(Workspace):
    def test_command_lines(self):
        # (arguments, status, text that standard output or standard error must hold)
        table = [
            (["--version"], 0, "vantorel-vault 4.0.0\n"),
            (["-V"], 0, "vantorel-vault 4.0.0\n"),
            (["-h"], 0, "Vantorel Radir - Encrypt and decrypt .brenik files (.cry or .zip)"),
            (["--help"], 0, "Formats: .cry (JSON) or .zip (containing .cry file)."),
            (["help"], 0, "Supports modes: Password (PBKDF2/Argon2id)."),
            (["help", "decrypt"], 0, "Output decrypted file (uses original filename from .cry if not specified)"),
            (["encrypt", "--help"], 0, "Key derivation function [default: argon2id]"),
            (["encrypt", "-h"], 0, "Cipher algorithm [default: aes-gcm]"),
            (["info", "-h"], 0, "Encrypted file to analyze (.cry or .zip)"),
            (["-v"], 2, "error: unexpected argument '-v' found"),
            (["--verbose"], 2, "error: unexpected argument '--verbose' found"),
            (["frobnicate"], 2, "error: unrecognized subcommand 'frobnicate'"),
            (["help", "frobnicate"], 2, "error: unrecognized subcommand 'frobnicate'"),
            (["encrypt"], 2, "the following required arguments were not provided:\n  --input <FILE>"),
            (["decrypt", "-p", "x"], 2, "the following required arguments were not provided:\n  --input <FILE>"),
            (["info"], 2, "the following required arguments were not provided:\n  <FILE>"),
            (["info", "-i", "a.cry"], 2, "error: unexpected argument '-i' found"),
            (["info", "--input", "a.cry"], 2, "error: unexpected argument '--input' found"),
            (["info", "a.cry", "b.cry"], 2, "error: unexpected argument 'b.cry' found"),
            (["encrypt", "-i"], 2, "a value is required for '--input <FILE>' but none was supplied"),
            (["encrypt", "-i", "x", "-p", "-f"], 2, "a value is required for '--password <PASSWORD>'"),
            (["encrypt", "-i", "x", "stray"], 2, "error: unexpected argument 'stray' found"),
            (["encrypt", "-i", "x", "--force=yes"], 2, "unexpected value 'yes' for '--force'"),
            (["encrypt", "-i", "a", "-i", "b"], 2, "'--input <FILE>' cannot be used multiple times"),
            (["decrypt", "--algo", "aes", "-i", "x"], 2, "unexpected argument '--algo' found"),
            ([b"encrypt", b"-i", b"caf\xe9.txt"], 2, "invalid UTF-8"),
            ([b"info", b"\xff.cry"], 2, "invalid UTF-8"),
        ]
        for args, status, text in table:
            with self.subTest(args=args):
                argv = [a if isinstance(a, bytes) else a.encode() for a in args]
                proc = subprocess.run([EXE.encode()] + argv, cwd=self.dir, capture_output=True, timeout=30,
                                      start_new_session=True)
                out, err = proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, status, out + err)
                self.assertIn(text, out if status == 0 else err)
                if status == 2:
                    self.assertEqual(out, "")
                    self.assertIn("Usage: vantorel-vault", err)
        self.assertEqual(listing(self.dir), [])

    def test_option_forms(self):
        write(self.path("a.txt"), b"abc")
        for args in (["encrypt", "--input=a.txt", "--password=pw", "-fv"],
                     ["encrypt", "-ia.txt", "-ppw", "-f"],
                     ["encrypt", "-f", "-i", "a.txt", "--password", "pw", "--kdf", "PBKDF2"]):
            with self.subTest(args=args):
                status, out, err = self.vault(*args)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.endswith("Successfully encrypted to: vantorel_a.cry\n"))
        # "--" ends the options: the file name may start with a hyphen.
        write(self.path("-x.cry"), read(self.path("vantorel_a.cry")))
        status, out, err = self.vault("info", "--", "-x.cry")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("File information: -x.cry\n"))


class EncryptTest(Workspace):
    def test_messages_and_order_of_checks(self):
        write(self.path("in.txt"), b"hello")
        write(self.path("vantorel_taken.cry"), b"old")
        write(self.path("taken.txt"), b"data")
        os.mkdir(self.path("folder"))
        table = [
            (["-i", "missing.txt", "--algo", "bad", "-p", PW], "File not found: missing.txt"),
            (["-i", "in.txt", "--algo", "AES256", "--kdf", "bad", "-p", PW],
             "Unsupported algorithm: aes256. Use 'aes-gcm' or 'chacha20'."),
            (["-i", "in.txt", "--kdf", "Scrypt", "-p", PW], "Unsupported KDF: scrypt. Use 'argon2id' or 'pbkdf2'."),
            (["-i", "in.txt", "--algo", "ÄES-GCM", "-p", PW],
             "Unsupported algorithm: äes-gcm. Use 'aes-gcm' or 'chacha20'."),
            (["-i", "in.txt", "--kdf", "ARGON2İD", "-p", PW],
             "Unsupported KDF: argon2i̇d. Use 'argon2id' or 'pbkdf2'."),
            (["-i", "taken.txt", "-p", PW],
             "Output file 'vantorel_taken.cry' already exists. Use --force to overwrite."),
            (["-i", "in.txt", "-o", "in.txt"], "Output file 'in.txt' already exists. Use --force to overwrite."),
            (["-i", "in.txt", "-p", ""], "Password cannot be empty."),
            (["-i", "folder", "-p", PW], "Failed to read input file"),
        ]
        for args, message in table:
            with self.subTest(args=args):
                self.assert_fails(self.vault("encrypt", *args), message)
        self.assertEqual(read(self.path("vantorel_taken.cry")), b"old")
        self.assertEqual(listing(self.dir), ["folder", "in.txt", "taken.txt", "vantorel_taken.cry"])

    def test_default_output_names(self):
        for name, expected in [("docs/report.tar.gz", "docs/vantorel_report.tar.cry"),
                               (".profile", "vantorel_.profile.cry"),
                               ("notes", "vantorel_notes.cry"),
                               ("trail.", "vantorel_trail.cry"),
                               ("docs/./inner/", None)]:
            with self.subTest(name=name):
                if expected is None:
                    continue
                write(self.path(name), b"x")
                status, out, err = self.vault("encrypt", "-i", name, "-p", PW, "--kdf", "pbkdf2")
                self.assertEqual((status, out, err), (0, f"Successfully encrypted to: {expected}\n", ""))
                self.assertEqual(oracle.split_document(read(self.path(expected)))[0]["fileName"],
                                 os.path.basename(name))

    def test_verbose_lines_and_header_layout(self):
        write(self.path("big.bin"), os.urandom(3 * MiB + 1))
        status, out, err = self.vault("encrypt", "-i", "big.bin", "-p", PW, "--algo", "ChaCha20",
                                      "--kdf", "Argon2", "-v")
        self.assertEqual(err, "")
        self.assertEqual(out.splitlines(), [
            "Reading file: big.bin", f"  File size: {3 * MiB + 1} bytes",
            "Deriving encryption key with ARGON2id...", "Encrypting with CHACHA20-POLY1305...",
            "  Mode: Streaming (file > 3MB)", "  Chunks: 4", "  Algorithm: CHACHA20-POLY1305", "  KDF: ARGON2id",
            "Successfully encrypted to: vantorel_big.cry"])
        data = read(self.path("vantorel_big.cry"))
        header, end = oracle.split_document(data)
        self.assertEqual(data[:end], oracle.header_text(header))
        self.assertEqual(sorted(header), ["chunkSize", "chunkTags", "cipherAlgo", "content", "encryptionMode",
                                          "fileName", "keyNonce", "keyTag", "pbkdf", "salt", "streamingMode",
                                          "version"])
        self.assertEqual((header["chunkSize"], len(header["chunkTags"]), header["content"], header["keyTag"]),
                         (MiB, 4, "", ""))
        self.assertEqual(len(data) - end, 3 * MiB + 1)

    def test_boundary_sizes_and_forms(self):
        for size, streamed in [(0, False), (3 * MiB, False), (3 * MiB + 1, True)]:
            with self.subTest(size=size):
                plain = os.urandom(size)
                write(self.path("p.bin"), plain)
                status, out, err = self.vault("encrypt", "-i", "p.bin", "-p", PW, "-f", "--kdf", "pbkdf2")
                self.assertEqual((status, out, err), (0, "Successfully encrypted to: vantorel_p.cry\n", ""))
                data = read(self.path("vantorel_p.cry"))
                header, end = oracle.split_document(data)
                self.assertEqual(header["streamingMode"], streamed)
                self.assertEqual(len(header), 12 if streamed else 10)
                self.assertEqual(data[:end], oracle.header_text(header))
                if not streamed:
                    self.assertEqual(end, len(data))
                self.assertEqual(oracle.decrypt(data, PW.encode()), plain)

    def test_piped_input_is_measured_before_sealing(self):
        # A pipe has no size until read: the size line and the form must still follow its content.
        for size, mode, chunks in [(5, "  Mode: Standard", []), (3 * MiB + 1, "  Mode: Streaming (file > 3MB)",
                                                                  ["  Chunks: 4"])]:
            with self.subTest(size=size):
                plain = os.urandom(size)
                status, out, err = self.vault("encrypt", "-i", "/dev/stdin", "-o", "piped.cry", "-p", PW, "-f",
                                              "--kdf", "pbkdf2", "-v", stdin=plain)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines(), [
                    "Reading file: /dev/stdin", f"  File size: {size} bytes", "Deriving encryption key with PBKDF2...",
                    "Encrypting with AES-GCM_AAD_256...", mode] + chunks + [
                    "  Algorithm: AES-GCM_AAD_256", "  KDF: PBKDF2", "Successfully encrypted to: piped.cry"])
                self.assertEqual(oracle.decrypt(read(self.path("piped.cry")), PW.encode()), plain)

    def test_force_replaces_only_when_complete(self):
        write(self.path("in.txt"), b"new content")
        write(self.path("out.cry"), b"precious")
        status, _, _ = self.vault("encrypt", "-i", "in.txt", "-o", "out.cry", "-p", PW, "--force")
        self.assertEqual(status, 0)
        self.assertEqual(oracle.decrypt(read(self.path("out.cry")), PW.encode()), b"new content")
        # The input named as its own output is encrypted in place under --force.
        status, _, _ = self.vault("encrypt", "-i", "in.txt", "-o", "in.txt", "-p", PW, "-f")
        self.assertEqual(status, 0)
        self.assertEqual(oracle.decrypt(read(self.path("in.txt")), PW.encode()), b"new content")
        self.assertEqual(listing(self.dir), ["in.txt", "out.cry"])


class DecryptTest(Workspace):
    def encrypted(self, plain, name="doc.cry", **kwargs):
        write(self.path(name), oracle.encrypt(plain, PW.encode(), **kwargs))
        return name

    def test_verbose_lines(self):
        self.encrypted(b"hello", file_name="docs/report.pdf")
        status, out, err = self.vault("decrypt", "-i", "doc.cry", "-p", PW, "-v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "Reading file: doc.cry", "  Version: 1.0", "  Algorithm: AES-GCM_AAD_256", "  Mode: PASSWORD",
            "  Output: report.pdf", "Deriving encryption key...", "  KDF: ARGON2id", "Decrypting...",
            "  Encrypted size: 5 bytes", "  Mode: Standard", "  Algorithm: AES-GCM_AAD_256",
            "  Decrypted size: 5 bytes", "Successfully decrypted to: report.pdf"])
        self.assertEqual(read(self.path("report.pdf")), b"hello")
        self.encrypted(bytes(5 * MiB), name="big.cry", cipher="CHACHA20-POLY1305", kdf="PBKDF2",
                       file_name="big.bin")
        status, out, err = self.vault("decrypt", "-i", "big.cry", "-p", PW, "-v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[5:], [
            "Deriving encryption key...", "  KDF: PBKDF2", "Decrypting...", f"  Encrypted size: {5 * MiB} bytes",
            "  Mode: Streaming (file > 3MB)", "  Algorithm: CHACHA20-POLY1305",
            f"  Decrypted size: {5 * MiB} bytes", "Successfully decrypted to: big.bin"])

    def test_messages(self):
        self.encrypted(b"hello", file_name="hello.txt")
        doc = json.loads(read(self.path("doc.cry")))
        write(self.path("exists.txt"), b"keep")

        def variant(name, **changes):
            header = dict(doc, **changes)
            for key in [k for k, v in changes.items() if v is None]:
                del header[key]
            write(self.path(name), oracle.header_text(header))
            return name

        table = [
            (["-i", "nothing.cry"], "File not found: nothing.cry"),
            (["-i", "exists.txt"], "Invalid file format. Expected .cry or .zip file, got .txt"),
            (["-i", variant("noext", fileName="x")], "Invalid file format. Expected .cry or .zip file, got ."),
            (["-i", variant(".cry", fileName="x")], "Invalid file format. Expected .cry or .zip file, got ."),
            (["-i", variant("cert.cry", encryptionMode="certificate")],
             "Certificate mode is not supported in CLI. Use the GUI application."),
            (["-i", variant("lig.cry", encryptionMode="certiﬁcate")],
             "Certificate mode is not supported in CLI. Use the GUI application."),
            (["-i", "doc.cry", "-o", "exists.txt"],
             "Output file 'exists.txt' already exists. Use --force to overwrite."),
            (["-i", variant("nosalt.cry", salt=None, fileName="a")], "Missing salt in .cry file"),
            (["-i", variant("badsalt.cry", salt="abc", fileName="a")], "Invalid salt (Base64)"),
            (["-i", variant("shortsalt.cry", salt="AAAA", fileName="a")], "Argon2id error: KeyDerivation"),
            (["-i", variant("nokdf.cry", pbkdf=None, fileName="a")], "Missing PBKDF config in .cry file"),
            (["-i", variant("kdf.cry", pbkdf={"algorithm": "argon2id", "rounds": 1}, fileName="a")],
             "Unsupported KDF: argon2id"),
            (["-i", variant("content.cry", content="***", fileName="a")],
             "Failed to decode encrypted content (Base64)"),
            (["-i", variant("algo.cry", cipherAlgo="AES", fileName="a")], "Unsupported algorithm: AES"),
            (["-i", "doc.cry", "-o", "wrong.txt", "-p", "wrong"], "AES-GCM decryption error: InvalidPassword"),
            (["-i", variant("tag.cry", keyTag="AAAA", fileName="a")], "AES-GCM decryption error: Base64Decoding"),
            (["-i", variant("s1.cry", streamingMode=True, chunkSize=None, chunkTags=[], fileName="a")],
             "Missing chunk_size for streaming mode"),
            (["-i", variant("s2.cry", streamingMode=True, chunkSize=MiB, fileName="a")],
             "Missing chunk_tags for streaming mode"),
            (["-i", variant("s3.cry", streamingMode=True, chunkSize=0, chunkTags=[], fileName="a")],
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            (["-i", variant("s4.cry", streamingMode=True, chunkSize=MiB, chunkTags=["A" * 22 + "=="],
                            fileName="a")],
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            # No chunk at all: no tag would be checked, so any password would "succeed".
            (["-i", variant("s5.cry", streamingMode=True, chunkSize=MiB, chunkTags=[], fileName="a"), "-p", "wrong"],
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
        ]
        before = listing(self.dir)
        for args, message in table:
            with self.subTest(args=args):
                if "-p" not in args:
                    args = args + ["-p", PW]
                self.assert_fails(self.vault("decrypt", *args), message)
        self.assertEqual(listing(self.dir), before)

    def test_stored_names_that_cannot_be_used(self):
        for stored in ["", ".", "..", "dir/..", "dir/", "a\u0000b", "a\nb", "x\u001b[31m.txt", "a\u007fb",
                       "a\u0085b", "txt.\u202eexe", "\u2066b"]:
            with self.subTest(stored=stored):
                self.encrypted(b"x", file_name=stored)
                status, out, err = self.vault("decrypt", "-i", "doc.cry", "-p", PW)
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith("Error: The stored file name"), err)
                self.assertIn("--output", err)
                self.assertFalse(any(c in err for c in "\u0000\u001b\u007f\u0085\u202e\u2066"), ascii(err))
                # -o gives the way out.
                status, out, err = self.vault("decrypt", "-i", "doc.cry", "-p", PW, "-o", "chosen.bin", "-f")
                self.assertEqual((status, out), (0, "Successfully decrypted to: chosen.bin\n"), err)
        self.assertEqual(listing(self.dir), ["chosen.bin", "doc.cry"])

    def test_stored_name_stays_in_the_working_folder(self):
        self.encrypted(b"payload", file_name="../../etc/escape.txt")
        os.mkdir(self.path("work"))
        status, out, _ = run(["decrypt", "-i", "../doc.cry", "-p", PW], self.path("work"))
        self.assertEqual((status, out), (0, "Successfully decrypted to: escape.txt\n"))
        self.assertEqual(read(self.path("work/escape.txt")), b"payload")
        self.assertEqual(listing(self.dir), ["doc.cry", "work", "work/escape.txt"])

    def test_force_keeps_the_old_file_until_the_new_one_is_good(self):
        self.encrypted(os.urandom(4 * MiB), file_name="out.bin")
        write(self.path("out.bin"), b"precious")
        self.assert_fails(self.vault("decrypt", "-i", "doc.cry", "-p", "wrong", "-f"),
                          "AES-GCM decryption error: InvalidPassword")
        self.assertEqual(read(self.path("out.bin")), b"precious")
        self.assertEqual(listing(self.dir), ["doc.cry", "out.bin"])

    def test_force_keeps_the_permissions_of_the_replaced_file(self):
        self.encrypted(b"secret", file_name="out.bin")
        write(self.path("plain.txt"), b"plain")
        for mode in (0o600, 0o640):
            for args, target in [(["decrypt", "-i", "doc.cry"], "out.bin"),
                                 (["encrypt", "-i", "plain.txt", "-o", "new.cry", "--kdf", "pbkdf2"], "new.cry")]:
                with self.subTest(mode=oct(mode), command=args[0]):
                    write(self.path(target), b"old")
                    os.chmod(self.path(target), mode)
                    status, _, err = self.vault(*args, "-p", PW, "-f")
                    self.assertEqual(status, 0, err)
                    self.assertNotEqual(read(self.path(target)), b"old")
                    self.assertEqual(os.stat(self.path(target)).st_mode & 0o777, mode)


class InteropTest(Workspace):
    """Documents cross between the executable and the independent implementation."""

    CASES = [(c, k, n) for c in ("aes-gcm", "chacha20") for k in ("argon2id", "pbkdf2")
             for n in (1000, 5 * MiB + 123)]
    NAMES = {"aes-gcm": "AES-GCM_AAD_256", "chacha20": "CHACHA20-POLY1305",
             "argon2id": "ARGON2id", "pbkdf2": "PBKDF2"}

    def test_executable_to_oracle(self):
        for algo, kdf, size in self.CASES:
            with self.subTest(algo=algo, kdf=kdf, size=size):
                plain = os.urandom(size)
                write(self.path("plain.dat"), plain)
                status, _, err = self.vault("encrypt", "-i", "plain.dat", "-p", PW, "--algo", algo,
                                            "--kdf", kdf, "-f")
                self.assertEqual(status, 0, err)
                data = read(self.path("vantorel_plain.cry"))
                header, _ = oracle.split_document(data)
                self.assertEqual((header["cipherAlgo"], header["pbkdf"]["algorithm"]),
                                 (self.NAMES[algo], self.NAMES[kdf]))
                self.assertEqual(header["pbkdf"], oracle.PBKDF[self.NAMES[kdf]])
                self.assertEqual(oracle.decrypt(data, PW.encode()), plain)

    def test_oracle_to_executable_plain_and_zipped(self):
        password = "pässwörd ✓"
        for algo, kdf, size in self.CASES:
            with self.subTest(algo=algo, kdf=kdf, size=size):
                plain = os.urandom(size)
                doc = oracle.encrypt(plain, password.encode(), self.NAMES[algo], self.NAMES[kdf], "out.bin")
                write(self.path("in/doc.CRY"), doc)
                subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate", self.path("seven.zip"),
                                self.path("in/doc.CRY")], check=True, capture_output=True)
                subprocess.run(["zip", "-q", "-j", self.path("info.zip"), self.path("in/doc.CRY")],
                               check=True, cwd=self.dir)
                for source in ("in/doc.CRY", "seven.zip", "info.zip"):
                    status, out, err = self.vault("decrypt", "-i", source, "-p", password, "-f")
                    self.assertEqual((status, out, err), (0, "Successfully decrypted to: out.bin\n", ""), source)
                    self.assertEqual(read(self.path("out.bin")), plain, source)
                os.remove(self.path("seven.zip"))
                os.remove(self.path("info.zip"))

    def test_zip_input_lines_and_refusals(self):
        write(self.path("doc.cry"), oracle.encrypt(b"zipped", PW.encode(), file_name="z.txt"))
        subprocess.run(["zip", "-q", "a.zip", "doc.cry"], check=True, cwd=self.dir)
        status, out, err = self.vault("decrypt", "-i", "a.zip", "-p", PW, "-v")
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[:2], ["Detected ZIP archive, validating...", "Extracting .cry file from ZIP..."])
        self.assertTrue(lines[2].startswith("Extracted to: ") and lines[2].endswith("/doc.cry"))
        self.assertEqual(lines[3], "Reading file: " + lines[2][len("Extracted to: "):])
        self.assertEqual(read(self.path("z.txt")), b"zipped")
        status, out, _ = self.vault("info", "a.zip", "-v")
        lines = out.splitlines()
        self.assertEqual(status, 0)
        self.assertEqual(lines[:2], ["Detected ZIP archive, validating...", "Extracting .cry file from ZIP..."])
        self.assertTrue(lines[2].startswith("Extracted to: ") and lines[2].endswith("/doc.cry"))
        self.assertEqual(lines[3:6], ["", "File information: a.zip", ""])

        # An entry's name is the archive maker's text: its controls reach the terminal escaped.
        with zipfile.ZipFile(self.path("escape.zip"), "w") as z:
            z.writestr("x\x1b]0;owned\x07\x1b[2J.cry", read(self.path("doc.cry")))
        shown = f"Extracted to: {SCRATCH}/x\\x1b]0;owned\\x07\\x1b[2J.cry"
        for args in (["decrypt", "-i", "escape.zip", "-p", PW, "-v", "-f"], ["info", "escape.zip", "-v"]):
            with self.subTest(args=args):
                status, out, err = self.vault(*args)
                self.assertEqual((status, err), (0, ""))
                self.assertNotIn("\x1b", out)
                self.assertEqual(out.splitlines()[2], shown)

        write(self.path("fake.zip"), b"not a zip at all")
        write(self.path("tiny.zip"), b"PK")
        subprocess.run(["zip", "-q", "none.zip", "z.txt"], check=True, cwd=self.dir)
        for name, message in [("fake.zip", "Invalid ZIP file (magic bytes check failed)"),
                              ("tiny.zip", "Failed to validate ZIP file"),
                              ("none.zip", "Failed to extract .cry from ZIP")]:
            with self.subTest(name=name):
                self.assert_fails(self.vault("decrypt", "-i", name, "-p", PW), message)
                self.assert_fails(self.vault("info", name), message)


class InfoTest(Workspace):
    def test_report(self):
        header = {"cipherAlgo": "AES-GCM_AAD_256", "content": oracle.b64(bytes(1536)),
                  "encryptionMode": "PASSWORD", "fileName": "docs/r.pdf", "keyNonce": "AAAAAAAAAAAAAAAA",
                  "keyTag": "short", "pbkdf": oracle.PBKDF["ARGON2id"], "salt": "S" * 22 + "==",
                  "streamingMode": False, "version": "1.0"}
        write(self.path("a.cry"), oracle.header_text(header))
        status, out, err = self.vault("info", "a.cry", "-v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "\n".join([
            "File information: a.cry", "",
            "  Version:        1.0",
            "  Algorithm:      AES-GCM_AAD_256",
            "  Mode:           PASSWORD",
            "  KDF:            ARGON2id",
            "  Size:           1536 bytes (1.50 KB)",
            "  Streaming:      No (file < 3MB)", "",
            "  Technical details:",
            "    Salt (Base64):   SSSSSSSSSSSSSSSSSSSS...",
            "    Nonce (Base64):  AAAAAAAAAAAAAAAA...",
            "    Tag (Base64):    short...",
            "    KDF rounds:      32",
            "    Memory cost:     12 KB",
            "    Parallelism:     2",
            "    Original file:   docs/r.pdf", ""]))

    def test_header_texts_reach_the_terminal_escaped(self):
        header = {"cipherAlgo": "AES\u001b[2J", "content": "", "encryptionMode": "PASS\u009bWORD",
                  "fileName": "evil\u202eexe.txt\n", "keyNonce": "A\u0007", "keyTag": "", "kewc": None,
                  "pbkdf": {"algorithm": "K\u007fDF\u200e", "rounds": 1}, "salt": "\u2069", "version": "1\r"}
        write(self.path("e.cry"), oracle.header_text(header))
        status, out, err = self.vault("info", "e.cry", "-v")
        self.assertEqual((status, err), (0, ""))
        for shown in ["Version:        1\\x0d", "Algorithm:      AES\\x1b[2J", "Mode:           PASS\\u009bWORD",
                      "KDF:            K\\x7fDF\\u200e", "Salt (Base64):   \\u2069...",
                      "Nonce (Base64):  A\\x07...", "Original file:   evil\\u202eexe.txt\\x0a"]:
            self.assertIn(shown, out)
        self.assertFalse(any(c in out for c in "\u001b\u009b\u007f\u200e\u2069\u0007\u202e\r"), ascii(out))
        write(self.path("e.cry"), oracle.header_text(dict(header, salt="A" * 22 + "==")))
        self.assert_fails(self.vault("decrypt", "-i", "e.cry", "-p", PW, "-o", "out.bin"),
                          "Unsupported KDF: K\\x7fDF\\u200e")

    def test_size_and_streaming_lines(self):
        cases = [
            ({"content": oracle.b64(bytes(128))}, ["  Size:           128 bytes (0.12 KB)",
                                                   "  Streaming:      No (file < 3MB)"]),
            ({"content": ""}, ["  Size:           0 bytes (0.00 KB)", "  Streaming:      No (file < 3MB)"]),
            ({"content": "", "streamingMode": True},
             ["  Size:           0 bytes (0.00 KB)", "  Streaming:      Yes (0 chunks of 0 bytes)"]),
            ({"content": "", "streamingMode": True, "chunkSize": MiB, "chunkTags": ["a"] * 5},
             ["  Size:           0 bytes (0.00 KB)", "  Streaming:      Yes (5 chunks of 1048576 bytes)"]),
            ({"content": "not base64!"}, []),
        ]
        for members, lines in cases:
            with self.subTest(members=members):
                header = dict({"version": "1.0", "cipherAlgo": "X", "encryptionMode": "PASSWORD"}, **members)
                write(self.path("c.cry"), oracle.header_text(header))
                status, out, _ = self.vault("info", "c.cry")
                self.assertEqual(status, 0)
                self.assertEqual(out.splitlines(), ["File information: c.cry", "", "  Version:        1.0",
                                                    "  Algorithm:      X", "  Mode:           PASSWORD"] + lines)

    def test_certificate_and_pbkdf2_documents(self):
        header = {"cipherAlgo": "CHACHA20-POLY1305", "content": "", "encryptionMode": "CERTIFICATE",
                  "fileName": "f", "keyNonce": "n", "keyTag": "t", "kewc": {"me": None, "recipient": "R" * 40},
                  "streamingMode": False, "version": "1.0"}
        write(self.path("cert.cry"), oracle.header_text(header))
        _, out, _ = self.vault("info", "cert.cry", "-v")
        self.assertIn("    Certificate:     " + "R" * 40 + "\n", out)
        for absent in ("Salt", "KDF", "Memory", "Parallelism"):
            self.assertNotIn(absent, out)
        write(self.path("p.cry"), oracle.encrypt(b"x", b"pw", kdf="PBKDF2"))
        _, out, _ = self.vault("info", "p.cry", "-v")
        self.assertIn("    KDF rounds:      1000000\n", out)
        self.assertNotIn("Memory cost", out)

    def test_failures(self):
        write(self.path("bad.cry"), b"{\"version\": 1}")
        self.assert_fails(self.vault("info", "bad.cry"), "Failed to read .cry file")
        self.assert_fails(self.vault("info", "nope.cry"), "File not found: nope.cry")
        write(self.path("x.pdf"), b"")
        self.assert_fails(self.vault("info", "x.pdf"), "Invalid file format. Expected .cry or .zip file, got .pdf")


class BadInputTest(Workspace):
    """Each damaged input gives its message and status 1, and leaves no file behind."""

    def test_damaged_inputs_leave_nothing(self):
        plain = os.urandom(5 * MiB)
        good = oracle.encrypt(plain, PW.encode(), file_name="result.bin")
        header, end = oracle.split_document(good)
        damaged_chunk = bytearray(good)
        damaged_chunk[end + 4 * MiB + 7] ^= 1
        cases = [
            ("header.cry", good.replace(b'":', b'"#', 1), "Failed to read .cry file"),
            ("short.cry", good[:-1000], "AES-GCM decryption error: InvalidPassword"),
            ("truncated.cry", good[:-(MiB + 1000)], "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            ("longer.cry", good + b"\0", "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            ("chunk.cry", bytes(damaged_chunk), "AES-GCM decryption error: InvalidPassword"),
            ("good.cry", good, None),
        ]
        for name, data, message in cases:
            with self.subTest(name=name):
                write(self.path(name), data)
                before = listing(self.dir)
                result = self.vault("decrypt", "-i", name, "-p", PW if message else "wrong")
                self.assert_fails(result, message or "AES-GCM decryption error: InvalidPassword")
                self.assertEqual(listing(self.dir), before)
        os.mkdir(self.path("dir.cry"))
        self.assert_fails(self.vault("decrypt", "-i", "dir.cry", "-p", PW), "Failed to read .cry file")

    def program_for_another_user(self):
        """A copy of the program and its core library that any user can run, wherever the build tree lies."""
        root = tempfile.mkdtemp(prefix="vv-cli-program-")
        self.addCleanup(shutil.rmtree, root, True)
        core = os.path.join(os.path.dirname(os.path.realpath(EXE)), "..", "lib", "vantorel-radir", "libbrenik-core.so")
        for folder, source in (("bin", EXE), ("lib/vantorel-radir", core)):
            os.makedirs(os.path.join(root, folder))
            shutil.copy2(source, os.path.join(root, folder))
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        return os.path.join(root, "bin", os.path.basename(EXE))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to drop to another user")
    def test_unwritable_output_folder(self):
        program = self.program_for_another_user()
        os.chmod(self.dir, 0o755)
        write(self.path("locked/in.txt"), b"data")
        write(self.path("locked/doc.cry"), oracle.encrypt(b"x" * (4 * MiB), PW.encode(), file_name="o.bin"))
        for name in ("locked", "locked/in.txt", "locked/doc.cry"):
            os.chmod(self.path(name), 0o755 if name == "locked" else 0o644)
        before = listing(self.dir)
        cases = [(["encrypt", "-i", "in.txt", "-p", PW], "Failed to write output file"),
                 (["decrypt", "-i", "doc.cry", "-p", PW, "-o", "o.bin"], "Failed to write file: o.bin")]
        for args, message in cases:
            with self.subTest(args=args):
                proc = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program] + args,
                                      cwd=self.path("locked"), capture_output=True, timeout=60,
                                      start_new_session=True)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (1, f"Error: {message}\n"))
        self.assertEqual(listing(self.dir), before)

    def make_folder_for_a_private_tmpfs(self, name):
        """Makes the folder; skips the test where this machine allows no private tmpfs there. Found
        out first, without the program, so that whatever the program does afterwards (a crash
        included) is judged."""
        os.mkdir(self.path(name))
        probe = subprocess.run(["unshare", "--mount", "sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$1\"", "sh",
                                self.path(name)], capture_output=True, timeout=60)
        if probe.returncode != 0:
            self.skipTest("no private mount here: " + probe.stderr.decode(errors="replace"))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a private mount")
    def test_full_disk_leaves_nothing(self):
        write(self.path("src/big.bin"), os.urandom(6 * MiB))
        self.make_folder_for_a_private_tmpfs("small")
        script = ("mount -t tmpfs -o size=2m tmpfs \"$1\" || exit 99; cd \"$1\" && "
                  "\"$2\" encrypt -i \"$3\" -o out.cry -p pw; s=$?; ls -A; exit $s")
        proc = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", self.path("small"), EXE,
                               self.path("src/big.bin")], capture_output=True, timeout=60, start_new_session=True)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stdout, b"")  # ls -A found nothing left in the full folder
        self.assertTrue(proc.stderr.startswith(b"Error: Failed to write encrypted content"), proc.stderr)

    def test_archives_holding_no_document_are_refused_before_writing(self):
        # About 4 GB of zeros in 4 MB of Deflate, and Base64 text (which compresses no further
        # than a document does) named .cry. Neither can be a document: each is refused having
        # written nothing, where a copy that went ahead would stop only at the file-size limit.
        write_zip_of_zeros(self.path("zeros.zip"), 4294967294, deflated=True)
        with zipfile.ZipFile(self.path("text.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("notes.cry", base64.encodebytes(os.urandom(3 * MiB)))

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (16 * MiB, 16 * MiB))

        for name in ("zeros.zip", "text.zip"):
            for args in (["info", name], ["decrypt", "-i", name, "-p", PW]):
                with self.subTest(args=args):
                    before = written_by_ended_children()
                    proc = subprocess.run([EXE] + args, cwd=self.dir, capture_output=True, timeout=120,
                                          start_new_session=True, preexec_fn=limit_file_size)
                    written = written_by_ended_children() - before
                    self.assertEqual((proc.returncode, proc.stderr), (1, b"Error: Failed to extract .cry from ZIP\n"))
                    self.assertLess(written, 64 * 1024)
                    self.assertEqual(os.listdir(SCRATCH), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a private mount")
    def test_a_full_temporary_folder_is_named(self):
        # A sound archive whose document does not fit the temporary folder (a 1 MiB tmpfs).
        with zipfile.ZipFile(self.path("doc.zip"), "w", zipfile.ZIP_STORED) as z:
            z.writestr("doc.cry", oracle.encrypt(os.urandom(3 * MiB), PW.encode(), kdf="PBKDF2"))
        self.make_folder_for_a_private_tmpfs("small")
        for args in (["info", "doc.zip"], ["decrypt", "-i", "doc.zip", "-p", PW]):
            with self.subTest(args=args):
                script = 'mount -t tmpfs -o size=1m tmpfs "$1" || exit 99; export TMPDIR="$1"; cd "$2"; shift 2; exec "$@"'
                proc = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", self.path("small"), self.dir,
                                       EXE] + args, capture_output=True, timeout=60, start_new_session=True)
                self.assertEqual((proc.returncode, proc.stderr.decode()),
                                 (1, "Error: Failed to extract .cry from ZIP: "
                                     "I/O error: No space left on device (os error 28)\n"))
        self.assertEqual(listing(self.dir), ["doc.zip", "small"])

    def test_file_size_limit_is_a_write_error(self):
        # Under `ulimit -f` a write past the limit must fail like a full disk (an error line, nothing
        # left), not end the process by SIGXFSZ before anything can be cleaned up.
        write(self.path("big.bin"), os.urandom(5 * MiB))
        write(self.path("doc.cry"), oracle.encrypt(os.urandom(5 * MiB), PW.encode(), file_name="out.bin"))
        before = listing(self.dir)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (MiB, MiB))

        cases = [(["encrypt", "-i", "big.bin", "-o", "out.cry", "-p", PW], "Error: Failed to write encrypted content"),
                 (["decrypt", "-i", "doc.cry", "-p", PW], "Error: Failed to write file: out.bin")]
        for args, message in cases:
            with self.subTest(args=args):
                proc = subprocess.run([EXE] + args, cwd=self.dir, capture_output=True, timeout=60,
                                      start_new_session=True, preexec_fn=limit_file_size)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (1, message + "\n"))
                self.assertEqual(listing(self.dir), before)

def unnamed_output_size(pid, folder):
    """Size of the unnamed file (O_TMPFILE) the process is writing in folder, or None."""
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except OSError:
        return None
    for fd in names:
        try:
            target = os.readlink(os.path.join(fds, fd))
            if target.startswith(folder + "/") and target.endswith(" (deleted)"):
                return os.stat(os.path.join(fds, fd)).st_size
        except OSError:
            continue
    return None


class OutputsTest(Workspace):
    """How outputs meet what is already there, and what a run leaves behind whatever happens."""

    def setUp(self):
        super().setUp()
        self.tmp = self.path("tmp")
        os.mkdir(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def start(self, *args):
        return subprocess.Popen([EXE] + list(args), cwd=self.dir, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)

    def vault(self, *args, stdin=b""):
        proc = subprocess.run([EXE] + list(args), cwd=self.dir, env=self.env, input=stdin, capture_output=True,
                              timeout=120, start_new_session=True)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def make_kind(self, kind):
        """Puts a `kind` at out; returns False when this machine cannot make it."""
        out = self.path("out")
        if kind == "regular":
            write(out, b"old")
        elif kind == "link":
            write(self.path("pointee"), b"old")
            os.symlink("pointee", out)
        elif kind == "dangling link":
            os.symlink("pointee", out)
        elif kind == "fifo with a reader":
            os.mkfifo(out)
        elif kind == "character device":
            # A private null device: the real /dev nodes are never an output of a test.
            try:
                os.mknod(out, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError:
                return False
        elif kind == "folder":
            os.mkdir(out)
        return True

    def test_each_kind_of_existing_output(self):
        write(self.path("plain.txt"), b"the plaintext")
        write(self.path("doc.cry"), oracle.encrypt(b"the plaintext", PW.encode(), kdf="PBKDF2", file_name="x"))
        kinds = ["absent", "regular", "link", "dangling link", "fifo with a reader", "character device", "folder"]
        commands = {"encrypt": (["encrypt", "-i", "plain.txt", "--kdf", "pbkdf2"], "Failed to write output file"),
                    "decrypt": (["decrypt", "-i", "doc.cry"], "Failed to write file: out")}
        exists = "Output file 'out' already exists. Use --force to overwrite."
        for kind in kinds:
            for name, (args, write_failure) in commands.items():
                for force in (False, True):
                    with self.subTest(kind=kind, command=name, force=force):
                        for leftover in ("out", "pointee"):
                            if os.path.isdir(self.path(leftover)) and not os.path.islink(self.path(leftover)):
                                os.rmdir(self.path(leftover))
                            elif os.path.lexists(self.path(leftover)):
                                os.unlink(self.path(leftover))
                        if not self.make_kind(kind):
                            self.skipTest("mknod needs CAP_MKNOD")
                        reader = None
                        if kind == "fifo with a reader" and force:
                            reader = subprocess.Popen(["cat", "out"], cwd=self.dir, stdout=subprocess.PIPE)
                        status, out, err = self.vault(*args, "-o", "out", "-p", PW, *(["-f"] if force else []))
                        received = reader.communicate(timeout=30)[0] if reader else None

                        if kind == "absent" or (force and kind != "folder"):
                            self.assertEqual((status, err), (0, ""))
                        elif kind == "folder":
                            self.assertEqual((status, err), (1, f"Error: {write_failure}\n" if force
                                                             else f"Error: {exists}\n"))
                        else:
                            self.assertEqual((status, err), (1, f"Error: {exists}\n"))

                        def written(data):
                            return data == b"the plaintext" if name == "decrypt" else \
                                oracle.decrypt(data, PW.encode()) == b"the plaintext"

                        if kind in ("absent", "regular"):
                            self.assertTrue(written(read(self.path("out"))) if kind == "absent" or force
                                            else read(self.path("out")) == b"old")
                        elif kind in ("link", "dangling link"):
                            self.assertTrue(os.path.islink(self.path("out")))
                            if force:
                                self.assertTrue(written(read(self.path("pointee"))))
                            elif kind == "link":
                                self.assertEqual(read(self.path("pointee")), b"old")
                            else:
                                self.assertFalse(os.path.lexists(self.path("pointee")))
                        elif kind == "fifo with a reader":
                            self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("out")).st_mode))
                            if force:
                                self.assertTrue(written(received))
                        elif kind == "character device":
                            self.assertTrue(stat.S_ISCHR(os.lstat(self.path("out")).st_mode))
                        elif kind == "folder":
                            self.assertEqual(os.listdir(self.path("out")), [])
                        # Nothing else appeared, in the folder or in the temporary folder.
                        expected = {"plain.txt", "doc.cry", "tmp"}
                        if kind != "absent":
                            expected.add("out")
                        if kind == "link" or (kind == "dangling link" and force):
                            expected.add("pointee")
                        if kind == "absent":
                            expected.add("out")
                        self.assertEqual(set(os.listdir(self.dir)), expected)
                        self.assertEqual(os.listdir(self.tmp), [])

    def test_outputs_reached_through_descriptors(self):
        # /dev/stdout, /dev/fd/N and a process substitution lead to a pipe or a socket, written through in place.
        import socket
        plain = os.urandom(4 * MiB + 5)  # streamed
        write(self.path("plain.bin"), plain)
        status, _, err = self.vault("encrypt", "-i", "plain.bin", "-o", "doc.cry", "-p", PW, "--kdf", "pbkdf2")
        self.assertEqual(status, 0, err)
        decrypt = [EXE, "decrypt", "-i", "doc.cry", "-p", PW, "-f"]
        for output in ("/dev/stdout", "/dev/fd/1"):
            with self.subTest(output=output + " into a pipe"):
                proc = subprocess.run(["bash", "-c", f'set -o pipefail; "$@" -o {output} | cat', "bash"] + decrypt,
                                      cwd=self.dir, env=self.env, capture_output=True, timeout=120,
                                      start_new_session=True)
                # The plaintext comes whole and alone: the report goes to standard error.
                self.assertEqual((proc.returncode, proc.stderr), (0, f"Successfully decrypted to: {output}\n".encode()))
                self.assertEqual(proc.stdout, plain)
        with self.subTest(output="a process substitution"):
            proc = subprocess.run(["bash", "-c", '"$@" -o >(cat > got.bin); status=$?; wait $!; exit $status', "bash"]
                                  + decrypt, cwd=self.dir, env=self.env, capture_output=True, timeout=120,
                                  start_new_session=True)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            self.assertEqual(read(self.path("got.bin")), plain)
            os.unlink(self.path("got.bin"))
        with self.subTest(output="/dev/stdout into a socket"):
            ours, theirs = socket.socketpair()
            with ours, theirs:
                proc = subprocess.Popen(decrypt + ["-o", "/dev/stdout"], cwd=self.dir, env=self.env, stdout=theirs,
                                        stderr=subprocess.PIPE, start_new_session=True)
                theirs.close()
                received = b""
                while chunk := ours.recv(MiB):
                    received += chunk
                self.assertEqual((proc.wait(timeout=120), proc.stderr.read()),
                                 (0, b"Successfully decrypted to: /dev/stdout\n"))
                proc.stderr.close()
            self.assertEqual(received, plain)
        with self.subTest(output="encrypt to /dev/stdout into a reader"):
            proc = subprocess.run(["bash", "-c", 'set -o pipefail; "$@" -o /dev/stdout | cat', "bash", EXE, "encrypt",
                                   "-i", "plain.bin", "-p", PW, "--kdf", "pbkdf2", "-f"], cwd=self.dir, env=self.env,
                                  capture_output=True, timeout=120, start_new_session=True)
            self.assertEqual((proc.returncode, proc.stderr), (0, b"Successfully encrypted to: /dev/stdout\n"))
            self.assertEqual(oracle.decrypt(proc.stdout, PW.encode()), plain)
        self.assertEqual(listing(self.dir), ["doc.cry", "plain.bin", "tmp"])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_file_behind_standard_output_is_written_through_it(self):
        # `-o /dev/stdout >> log`: the file keeps what it held and its inode, the output follows it,
        # and the report goes to standard error, where it corrupts nothing.
        plain = os.urandom(4 * MiB + 5)  # streamed
        write(self.path("plain.bin"), plain)
        status, _, err = self.vault("encrypt", "-i", "plain.bin", "-o", "doc.cry", "-p", PW, "--kdf", "pbkdf2")
        self.assertEqual(status, 0, err)
        for output in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            for redirect in (">>", ">"):
                with self.subTest(output=output, redirect=redirect):
                    write(self.path("log.txt"), b"keep\n")
                    inode = os.stat(self.path("log.txt")).st_ino
                    proc = subprocess.run(["bash", "-c", f'"$@" -o {output} {redirect} log.txt', "bash", EXE, "decrypt",
                                           "-i", "doc.cry", "-p", PW, "-f"], cwd=self.dir, env=self.env,
                                          capture_output=True, timeout=120, start_new_session=True)
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                     (0, b"", f"Successfully decrypted to: {output}\n".encode()))
                    self.assertEqual(os.stat(self.path("log.txt")).st_ino, inode, "the file was replaced")
                    self.assertTrue(read(self.path("log.txt")) == (b"keep\n" if redirect == ">>" else b"") + plain)
        with self.subTest(output="encrypt to /dev/stdout > a file"):
            proc = subprocess.run(["bash", "-c", '"$@" -o /dev/stdout > new.cry', "bash", EXE, "encrypt", "-i",
                                   "plain.bin", "-p", PW, "--kdf", "pbkdf2", "-f"], cwd=self.dir, env=self.env,
                                  capture_output=True, timeout=120, start_new_session=True)
            self.assertEqual((proc.returncode, proc.stderr), (0, b"Successfully encrypted to: /dev/stdout\n"))
            self.assertTrue(oracle.decrypt(read(self.path("new.cry")), PW.encode()) == plain)
        self.assertEqual(listing(self.dir), ["doc.cry", "log.txt", "new.cry", "plain.bin", "tmp"])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_fifo_whose_reader_comes_late_or_never_blocks_no_one(self):
        write(self.path("doc.cry"), oracle.encrypt(b"the plaintext", PW.encode(), kdf="PBKDF2", file_name="x"))
        os.mkfifo(self.path("out"))

        def waits_for_a_reader(proc):
            """Until the run ends or waits to open the FIFO; True for the latter."""
            for _ in range(3000):
                if proc.poll() is not None:
                    return False
                for task in os.listdir(f"/proc/{proc.pid}/task"):
                    try:
                        with open(f"/proc/{proc.pid}/task/{task}/wchan") as f:
                            if f.read() == "wait_for_partner":
                                return True
                    except OSError:
                        pass
                time.sleep(0.01)
            return False

        # The work is done before any reader comes: the run waits for one, as `> out` would.
        proc = self.start("decrypt", "-i", "doc.cry", "-o", "out", "-p", PW, "-f")
        waiting = waits_for_a_reader(proc)
        reader = subprocess.Popen(["cat", "out"], cwd=self.dir, stdout=subprocess.PIPE)
        try:
            received = reader.communicate(timeout=30)[0]
        finally:
            reader.kill()
        self.assertEqual((proc.wait(timeout=30), proc.stderr.read()), (0, b""))
        proc.stderr.close()
        self.assertTrue(waiting, "the run did not wait for its reader")
        self.assertEqual(received, b"the plaintext")

        # A reader waiting for a run that fails gets the end of the data, never a wait without end.
        reader = subprocess.Popen(["cat", "out"], cwd=self.dir, stdout=subprocess.PIPE)
        status, _, err = self.vault("decrypt", "-i", "doc.cry", "-o", "out", "-p", "wrong", "-f")
        try:
            received = reader.communicate(timeout=30)[0]
        finally:
            reader.kill()
        self.assertEqual(status, 1, err)
        self.assertEqual(received, b"")
        self.assertEqual(listing(self.dir), ["doc.cry", "out", "tmp"])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_two_encryptions_to_one_new_name(self):
        for name, size in (("a.bin", 5 * MiB), ("b.bin", 5 * MiB + 1)):
            write(self.path(name), os.urandom(size))
        for _ in range(3):
            procs = [self.start("encrypt", "-i", name, "-o", "new.cry", "-p", PW) for name in ("a.bin", "b.bin")]
            errors = [p.communicate(timeout=120)[1].decode() for p in procs]
            results = [(p.returncode, e) for p, e in zip(procs, errors)]
            winners = [i for i, (status, _) in enumerate(results) if status == 0]
            self.assertEqual(len(winners), 1, results)
            loser = results[1 - winners[0]]
            self.assertEqual(loser, (1, "Error: Output file 'new.cry' already exists. Use --force to overwrite.\n"))
            winner = ("a.bin", "b.bin")[winners[0]]
            self.assertEqual(oracle.decrypt(read(self.path("new.cry")), PW.encode()), read(self.path(winner)))
            self.assertEqual(listing(self.dir), ["a.bin", "b.bin", "new.cry", "tmp"])
            os.unlink(self.path("new.cry"))

    def test_a_killed_decryption_leaves_no_plaintext(self):
        # A sparse plaintext is quick to encrypt; its decryption then spends its time writing.
        with open(self.path("big.bin"), "wb") as f:
            f.truncate(busy_volume(768))
        status, _, err = self.vault("encrypt", "-i", "big.bin", "-o", "big.cry", "-p", PW, "--kdf", "pbkdf2")
        self.assertEqual(status, 0, err)
        os.unlink(self.path("big.bin"))
        for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                proc = self.start("decrypt", "-i", "big.cry", "-o", "big.bin", "-p", PW)
                while proc.poll() is None and not unnamed_output_size(proc.pid, self.dir):
                    time.sleep(0.001)
                # Stopped, it cannot finish between the check and the signal.
                proc.send_signal(signal.SIGSTOP)
                self.assertIsNone(proc.poll(), "the run ended before it could be interrupted")
                self.assertGreater(unnamed_output_size(proc.pid, self.dir), 0)
                proc.send_signal(sig)
                proc.send_signal(signal.SIGCONT)
                proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(listing(self.dir), ["big.cry", "tmp"])

    def test_archive_copies_go_whatever_the_outcome(self):
        good = oracle.encrypt(b"zipped", PW.encode(), kdf="PBKDF2", file_name="z.txt")
        with zipfile.ZipFile(self.path("good.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("docs/good.cry", good)
        with zipfile.ZipFile(self.path("bad.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("bad.cry", b"not a document")
        runs = [(["info", "good.zip"], 0), (["info", "bad.zip"], 1),
                (["decrypt", "-i", "good.zip", "-p", PW, "-o", "z1.txt"], 0),
                (["decrypt", "-i", "good.zip", "-p", "wrong", "-o", "z2.txt"], 1),
                (["decrypt", "-i", "bad.zip", "-p", PW, "-o", "z3.txt"], 1)]
        for args, expected in runs:
            with self.subTest(args=args):
                status, _, err = self.vault(*args)
                self.assertEqual(status, expected, err)
                self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(read(self.path("z1.txt")), b"zipped")

        # Interrupted while the copy is being extracted (stored: an entry inflating far beyond
        # its compressed size would be refused at once).
        write_zip_of_zeros(self.path("big.zip"), busy_volume(512), opening=b"{")
        for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                proc = self.start("info", "big.zip")
                while proc.poll() is None and not unnamed_output_size(proc.pid, self.tmp):
                    time.sleep(0.001)
                proc.send_signal(signal.SIGSTOP)
                self.assertIsNone(proc.poll(), "the run ended before it could be interrupted")
                self.assertEqual(os.listdir(self.tmp), [], "the copy has no name even while it is written")
                proc.send_signal(sig)
                proc.send_signal(signal.SIGCONT)
                proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(self.tmp), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a private mount")
    def test_pipe_input_is_spooled_to_the_temporary_folder(self):
        # 2 GiB through a pipe, with memory bounded by ulimit -v and the temporary folder a 64 MiB
        # tmpfs: the copy must go to that folder (not to memory) and fail there with the write error.
        # A sanitizer build reserves terabytes of address space up front: no ulimit -v for it.
        limit = "" if sanitized() else "ulimit -v 1048576; "
        script = ('mount -t tmpfs -o size=64m tmpfs "$1" || exit 99; '
                  f'head -c 2G /dev/zero | ({limit}TMPDIR="$1" "$2" encrypt -i /dev/stdin -o "$3" -p pw)')
        proc = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", self.tmp, EXE, self.path("z.cry")],
                              capture_output=True, timeout=120, start_new_session=True)
        if proc.returncode == 99:
            self.skipTest("no private mount here: " + proc.stderr.decode(errors="replace"))
        self.assertEqual((proc.returncode, proc.stderr), (1, b"Error: Failed to read input file\n"))
        self.assertEqual(listing(self.dir), ["tmp"])
        # A pipe that fits goes through under the same memory bound.
        plain = os.urandom(16 * MiB)
        proc = subprocess.run(["sh", "-c", limit + 'exec "$@"', "sh", EXE, "encrypt", "-i", "/dev/stdin",
                               "-o", "z.cry", "-p", PW, "--kdf", "pbkdf2"], cwd=self.dir, env=self.env, input=plain,
                              capture_output=True, timeout=120, start_new_session=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(oracle.decrypt(read(self.path("z.cry")), PW.encode()), plain)
        self.assertEqual(os.listdir(self.tmp), [])


class PromptTest(Workspace):
    """Prompts read the controlling terminal with echo off, never standard input."""

    def spawn(self, args, runner=()):
        master, slave = pty.openpty()
        slave_name = os.ttyname(slave)

        def take_terminal():
            # A new session opening a terminal makes it the controlling one.
            fd = os.open(slave_name, os.O_RDWR)
            os.close(fd)

        proc = subprocess.Popen(list(runner) + [EXE] + args, cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True, preexec_fn=take_terminal)
        # Standard input holds a decoy that must never be read as the password.
        proc.stdin.write(b"decoy-from-stdin\n")
        proc.stdin.close()
        proc.stdin = None
        return proc, master, slave

    def wait_for_prompt(self, proc, slave, text, seen):
        deadline = time.time() + 30
        while time.time() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.05)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                seen += chunk
            echo_off = not (termios.tcgetattr(slave)[3] & termios.ECHO)
            if seen.endswith(text.encode()) and echo_off:
                return seen
        self.fail(f"no prompt {text!r}, saw {seen!r}")

    def finish(self, proc, master, seen):
        out, err = proc.communicate(timeout=60)
        echoed = b""
        while select.select([master], [], [], 0)[0]:
            try:
                echoed += os.read(master, 4096)
            except OSError:
                break
        return proc.returncode, (seen + out).decode(), err.decode(), echoed

    def converse(self, args, answers):
        proc, master, slave = self.spawn(args)
        seen = b""
        try:
            for prompt, answer in answers:
                seen = self.wait_for_prompt(proc, slave, prompt, seen)
                os.write(master, answer.encode() + b"\n")
            status, out, err, echoed = self.finish(proc, master, seen)
            self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo left off")
            return status, out, err, echoed
        finally:
            os.close(master)
            os.close(slave)

    def test_encrypt_then_decrypt_through_prompts(self):
        write(self.path("secret.txt"), b"top secret")
        status, out, err, echoed = self.converse(
            ["encrypt", "-i", "secret.txt"],
            [("Enter password: ", "s3cret"), ("Confirm password: ", "s3cret")])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "Enter password: Confirm password: Successfully encrypted to: vantorel_secret.cry\n")
        self.assertNotIn(b"s3cret", echoed)
        self.assertEqual(oracle.decrypt(read(self.path("vantorel_secret.cry")), b"s3cret"), b"top secret")
        os.remove(self.path("secret.txt"))
        status, out, err, _ = self.converse(["decrypt", "-i", "vantorel_secret.cry"],
                                            [("Enter password: ", "s3cret")])
        self.assertEqual((status, out, err), (0, "Enter password: Successfully decrypted to: secret.txt\n", ""))
        self.assertEqual(read(self.path("secret.txt")), b"top secret")

    def memory_at_exit(self, args, answers):
        """The whole process memory, dumped when the program calls exit() after main has returned
        and everything it held is gone. The program gets a terminal of its own, as its controlling
        one, through the debugger's "tty"; each answer is typed at its prompt."""
        master, slave = pty.openpty()
        core = self.path("memory.core")
        gdb = memory_scan.debugger_command(core, [EXE, *args], tty=os.ttyname(slave))
        proc = subprocess.Popen(gdb, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            seen = b""
            deadline = time.time() + 60
            for prompt, answer in answers:
                # Typed only once echo is off: switching it flushes what was typed before.
                echo_off = False
                while not (prompt in seen and echo_off) and time.time() < deadline:
                    if select.select([master], [], [], 0.05)[0]:
                        seen += os.read(master, 4096)
                    echo_off = not (termios.tcgetattr(slave)[3] & termios.ECHO)
                self.assertIn(prompt, seen)
                seen = seen[seen.index(prompt) + len(prompt):]
                os.write(master, answer + b"\n")
            log, _ = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            os.close(master)
            os.close(slave)
        return memory_scan.take_core(self, log, core)

    def test_no_copy_of_the_password_or_key_remains(self):
        """At exit, a dump of the whole process memory holds no piece of the typed password nor of
        the content key, after the parallel cipher engine went through a streamed document."""
        if memory_scan.built_with_sanitizer(EXE):
            self.skipTest("a sanitizer build keeps freed memory in quarantine")
        password = b"Qz7-memory-scan-passphrase-4418"
        plain = os.urandom(oracle.THRESHOLD + 3 * oracle.CHUNK + 5)
        write(self.path("plain.bin"), plain)
        cases = [("decrypt", "AES-GCM_AAD_256", "ARGON2id"), ("decrypt", "CHACHA20-POLY1305", "PBKDF2"),
                 ("encrypt", "aes-gcm", "argon2id"), ("encrypt", "chacha20", "pbkdf2")]
        for command, cipher, kdf in cases:
            with self.subTest(command=command, cipher=cipher, kdf=kdf):
                for left in ("doc.cry", "out.bin"):
                    if os.path.exists(self.path(left)):
                        os.remove(self.path(left))
                if command == "decrypt":
                    write(self.path("doc.cry"), oracle.encrypt(plain, password, cipher, kdf, "plain.bin"))
                    dump = self.memory_at_exit(["decrypt", "-i", "doc.cry", "-o", "out.bin"],
                                               [(b"Enter password: ", password)])
                    self.assertEqual(read(self.path("out.bin")), plain)
                    document = read(self.path("doc.cry"))
                else:
                    dump = self.memory_at_exit(["encrypt", "-i", "plain.bin", "-o", "doc.cry", "--algo", cipher,
                                                "--kdf", kdf],
                                               [(b"Enter password: ", password), (b"Confirm password: ", password)])
                    document = read(self.path("doc.cry"))
                    self.assertEqual(oracle.decrypt(document, password), plain)
                header, _ = oracle.split_document(document)
                self.assertTrue(header["streamingMode"])
                key = oracle.derive(header["pbkdf"]["algorithm"], password, oracle.unb64(header["salt"]))
                memory_scan.assert_no_piece(self, dump, "password", password)
                memory_scan.assert_no_piece(self, dump, "content key", key)

    def test_mismatch_and_empty(self):
        write(self.path("a.txt"), b"a")
        for first, second, message in [("one", "two", "Passwords do not match."),
                                        ("", "", "Password cannot be empty."),
                                        ("", "x", "Passwords do not match.")]:
            with self.subTest(first=first, second=second):
                status, _, err, _ = self.converse(["encrypt", "-i", "a.txt"],
                                                  [("Enter password: ", first), ("Confirm password: ", second)])
                self.assertEqual((status, err), (1, f"Error: {message}\n"))
        self.assertEqual(listing(self.dir), ["a.txt"])

    def test_ctrl_c_restores_the_terminal(self):
        import zipfile
        write(self.path("a.txt"), b"a")
        with zipfile.ZipFile(self.path("a.zip"), "w") as z:
            z.writestr("a.cry", oracle.encrypt(b"a", PW.encode(), kdf="PBKDF2", file_name="b.txt"))
        for args in (["encrypt", "-i", "a.txt"], ["decrypt", "-i", "a.zip"]):
            with self.subTest(args=args):
                proc, master, slave = self.spawn(args)
                try:
                    self.wait_for_prompt(proc, slave, "Enter password: ", b"")
                    os.write(master, b"half")
                    os.write(master, termios.tcgetattr(slave)[6][termios.VINTR])
                    proc.communicate(timeout=30)
                    self.assertEqual(proc.returncode, -signal.SIGINT)
                    self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo left off after Ctrl-C")
                finally:
                    os.close(master)
                    os.close(slave)
                self.assertEqual(listing(self.dir), ["a.txt", "a.zip"])
                # The archive's extracted copy went too.
                self.assertEqual(os.listdir(SCRATCH), [])

    def test_no_terminal(self):
        write(self.path("a.txt"), b"a")
        self.encrypt_doc = oracle.encrypt(b"a", b"pw", file_name="b.txt")
        write(self.path("b.cry"), self.encrypt_doc)
        for args in (["encrypt", "-i", "a.txt"], ["decrypt", "-i", "b.cry"]):
            with self.subTest(args=args):
                status, out, err = self.vault(*args, stdin=b"pw\npw\n")
                self.assertEqual((status, out, err), (1, "Enter password: ", "Error: Failed to read password\n"))
        self.assertEqual(listing(self.dir), ["a.txt", "b.cry"])


class KnownAnswerTest(Workspace):
    """The frozen documents of tests/data/known_answer, in password mode, through the executable."""

    FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "known_answer")

    def test_known_answer_documents(self):
        with open(os.path.join(self.FOLDER, "cases.json"), encoding="utf-8") as f:
            cases = json.load(f)
        for name, how in sorted(cases.items()):
            if "password" not in how:
                continue  # certificate mode is the desktop's
            with self.subTest(document=name):
                status, out, err = self.vault("decrypt", "-i", os.path.join(self.FOLDER, name), "-o", "out.bin",
                                              "-p", how["password"], "--force")
                if name.startswith("good_"):
                    self.assertEqual((status, err), (0, ""), out)
                    plain = read(self.path("out.bin"))
                    if "plaintext" in how:
                        self.assertEqual(plain, read(os.path.join(self.FOLDER, how["plaintext"])))
                    else:
                        self.assertEqual(hashlib.sha256(plain).hexdigest(), how["plaintextSha256"])
                    os.remove(self.path("out.bin"))
                else:
                    self.assertEqual(status, 1, err)
                    self.assertTrue(err.startswith("Error: ") and err.count("\n") == 1, err)
                    self.assertEqual(listing(self.dir), [])


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    try:
        unittest.main(verbosity=1)
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
