#!/usr/bin/python3
"""Drives the real desktop window through WebKitWebDriver.

Usage: webdriver_test.py <executable> <driver port> <page folder> <screenshot path> <x_input helper>
Run under an X server (the wrapper starts Xvfb) with XDG_DATA_HOME pointing at a
fresh folder.
"""
import base64
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, summary  # noqa: E402

EXE, PORT, PAGE_DIR, SCREENSHOT, X_INPUT = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def children(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def listing(folder):
    """The paths below folder."""
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, dirs, files in os.walk(folder) for name in dirs + files)


def app_pids():
    """The running copies of the program on this test's display (other window tests may run beside it)."""
    real = os.path.realpath(EXE)
    display = ("DISPLAY=" + os.environ.get("DISPLAY", "")).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") != real:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if display in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


def web_processes(app):
    """The web processes under the program (directly, or inside a sandbox helper)."""
    found, todo = [], [app]
    while todo:
        for child in children(todo.pop()):
            try:
                with open(f"/proc/{child}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name.startswith("WebKitWebProces"):
                found.append(child)
            todo.append(child)
    return found


def wait_for(probe, seconds=10.0):
    end = time.time() + seconds
    value = probe()
    while not value and time.time() < end:
        time.sleep(0.1)
        value = probe()
    return value


def wait_gone(pids, seconds=15.0):
    return wait_for(lambda: not any(os.path.exists(f"/proc/{p}") for p in pids), seconds)


def map_state():
    out = subprocess.run(["xwininfo", "-name", "Vantorel Radir"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def window_origin():
    out = subprocess.run(["xwininfo", "-name", "Vantorel Radir"], capture_output=True, text=True, timeout=10).stdout
    values = {}
    for line in out.splitlines():
        if "Absolute upper-left" in line:
            key, value = line.split(":", 1)
            values[key.strip()[-1]] = int(value)
    return values.get("X", 0), values.get("Y", 0)


def ordered_keys(session, cmd, args=None):
    source = """
        const [cmd, args, done] = arguments;
        window.webkit.messageHandlers.brenik.postMessage({cmd, args})
          .then((v) => done(Object.keys(v)), (e) => done(String(e)));
    """
    return session.post("/execute/async", {"script": source, "args": [cmd, args or {}]})


def main():
    s = Window(PORT, EXE)
    s.wait_loaded()

    # The window and the page.
    check("page served from the own origin", s.get("/url") == "vantorel://app/index.html", s.get("/url"))
    check("title", s.get("/title") == "Vantorel Radir", s.get("/title"))
    inner = s.script("return [window.innerWidth, window.innerHeight]")
    check("inner size 800x750", inner == [800, 750], inner)
    # Not resizable: the window tells the window manager its minimum and maximum
    # sizes are both 800x750.
    hints = subprocess.run(["xprop", "-name", "Vantorel Radir", "WM_NORMAL_HINTS"],
                           capture_output=True, text=True, timeout=10).stdout
    check("window not resizable", "minimum size: 800 by 750" in hints and "maximum size: 800 by 750" in hints,
          hints)
    check("secure context", s.script("return window.isSecureContext") is True)

    # Every file of the table is served byte for byte with its content type.
    for root, _, files in os.walk(PAGE_DIR):
        for name in files:
            disk = os.path.join(root, name)
            url = "/" + os.path.relpath(disk, PAGE_DIR).replace(os.sep, "/")
            got = s.post("/execute/async", {"script": """
                const [url, done] = arguments;
                fetch(url).then(async (r) => done({status: r.status, type: r.headers.get('content-type'),
                  bytes: Array.from(new Uint8Array(await r.arrayBuffer()))}), (e) => done({error: String(e)}));
            """, "args": [url]})
            with open(disk, "rb") as f:
                expected = list(f.read())
            ext = os.path.splitext(name)[1]
            want_type = {".html": "text/html", ".css": "text/css", ".js": "text/javascript"}.get(ext)
            check(f"served {url}", got.get("status") == 200 and got.get("bytes") == expected, str(got)[:200])
            if want_type:
                check(f"content type of {url}", (got.get("type") or "").startswith(want_type), got.get("type"))
    missing = s.post("/execute/async", {"script": """
        const done = arguments[0];
        Promise.all(['/nope.js', '/../../etc/passwd', '/assets/', '/etc/hostname'].map((u) => fetch(u).then((r) => r.status)))
          .then(done, (e) => done(String(e)));
    """, "args": []})
    check("unknown paths are not found", missing == [404, 404, 404, 404], missing)

    # Commands through the bridge.
    check("get_platform", s.call("get_platform", {"anything": 1}) == {"ok": "linux"}, s.call("get_platform"))
    limits = s.call("get_transfer_limits")
    check("get_transfer_limits", limits == {"ok": {
        "maxFilesFree": 3, "maxFilesGiga": 50, "maxSizeFree": 5242880, "maxSizeGiga": 104857600,
        "expiryHoursFree": 48, "expiryHoursGiga": 168, "storageSizeGiga": 1073741824}}, limits)
    keys = ordered_keys(s, "get_transfer_limits")
    check("reply keys in record order", keys == ["maxFilesFree", "maxFilesGiga", "maxSizeFree", "maxSizeGiga",
                                                 "expiryHoursFree", "expiryHoursGiga", "storageSizeGiga"], keys)
    history = s.call("get_transfer_history")
    check("asynchronous command answers", "ok" in history and history["ok"].get("success") is False
          and list(history["ok"].keys()) == ["success", "transfers", "storageUsed", "errorKey"], history)
    creds = s.call("get_stored_credentials")
    check("get_stored_credentials with nothing remembered",
          creds == {"ok": {"success": True, "hasCredentials": False, "email": None, "errorKey": None}}, creds)
    unknown = s.call("Get_platform")
    check("unknown command rejected", "error" in unknown and "Get_platform" in unknown["error"], unknown)
    bad = s.call("decrypt_file", {"file_path": "/tmp/x", "password": "p"})
    check("missing argument rejected", "error" in bad and "filePath" in bad["error"], bad)
    bad_type = s.call("get_file_size", {"filePath": 42})
    check("mistyped argument rejected", "error" in bad_type and "filePath" in bad_type["error"], bad_type)

    # Shell services behind the permission set.
    check("application version", s.call("app:version") == {"ok": "4.0.0"}, s.call("app:version"))
    refused = s.call("window:set_size", {"width": 10, "height": 10})
    check("window change refused", "error" in refused and "not allowed" in refused["error"], refused)
    refused = s.call("shell:execute", {"program": "sh"})
    check("running a program refused", "error" in refused and "not allowed" in refused["error"], refused)
    refused = s.call("opener:open_url", {"url": "file:///etc/passwd"})
    check("opener refuses a local path", "error" in refused, refused)
    refused = s.call("shell:open", {"path": "ftp://example.org/x"})
    check("shell-open refuses other schemes", "error" in refused, refused)

    # A mistyped service argument is rejected, and the window keeps answering.
    refused = s.call("store:get", {"path": "page.json", "key": 5})
    check("store key of the wrong type rejected", "error" in refused, refused)
    check("still answering after mistyped arguments", s.call("get_platform") == {"ok": "linux"})
    # A call that cannot be read is refused with its cause, even a far too deep one (the web view's own
    # passing of such a message would end the page), and the window keeps answering.
    unreadable = [("a call nested 300 deep", "let a = []; for (let i = 0; i < 300; i++) a = [a];", "256 levels deep"),
                  ("a call nested 100,000 deep", "let a = []; for (let i = 0; i < 100000; i++) a = [a];",
                   "256 levels deep"),
                  ("a call holding a lone surrogate", "const a = 'half \\ud800 of a pair';", "lone UTF-16 surrogate")]
    for what, make, cause in unreadable:
        refused = s.post("/execute/async", {"script": """
            const [done] = arguments;
            """ + make + """
            window.webkit.messageHandlers.brenik.postMessage({cmd: 'save_identity', args: {certificate: a}})
              .then((v) => done('answered ' + JSON.stringify(v)), (e) => done('refused: ' + String(e && e.message)));
        """, "args": []})
        check(f"{what} is refused with its cause", isinstance(refused, str) and refused.startswith("refused")
              and cause in refused, refused)
    # What the web view cannot pass on at all would be dropped without an answer: refused with its cause.
    unsendable = [("a function", "const a = {onDone: () => 1};", "function"),
                  ("a Symbol", "const a = {tag: Symbol('x')};", "Symbol"),
                  ("a DOM node", "const a = [document.body];", "DOM node"),
                  ("a Proxy", "const a = new Proxy({serialNumber: '01'}, {});", "Proxy")]
    for what, make, cause in unsendable:
        refused = s.post("/execute/async", {"script": """
            const [done] = arguments;
            setTimeout(() => done('no answer'), 5000);
            """ + make + """
            window.webkit.messageHandlers.brenik.postMessage({cmd: 'save_identity', args: {certificate: a}})
              .then((v) => done('answered ' + JSON.stringify(v)), (e) => done('refused: ' + String(e && e.message)));
        """, "args": []})
        check(f"a call holding {what} is refused with its cause", isinstance(refused, str)
              and refused.startswith("refused") and cause in refused, refused)
    check("still answering after unreadable calls", s.call("get_platform") == {"ok": "linux"})
    # A refusal names what was sent whole, a NUL and what follows it included.
    refused = s.post("/execute/async", {"script": """
        const [done] = arguments;
        window.webkit.messageHandlers.brenik.postMessage({cmd: 'get_platform\\u0000x'})
          .then((v) => done('answered ' + JSON.stringify(v)), (e) => done(String(e && e.message)));
    """, "args": []})
    check("a refusal keeps a NUL of the command's name", refused == "Unknown command: get_platform\0x", refused)
    # The call posted is the one the wrapper checked: a getter that answers differently once the
    # checks are done (a function, which the web view would drop unanswered) changes nothing.
    answered = s.post("/execute/async", {"script": """
        const [done] = arguments;
        setTimeout(() => done('no answer'), 5000);
        let reads = 0;
        const args = { get filePath() { reads += 1; return reads <= 3 ? '/nonexistent/changing.cry' : () => 1; } };
        window.webkit.messageHandlers.brenik.postMessage({cmd: 'get_file_size', args})
          .then((v) => done('answered ' + JSON.stringify(v)), (e) => done('refused: ' + String(e && e.message)));
    """, "args": []})
    check("a getter that changes after the checks still gets its answer",
          answered == "refused: File not found", answered)

    refused = s.call("opener:reveal_item_in_dir", {"path": "relative/file.cry"})
    check("reveal refuses a relative path", "error" in refused, refused)
    refused = s.call("opener:reveal_item_in_dir", {"path": "/nonexistent/file.cry"})
    check("reveal refuses a missing file", "error" in refused and "No such file" in refused["error"], refused)

    # Events carry their data as JSON, never as script text.
    tricky = ['/tmp/a "quoted"/b.cry', "/tmp/x'); alert(1); ('", "/tmp/é ü/\\n.zip"]
    got = s.post("/execute/async", {"script": """
        const [paths, done] = arguments;
        window.addEventListener('brenik:drag-drop', (e) => done(e.detail), {once: true});
        window.webkit.messageHandlers.brenik.postMessage(
          {cmd: 'event:emit', args: {event: 'brenik:drag-drop', payload: {paths}}});
    """, "args": [tricky]})
    check("event detail arrives as data", got == {"paths": tricky}, got)

    # Real drags of two files from another window: a drop happens only on a
    # release inside the window, at the release point; leaving sends one leave.
    drop_dir = os.path.join(os.environ.get("XDG_DATA_HOME", "/tmp"), "drop me")
    os.makedirs(drop_dir, exist_ok=True)
    dropped = [os.path.join(drop_dir, "report 1.pdf"), os.path.join(drop_dir, "it's \"quoted\".cry")]
    for p in dropped:
        open(p, "w").close()
    s.script("""
        window.__drag = {drops: [], overs: 0, leaves: 0};
        window.addEventListener('brenik:drag-over', () => { window.__drag.overs++; });
        window.addEventListener('brenik:drag-leave', () => { window.__drag.leaves++; });
        window.addEventListener('brenik:drag-drop', (e) => window.__drag.drops.push(e.detail));
        return null;""")
    origin_x, origin_y = window_origin()

    def drag(points):
        s.script("window.__drag.drops = []; window.__drag.overs = 0; window.__drag.leaves = 0; return null;")
        subprocess.run([X_INPUT, "drag", points, *dropped], timeout=30)
        time.sleep(0.5)
        return s.script("return window.__drag")

    seen = drag("400,300:1000,900")
    check("a drag across the window and out drops nothing", seen["drops"] == [] and seen["overs"] > 0, seen)
    check("leaving the window sends one drag-leave", seen["leaves"] == 1, seen)
    seen = drag("400,300")
    drops = seen["drops"]
    check("a release inside the window drops the files once, with their paths",
          len(drops) == 1 and drops[0].get("paths") == dropped, seen)
    position = drops[0].get("position", {}) if drops else {}
    check("the drop carries the release position",
          abs(position.get("x", -99) - (400 - origin_x)) <= 2 and abs(position.get("y", -99) - (300 - origin_y)) <= 2,
          (position, origin_x, origin_y))
    check("a drop sends no drag-leave", seen["leaves"] == 0, seen)
    check("a drop does not navigate", s.get("/url") == "vantorel://app/index.html", s.get("/url"))

    # A same-origin subframe gets the message handler too, but is not answered.
    from_frames = s.post("/execute/async", {"script": """
        const done = arguments[0];
        const ask = (frame) => {
          const handler = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.brenik;
          if (!handler) return Promise.resolve('no handler');
          return handler.postMessage({cmd: 'get_stored_credentials_with_password', args: {}})
            .then((v) => 'answered: ' + JSON.stringify(v), (e) => 'refused: ' + String(e && e.message || e));
        };
        const make = (setup) => new Promise((resolve) => {
          const frame = document.createElement('iframe');
          setup(frame);
          document.body.appendChild(frame);
          setTimeout(() => ask(frame).then(resolve), 300);
        });
        Promise.all([make(() => {}), make((f) => { f.srcdoc = '<p>inner</p>'; }),
                     make((f) => { f.src = 'about:blank'; })]).then(done, (e) => done(String(e)));
    """, "args": []})
    check("subframes are not answered",
          isinstance(from_frames, list) and len(from_frames) == 3
          and all(str(r).startswith("refused") for r in from_frames), from_frames)
    check("the main frame still is", s.call("get_platform") == {"ok": "linux"})

    # The key-value store keeps to its own files.
    data_folder = os.path.join(os.environ["XDG_DATA_HOME"], "com.vantorel.radir")
    before = s.call("get_settings")
    for path, why in [("settings.json", "the settings file"), ("x\u0000y", "a name with NUL"),
                      ("webview", "a folder"), ("../settings.json", "a path")]:
        refused = s.call("store:set", {"path": path, "key": "cipherAlgo", "value": "XOR"})
        check(f"store refuses {why}", "error" in refused and "stream" not in refused["error"], refused)
        refused = s.call("store:save", {"path": path})
        check(f"store refuses to save {why}", "error" in refused, refused)
    check("store left the settings alone", s.call("get_settings") == before, s.call("get_settings"))
    check("no file named by the part before a NUL", not os.path.exists(os.path.join(data_folder, "x")))
    stored = [s.call("store:set", {"path": "page.json", "key": "k", "value": [1, "two"]}),
              s.call("store:save", {"path": "page.json"})]
    with open(os.path.join(data_folder, "page.json")) as f:
        check("a store file of its own is written", stored == [{"ok": None}] * 2 and json.load(f) == {"k": [1, "two"]},
              stored)

    # The web view keeps its local storage in the data folder and its caches with the user's caches.
    cache_folder = os.path.join(os.environ["XDG_CACHE_HOME"], "com.vantorel.radir")
    check("the web view's caches are under XDG_CACHE_HOME",
          os.path.isdir(os.path.join(cache_folder, "webview"))
          and not os.path.exists(os.path.join(data_folder, "webview", "cache")),
          (listing(data_folder), listing(cache_folder)))

    # A second start without arguments raises the running window and ends with
    # status 0; the command line works beside it.
    subprocess.run([X_INPUT, "unmap", "Vantorel Radir"], timeout=10)
    check("window hidden for the second start", wait_for(lambda: map_state() == "IsUnMapped", 5), map_state())
    first = app_pids()
    second = subprocess.run([EXE], capture_output=True, text=True, timeout=30)
    check("a second start ends with status 0", second.returncode == 0, (second.returncode, second.stderr))
    check("a second start raises the running window", wait_for(lambda: map_state() == "IsViewable", 5), map_state())
    check("a second start opens no second program", app_pids() == first, (first, app_pids()))
    check("the page is untouched by a second start", s.call("get_platform") == {"ok": "linux"})
    cli = subprocess.run([EXE, "--version"], capture_output=True, text=True, timeout=30)
    check("the command line runs beside the window", cli.returncode == 0 and cli.stdout.strip(), cli)

    # The file-open dialog with filters: a location typed into it comes back as the path.
    chosen = os.path.join(drop_dir, "picked.cry")
    open(chosen, "w").close()
    s.script("""
        window.__picked = undefined;
        window.webkit.messageHandlers.brenik.postMessage({cmd: 'dialog:open', args: {
            title: 'Pick a document', filters: [{name: 'Documents', extensions: ['cry', 'zip']}]}})
          .then((p) => { window.__picked = {path: p}; }, (e) => { window.__picked = {error: String(e)}; });
        return null;""")
    # Keys typed while a slow machine is still building the dialog are lost: type again
    # (the location entry selects what it holds) until the dialog answers.
    picked = None
    for _ in range(3):
        subprocess.run([X_INPUT, "type", "Pick a document", chosen], timeout=60)
        picked = wait_for(lambda: s.script("return window.__picked"), 20)
        if picked:
            break
    check("file-open dialog answers the chosen path", picked == {"path": chosen}, picked)

    # Content-security policy: no eval, no inline script.
    blocked = s.script("try { eval('1'); return 'allowed'; } catch (e) { return 'blocked'; }")
    check("eval blocked by the policy", blocked == "blocked", blocked)

    # Navigation away from the own origin is refused.
    s.script("window.location.href = 'https://example.org/'; return null;")
    time.sleep(0.5)
    check("navigation to another origin refused", s.get("/url") == "vantorel://app/index.html", s.get("/url"))

    # Screenshot for a person to look at.
    png = s.get("/screenshot")
    os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
    with open(SCREENSHOT, "wb") as f:
        f.write(base64.b64decode(png))
    check("screenshot saved", os.path.getsize(SCREENSHOT) > 1000)

    # Written just before closing, local storage survives a restart.
    s.script("localStorage.setItem('locale', 'fr'); return null;")
    running = app_pids()
    s.close()
    check("closing the window ends the program", wait_gone(running), running)

    s2 = Window(PORT, EXE)
    s2.wait_loaded()
    kept = s2.script("return localStorage.getItem('locale')")
    check("local storage survives a restart", kept == "fr", kept)
    footer = s2.script("return document.querySelector('.app-footer').textContent")
    check("the footer shows the version", "4.0.0" in (footer or ""), footer)

    s2.close()
    wait_gone(app_pids())

    # The page's web process dies: the page comes back and says so once on the
    # report line; a second death soon after shows a message instead of another
    # reload. (A driven page ends its driver session when it crashes, so this
    # start is a plain one, watched from outside.)
    report_red = "c62828"  # the report line's error text

    def red_pixels():
        out = subprocess.run([X_INPUT, "count", "Vantorel Radir", report_red], capture_output=True, text=True,
                             timeout=10).stdout.strip()
        return int(out) if out.isdigit() else -1

    app = subprocess.Popen([EXE], stderr=subprocess.PIPE, text=True)
    first_web = wait_for(lambda: web_processes(app.pid), 20)
    check("the page has its web process", len(first_web or []) == 1, first_web)
    time.sleep(2)
    check("no error on the report line at start", red_pixels() == 0, red_pixels())
    for pid in first_web or []:
        os.kill(pid, signal.SIGKILL)
    new_web = wait_for(lambda: [p for p in web_processes(app.pid) if p not in first_web], 45)
    check("a new web process after the crash", bool(new_web), new_web)
    check("the report line tells of the crash", wait_for(lambda: red_pixels() > 20, 45), red_pixels())
    for pid in new_web or []:
        os.kill(pid, signal.SIGKILL)
    time.sleep(3)
    check("a second crash is not reloaded", web_processes(app.pid) == [], web_processes(app.pid))
    check("the program keeps running after a second crash", app.poll() is None)
    check("the window stays up with its message in place of the page",
          map_state() == "IsViewable" and red_pixels() == 0, (map_state(), red_pixels()))

    # A driven start beside a running copy still gets a window of its own.
    s3 = Window(PORT, EXE)
    s3.wait_loaded()
    check("a driven start beside a running copy gets its own window",
          s3.call("get_platform") == {"ok": "linux"} and len(app_pids()) == 2, app_pids())
    driven = [p for p in app_pids() if p != app.pid]
    s3.close()
    wait_gone(driven)

    app.terminate()
    _, err = app.communicate(timeout=15)
    check("each crash is logged once", err.count("ended unexpectedly") == 2, err)

    return summary()


if __name__ == "__main__":
    sys.exit(main())
