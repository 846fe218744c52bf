"""A small WebDriver client for the real desktop window (WebKitWebDriver)."""
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class Session:
    def __init__(self, port, exe, env=None):
        self.base = f"http://127.0.0.1:{port}"
        options = {"binary": exe, "args": []}
        reply = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": options}}}, timeout=60)
        value = reply.get("value", {})
        if "sessionId" not in value:
            raise SystemExit(f"cannot start a session: {reply}")
        self.id = value["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            return json.loads(e.read() or b"null")

    def get(self, path):
        return self._request("GET", f"/session/{self.id}{path}")["value"]

    def post(self, path, body):
        return self._request("POST", f"/session/{self.id}{path}", body)["value"]

    def script(self, source, *args):
        return self.post("/execute/sync", {"script": source, "args": list(args)})

    def wait_loaded(self):
        for _ in range(200):
            if self.script("return document.readyState") == "complete":
                return
            time.sleep(0.05)

    def wait_for(self, source, *args, timeout=20.0):
        """Polls a script until it returns something truthy; returns that value, or None on timeout."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.script(source, *args)
            if value:
                return value
            time.sleep(0.1)
        return None

    def wait_css(self, css, timeout=20.0):
        return self.wait_for("return document.querySelector(arguments[0]) !== null", css, timeout=timeout)

    def element(self, css):
        found = self.post("/element", {"using": "css selector", "value": css})
        if not isinstance(found, dict) or ELEMENT_KEY not in found:
            raise AssertionError(f"no element {css}: {found}")
        return found[ELEMENT_KEY]

    def click(self, css):
        return self.post(f"/element/{self.element(css)}/click", {})

    def type(self, css, text):
        return self.post(f"/element/{self.element(css)}/value", {"text": text})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def screenshot(self):
        return self.get("/screenshot")

    def close(self):
        self._request("DELETE", f"/session/{self.id}")
