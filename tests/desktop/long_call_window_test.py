#!/usr/bin/python3
"""The window survives calls that outlast the web engine's idle times, and keeps answering.

Usage: long_call_window_test.py <executable> <driver port> <work folder> <seconds held>

Run by run_long_call_window_test.sh (Xvfb, a private session bus, WebKitWebDriver), whose program
holds every `decrypt_file` answer back for <seconds held> (a test build's switch), as a large
file's decryption holds its answer. The web engine drops the script context it hands messages in
after ten idle seconds and makes a new one for the next message; the rounds overlap calls made in
one such context with calls made in the next, and answer them after both went idle:
- several decryptions at once, round after round: each answers its record and writes its file;
- decryptions whose page is reloaded before they answer;
- decryptions whose page's web process is killed before they answer.
After every round the program must still run; while the driver still reaches the page, it must
answer new calls. The window is probed all along, as a user's tools probe it.
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, program_on_display, summary, wait_until, web_processes  # noqa: E402

EXE, PORT, HELD = sys.argv[1], sys.argv[2], int(sys.argv[4])
PASSWORD = "long call 42"
ROUNDS = int(os.environ.get("LONG_CALL_ROUNDS", "2"))

# Starts one held decryption and returns at once; its outcome joins window.__longCalls.
START_CALL = """
    const [path, password] = arguments;
    window.__longCalls = window.__longCalls || [];
    window.webkit.messageHandlers.brenik.postMessage(
        {cmd: "decrypt_file", args: {filePath: path, password, outputPath: null}})
      .then((v) => window.__longCalls.push({ok: v}),
            (e) => window.__longCalls.push({error: String(e && e.message !== undefined ? e.message : e)}));
    return null;
"""
# When each call of a round starts, in seconds: three in one script context, three more once the
# engine has let go of it and made the next one. The first three answer into the second context
# and the last three after that one went idle too.
STARTS = (0, 0, 0, 13, 13, 13)
# Calls answered after a reload or a killed web process: made together.
TOGETHER = (0, 0)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def new_window():
    w = Window(PORT, EXE)
    w.wait_loaded()
    return w, program_on_display(EXE)


def answers(w, doc):
    """Two short calls, as the page makes them after a long one: (answered, detail)."""
    version = w.call("app:version")
    size = w.call("get_file_size", {"filePath": doc.path})
    ok = isinstance(version, dict) and isinstance(version.get("ok"), str) and size == {"ok": os.path.getsize(doc.path)}
    return ok, (version, size)


class Document:
    """The encrypted input, its plain text, and the checks on a decryption's answer."""

    def __init__(self, root):
        plain = os.path.join(root, "input.bin")
        self.plain = os.urandom(4321)
        with open(plain, "wb") as f:
            f.write(self.plain)
        self.path = os.path.join(root, "input.cry")
        subprocess.run([EXE, "encrypt", "-i", plain, "-o", self.path, "-p", PASSWORD], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(plain)

    def decrypted(self, outcome):
        """True when `outcome` is a decryption's record naming a file that holds the plain text."""
        record = outcome.get("ok") if isinstance(outcome, dict) else None
        if not isinstance(record, dict) or record.get("success") is not True:
            return False
        with open(record["outputPath"], "rb") as f:
            return f.read() == self.plain


def quiet_wait(seconds, w):
    """Waits without calling the program, so that the engine's script context goes idle; the
    window is probed meanwhile, as a user's tools probe it."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            w.script("return document.readyState")
        except Exception:  # the program may be gone: the caller checks
            pass
        time.sleep(0.3)


def start_calls(w, doc, starts):
    """Starts decryptions at the given times; answers when the last one started."""
    w.script("window.__longCalls = []; return null;")
    begun = time.time()
    for start in starts:
        time.sleep(max(0.0, begun + start - time.time()))
        w.script(START_CALL, doc.path, PASSWORD)


def overlapping_calls(w, program, doc, round_number):
    start_calls(w, doc, STARTS)
    quiet_wait(HELD + 2, w)
    ok = check(f"round {round_number}: the program survived {len(STARTS)} long calls", alive(program), program)
    if not ok:
        return False
    outcomes = w.poll("return window.__longCalls.length >= arguments[0] ? window.__longCalls : null", len(STARTS),
                      timeout=HELD + 10)
    check(f"round {round_number}: each long call decrypted its file",
          outcomes is not None and all(doc.decrypted(o) for o in outcomes), outcomes)
    return True


def reload_under_calls(w, program, doc):
    start_calls(w, doc, TOGETHER)
    w.post("/refresh", {})
    w.wait_loaded()
    quiet_wait(HELD + 2, w)
    if not check("the program survived answers to a reloaded page", alive(program), program):
        return False
    check("the reloaded page is answered", *answers(w, doc))
    return True


def kill_under_calls(w, program, doc):
    """The driver loses the page with its web process: only the program is watched afterwards."""
    start_calls(w, doc, TOGETHER)
    pages = web_processes(program)
    check("the page's web process found", bool(pages), program)
    for pid in pages:
        os.kill(pid, signal.SIGKILL)
    time.sleep(HELD + 2)
    if not check("the program survived answers to a killed page", alive(program), program):
        return False
    check("the program started the page again", bool(set(web_processes(program)) - set(pages)))
    return False  # the driver's session ended with the page: the next case needs a new window


def main():
    root = os.path.join(os.environ["XDG_DATA_HOME"], "long-calls")
    os.makedirs(root)
    doc = Document(root)
    cases = [lambda w, p, n=n: overlapping_calls(w, p, doc, n) for n in range(1, ROUNDS + 1)]
    cases += [lambda w, p: reload_under_calls(w, p, doc), lambda w, p: kill_under_calls(w, p, doc)]
    w = program = None
    for case in cases:
        begun = time.time()
        try:
            if w is None:
                w, program = new_window()
            if not case(w, program):
                w = None  # the program is gone: the next case starts a new one
        except Exception as error:  # a step that cannot go on: report it and go to the next case
            check("the case ran to the end", False, repr(error))
            w = None
        if w is None and program is not None and alive(program):
            os.kill(program, signal.SIGTERM)
            wait_until(lambda: not alive(program), 10)
        print(f"     ({time.time() - begun:.0f} s)", flush=True)
    if w is not None:
        w.close()
        wait_until(lambda: not alive(program), 15)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
