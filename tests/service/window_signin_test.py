#!/usr/bin/python3
"""The sign-in flow in the real window against the stand-in service, with a real Secret Service.

Usage: window_signin_test.py <executable> <driver port> <stand-in origin> <stand-in CA>
Run by run_window_signin.sh, which starts Xvfb, D-Bus with gnome-keyring, the stand-in and
WebKitWebDriver, and points the program (a build with the service testing switch) at the stand-in.
"""
import json
import os
import ssl
import sys
import tempfile
import time
import urllib.request

EXE, PORT, ORIGIN, CA = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
DRIVER = f"http://127.0.0.1:{PORT}"
TLS = ssl.create_default_context(cafile=CA)
failures = []


def request(url, body=None, method=None, context=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method or ("POST" if data else "GET"),
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout, context=context) as resp:
            return json.loads(resp.read() or b"null")
    except urllib.error.HTTPError as e:
        return json.loads(e.read() or b"null")


def control(what, body=None):
    return request(f"{ORIGIN}/_control/{what}", body, context=TLS)


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"), flush=True)
    if not condition:
        failures.append(name)


class Window:
    """One start of the program, driven through its command bridge."""

    def __init__(self):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": EXE, "args": []}}}}
        value = request(DRIVER + "/session", caps).get("value", {})
        if "sessionId" not in value:
            raise SystemExit(f"cannot start a session: {value}")
        self.id = value["sessionId"]
        for _ in range(100):
            if self.post("/execute/sync", {"script": "return document.readyState", "args": []}) == "complete":
                break
            time.sleep(0.05)

    def post(self, path, body):
        return request(f"{DRIVER}/session/{self.id}{path}", body)["value"]

    def call(self, cmd, args=None):
        source = """
            const [cmd, args, done] = arguments;
            window.webkit.messageHandlers.brenik.postMessage({cmd, args})
              .then((v) => done({ok: JSON.stringify(v)}), (e) => done({error: String(e)}));
        """
        reply = self.post("/execute/async", {"script": source, "args": [cmd, args or {}]})
        return json.loads(reply["ok"]) if isinstance(reply, dict) and "ok" in reply else reply

    def close(self):
        request(f"{DRIVER}/session/{self.id}", method="DELETE")


def main():
    control("reset", {})
    control("user", {"email": "ann@example.org", "password": "pw in window", "username": "ann",
                     "storage_plan": "giga_month", "sms_credit": 3})

    w = Window()
    status = w.call("check_auth_status")
    check("signed out at first start", status.get("tokenStatus") == "missing", status)
    bad = w.call("login", {"email": "ann@example.org", "password": "wrong"})
    check("wrong password refused", bad == {"success": False, "user": None,
                                            "errorKey": "BRENIK_ERROR_API_INVALID_CREDENTIALS"}, bad)
    reply = w.call("login_and_save", {"email": "ann@example.org", "password": "pw in window"})
    check("sign in", reply.get("success") is True and reply["user"]["username"] == "ann"
          and reply["user"]["storagePlan"] == "giga_month", reply)
    status = w.call("check_auth_status")
    check("signed in", status.get("isAuthenticated") is True and status.get("tokenStatus") == "valid", status)
    with tempfile.NamedTemporaryFile(suffix=".cry", delete=False) as f:
        f.write(b"sealed bytes" * 100)
    sent = w.call("upload_file", {"filePath": f.name, "recipientEmail": "bob@example.org", "language": "en"})
    check("upload from the window", sent.get("success") is True and sent.get("storageUsed") == 1200, sent)
    os.unlink(f.name)
    history = w.call("get_transfer_history")
    check("transfer list", history.get("success") is True and len(history.get("transfers", [])) == 1, history)
    w.close()

    # The next start: still signed in, the remembered login signs in again, sign-out keeps it.
    w = Window()
    status = w.call("check_auth_status")
    check("token survives a restart", status.get("tokenStatus") == "valid", status)
    creds = w.call("get_stored_credentials")
    check("remembered e-mail", creds.get("email") == "ann@example.org", creds)
    again = w.call("auto_login")
    check("remembered login signs in", again.get("success") is True, again)
    check("sign out", w.call("logout") == {"success": True, "errorKey": None})
    status = w.call("check_auth_status")
    check("signed out", status.get("tokenStatus") == "missing", status)
    kept = w.call("get_stored_credentials_with_password")
    check("remembered login kept after sign-out",
          kept.get("hasCredentials") is True and kept.get("password") == "pw in window", kept)
    w.close()

    logins = [r for r in control("requests") if r["path"] == "/auth/api/login.php"]
    check("three sign-in requests reached the service", len(logins) >= 3, len(logins))
    print("window sign-in: %d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
