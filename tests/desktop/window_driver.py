"""A small WebDriver client for the real desktop window (WebKitWebDriver; standard library only).

Two ways to wait: `poll`/`appears` answer None/False on timeout, for suites that record a failed check
and go on; `wait_for`/`wait_css` raise TimeoutError, for steps that cannot go on without the condition.
`check` records such checks and `summary` ends a suite with them.
"""
import json
import os
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
# WebDriver's codes of the keys the tests press.
KEY_TAB = "\ue004"
KEY_ENTER = "\ue007"
KEY_SHIFT = "\ue008"

failures = []


def check(name, condition, detail=""):
    """Prints and records one check; answers the condition, so a step can stop on a failed one."""
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"), flush=True)
    if not condition:
        failures.append(name)
    return condition


def summary():
    """The suite's exit status: 1 when any check failed."""
    if failures:
        print(f"{len(failures)} check(s) failed: {failures}")
        return 1
    print("all checks passed")
    return 0


def processes():
    """(pid, parent pid, name) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        yield int(entry), int(stat[stat.rindex(")") + 2:].split()[1]), name


def program_on_display(executable):
    """The process of `executable` on this test's display, or None."""
    exe, display = os.path.realpath(executable), f"DISPLAY={os.environ['DISPLAY']}".encode()
    for pid, _, _ in processes():
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != exe:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if display in f.read().split(b"\0"):
                    return pid
        except OSError:
            continue
    return None


def wait_until(condition, timeout):
    """Polls `condition` every 0.2 s until it holds or `timeout` seconds pass; its last answer."""
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def web_processes(program):
    """The web engine's page processes that `program` started."""
    return [pid for pid, parent, name in processes() if parent == program and name.startswith("WebKitWebProc")]


class Window:
    def __init__(self, port, binary, args=()):
        self.base = f"http://127.0.0.1:{port}"
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        reply = self._request("POST", "/session", caps, timeout=60)
        value = reply.get("value", {})
        if "sessionId" not in value:
            raise SystemExit(f"cannot start a session: {reply}")
        self.id = value["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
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

    def call(self, cmd, args=None):
        """One bridge call: {'ok': value} or {'error': text}."""
        source = """
            const [cmd, args, done] = arguments;
            window.webkit.messageHandlers.brenik.postMessage({cmd, args})
              .then((v) => done({ok: JSON.stringify(v)}),
                    (e) => done({error: String(e && e.message !== undefined ? e.message : e)}));
        """
        reply = self.post("/execute/async", {"script": source, "args": [cmd, args if args is not None else {}]})
        if isinstance(reply, dict) and "ok" in reply:
            return {"ok": json.loads(reply["ok"])}
        return reply

    def wait_loaded(self):
        for _ in range(200):
            if self.script("return document.readyState") == "complete":
                return
            time.sleep(0.05)

    def poll(self, source, *args, timeout=30.0):
        """Polls a script until it answers something truthy; returns that answer, or None on timeout."""
        end = time.time() + timeout
        while time.time() < end:
            value = self.script(source, *args)
            # The driver's own error (no such window, invalid session) is no answer of the page.
            driver_error = isinstance(value, dict) and "error" in value and "message" in value
            if value and not driver_error:
                return value
            time.sleep(0.1)
        return None

    def wait_for(self, source, *args, timeout=30.0, what="condition"):
        """As `poll`, but a timeout raises."""
        value = self.poll(source, *args, timeout=timeout)
        if not value:
            raise TimeoutError(f"timed out waiting for {what}")
        return value

    def appears(self, css, timeout=30.0):
        """True once an element matches `css`, False when none does within the timeout."""
        return bool(self.poll("return !!document.querySelector(arguments[0])", css, timeout=timeout))

    def wait_css(self, css, timeout=30.0):
        if not self.appears(css, timeout=timeout):
            raise TimeoutError(f"timed out waiting for {css}")

    def find(self, css):
        value = self.post("/element", {"using": "css selector", "value": css})
        if not isinstance(value, dict) or ELEMENT_KEY not in value:
            raise LookupError(f"no element {css}: {value}")
        return value[ELEMENT_KEY]

    def click(self, css):
        """A real WebDriver click (pointer events), after the element exists."""
        self.wait_css(css)
        return self.post(f"/element/{self.find(css)}/click", {})

    def double_click(self, css):
        """Two real pointer clicks in quick succession, as a double click arrives."""
        self.wait_css(css)
        click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        moves = [{"type": "pointerMove", "origin": {ELEMENT_KEY: self.find(css)}, "x": 0, "y": 0},
                 *click, {"type": "pause", "duration": 60}, *click]
        return self.post("/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                   "parameters": {"pointerType": "mouse"}, "actions": moves}]})

    def press(self, key, shift=False):
        """One key press as the window delivers it (WebDriver key actions), Shift held around it if asked."""
        down = [{"type": "keyDown", "value": KEY_SHIFT}] if shift else []
        up = [{"type": "keyUp", "value": KEY_SHIFT}] if shift else []
        steps = down + [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}] + up
        self.post("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
        self._request("DELETE", f"/session/{self.id}/actions")

    def focused_inside(self, css):
        """Whether the focused element lies inside the element `css` names."""
        return self.script("const e = document.querySelector(arguments[0]);"
                           "return !!e && e.contains(document.activeElement)", css)

    def focused(self):
        """The classes of the focused element, or "BODY" when the focus has fallen to the page."""
        return self.script("const e = document.activeElement;"
                           "return !e || e === document.body ? 'BODY' : (e.className || e.tagName)")

    def click_later(self, css):
        """Clicks from the page itself and returns at once (for clicks that open a modal dialog)."""
        self.script("setTimeout(() => document.querySelector(arguments[0]).click(), 0); return null;", css)

    def type_into(self, css, text):
        self.wait_css(css)
        return self.post(f"/element/{self.find(css)}/value", {"text": text})

    def text(self, css):
        """What the user sees of the element (its rendered text), or None when there is none."""
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", css)

    def choose(self, css, value):
        """Picks an option of a drop-down as a user does: the value changes and `change` fires."""
        self.wait_css(css)
        return self.script("""
            const [css, value] = arguments;
            const el = document.querySelector(css);
            el.value = value;
            el.dispatchEvent(new Event('change', {bubbles: true}));
            return el.value;""", css, value)

    def screenshot(self):
        return self.get("/screenshot")

    def close(self):
        self._request("DELETE", f"/session/{self.id}")
