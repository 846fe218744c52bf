"""At exit, no piece of any password remains anywhere in the memory of a program that took it
as the window does: each call a script value read by the bridge, routed by it to the window's command
handler or a shell service, its reply made a script value again. Covered: sign-in (remembered, then
read back), SMS, decrypt_file, PKCS#12 import, both certificate decryptions, the clipboard, login,
create_account, verify_reset_code, change_password (both its passwords), and calls that never reach
a body: one refused for its frame, one for a mistyped argument, an unknown command and a shell
operation.
The program runs with an allocator that never reuses freed memory, so that a copy freed
unwiped is found every time.
Each password holds a character beyond Latin-1: the script engine then keeps its own copies
(which the program cannot wipe) in UTF-16, and every UTF-8 copy found is one the program made.
    memory_scan_test.py <memory_probe> <stand-in script> <keep-freed allocator>"""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cry_oracle  # noqa: E402
import memory_scan  # noqa: E402

PROBE = STANDIN = KEEP_FREED = None
EMAIL = "scan@example.org"


class PasswordsMemoryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="memory-scan-")
        os.makedirs(os.path.join(self.dir, "standin"))
        env = dict(os.environ, NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")
        for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        self.env = env
        self.standin = subprocess.Popen([sys.executable, STANDIN, "--data-dir", os.path.join(self.dir, "standin")],
                                        stdout=subprocess.PIPE, env=env)
        ready = self.standin.stdout.readline().decode().split()
        self.assertEqual(ready[:1], ["READY"], "the stand-in service did not start")
        fields = dict(part.split("=", 1) for part in ready[1:])
        self.base, self.ca = fields["base"], fields["ca"]

    def tearDown(self):
        self.standin.kill()
        self.standin.wait()
        subprocess.run(["rm", "-rf", self.dir])

    def add_user(self, password):
        origin = self.base[:-len("/auth/api")]
        request = urllib.request.Request(origin + "/_control/user", method="POST", data=json.dumps(
            {"email": EMAIL, "password": password.decode(), "sms_credit": 3}).encode())
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=ssl.create_default_context(
                                                 cafile=self.ca)))
        with opener.open(request, timeout=30) as reply:
            self.assertEqual(reply.status, 200)

    def test_no_copy_of_any_password_remains(self):
        if memory_scan.built_with_sanitizer(PROBE):
            self.skipTest("a sanitizer build keeps freed memory in quarantine")
        # In the order the probe reads them; long, and sharing no 12-byte piece with anything else.
        passwords = {
            "sign-in": "Wq4-sign-in-Жprobe-passphrase-7305-Lz-€-remembered",
            "SMS": "Kx8-sms-document-Жtexted-secret-9162-€-by-text-message",
            "decrypt_file": "Dv3-decrypt-file-Жopening-words-4471-€-for-the-document",
            "PKCS#12 import": "Pi6-pkcs12-import-Жidentity-lock-8820-€-bundle",
            "certificate decryption": "Cd2-certificate-Жprivate-unlock-1359-€-chosen-identity",
            "any-certificate decryption": "Ay5-any-identity-file-Жwhichever-key-6604-€-p12",
            "clipboard": "Cb9-clipboard-copied-Жgenerated-phrase-3187-€-pasted",
            "refused call": "Rf7-unsigned-subframe-Жrefused-caller-5526-€-dropped",
            "login": "Lg1-plain-login-Жwithout-remembering-2718-€-session",
            "create_account": "Ca4-new-account-Жfirst-chosen-9034-€-registration",
            "verify_reset_code": "Vr8-reset-code-Жreplacement-word-6142-€-forgotten",
            "change_password current": "Ch3-current-one-Жbefore-change-7781-€-old",
            "change_password new": "Cn6-changed-to-Жafter-change-3350-€-fresh",
            "mistyped argument": "Ma2-mistyped-path-Жnumber-given-4417-€-refused-args",
            "unknown command": "Uc5-unknown-name-Жno-such-command-8263-€-misspelt",
            "shell operation": "So9-shell-service-Жversion-asked-1596-€-extra-arg",
        }
        secrets = {name: text.encode() for name, text in passwords.items()}
        self.add_user(secrets["sign-in"])
        document = os.path.join(self.dir, "document.cry")
        salt = os.urandom(16)
        with open(document, "wb") as f:
            f.write(cry_oracle.encrypt(b"the probe's document", password=secrets["decrypt_file"], salt=salt))
        stdin = os.path.join(self.dir, "passwords")
        with open(stdin, "wb") as f:
            f.write(b"".join(secret + b"\n" for secret in secrets.values()))
        log, dump = memory_scan.memory_at_exit(
            self, [PROBE, self.base, self.ca, EMAIL, document, os.path.join(self.dir, "decrypted")], self.dir, stdin,
            preload=KEEP_FREED)
        os.remove(stdin)
        for expected in (b'login_and_save: {"success":true', b'send_sms: {"success":true,"creditsRemaining":2',
                         b'decrypt_file: {"success":true', b"import_p12_certificate: {",
                         b"decrypt_file_with_certificate: {", b"decrypt_file_with_any_certificate: {",
                         b"copy_to_clipboard: ",
                         b"unsigned decrypt_file: rejected: calls are accepted only from the page's main frame",
                         b'login: {"success":false', b'create_account: {"success":true',
                         b'verify_reset_code: {"success":false', b'change_password: {"success":false',
                         b"mistyped decrypt_file: rejected: invalid args `filePath` for command `decrypt_file`",
                         b"unknown command: rejected: Unknown command: decrypt_files",
                         b'app:version: "4.0.0"',
                         b"get_stored_credentials_with_password: the remembered password came back"):
            self.assertIn(expected, log, log)
        for name, secret in secrets.items():
            memory_scan.assert_no_piece(self, dump, name + " password", secret)
        # The key derived from the document's password sat in registers that library calls save
        # on the stack of the thread that ran the command.
        key = cry_oracle.derive("ARGON2id", secrets["decrypt_file"], salt)
        memory_scan.assert_no_piece(self, dump, "decrypt_file key", key)


if __name__ == "__main__":
    PROBE, STANDIN, KEEP_FREED = (os.path.abspath(arg) for arg in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1], verbosity=2)
