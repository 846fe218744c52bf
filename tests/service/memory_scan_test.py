"""At exit, no piece of the sign-in password nor of the password sent by SMS remains anywhere in
the memory of a program that sent them to the stand-in service through the dispatcher.
    memory_scan_test.py <memory_probe> <stand-in script>"""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import memory_scan  # noqa: E402

PROBE = STANDIN = None
EMAIL = "scan@example.org"


class SignInAndSmsMemoryTest(unittest.TestCase):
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

    def test_no_copy_of_either_password_remains(self):
        if memory_scan.built_with_sanitizer(PROBE):
            self.skipTest("a sanitizer build keeps freed memory in quarantine")
        sign_in = b"Wq4-sign-in-probe-passphrase-7305-Lz"  # shares no piece with a path
        document = b"Kx8-sms-document-password-scan-9162"
        self.add_user(sign_in)
        stdin = os.path.join(self.dir, "passwords")
        with open(stdin, "wb") as f:
            f.write(sign_in + b"\n" + document + b"\n")
        log, dump = memory_scan.memory_at_exit(self, [PROBE, self.base, self.ca, EMAIL], self.dir, stdin)
        os.remove(stdin)
        self.assertIn(b'login: {"success":true', log, log)
        self.assertIn(b'send_sms: {"success":true,"creditsRemaining":2', log, log)
        memory_scan.assert_no_piece(self, dump, "sign-in password", sign_in)
        memory_scan.assert_no_piece(self, dump, "SMS password", document)


if __name__ == "__main__":
    PROBE, STANDIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
