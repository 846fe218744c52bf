#!/usr/bin/python3
"""A start while the last window closes always ends with a window.

Usage: second_start_window_test.py <executable> <driver port> <work folder>

Run by run_window_suite.sh (Xvfb, a private session bus, WebKitWebDriver), with the machine kept busy
as CI's two cores are:
- driven windows are closed and new ones asked for at once, round after round: every new one opens
  and answers;
- a user's start (not driven) meets the program of a closing window (held still meanwhile, as a busy
  machine holds it): it must not fail, nor end having raised the window that was going away; it
  waits for that one to end and is then the one instance on the session bus, with its own window.
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, processes, program_on_display, summary, wait_until  # noqa: E402

EXE, PORT, WORK = sys.argv[1:4]
IDENTIFIER = "com.vantorel.radir"
DRIVEN_ROUNDS = int(os.environ.get("SECOND_START_ROUNDS", "8"))
USER_ROUNDS = 3
HOLD = 4.0  # long enough for the start to reach the session bus on a busy machine


def owner_pid():
    """The process that holds the program's name on the session bus, or None."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          IDENTIFIER], capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"\(uint32 (\d+),\)", out)
    return int(found.group(1)) if found else None


def gone(pid):
    return pid is None or not os.path.exists(f"/proc/{pid}")


def open_window():
    """A driven window that answers, or None (recorded) when the start failed."""
    try:
        w = Window(PORT, EXE)
    except SystemExit as e:
        check("a new driven window opens", False, e)
        return None
    w.wait_loaded()
    return w


def driven_restarts():
    answered = 0
    for _ in range(DRIVEN_ROUNDS):
        w = open_window()
        if w is None:
            continue
        answered += w.call("get_platform") == {"ok": "linux"}
        w.close()
    check(f"{DRIVEN_ROUNDS} driven windows opened right after a close, each answering", answered == DRIVEN_ROUNDS,
          answered)


def children(pid, prefix):
    return [child for child, parent, name in processes() if parent == pid and name.startswith(prefix)]


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def user_start_while_closing(round_number):
    """A user's start meets the driven window's program while it closes: its web engine's network
    process is held still, so that the close waits for local storage, and once the page is ended the
    program itself is held while the start reaches the session bus; then both are let go."""
    w = open_window()
    if w is None:
        return
    closing = program_on_display(EXE)
    pages, network = children(closing, "WebKitWebProc"), children(closing, "WebKitNetworkP")
    held = network + [closing]
    for pid in network:
        os.kill(pid, signal.SIGSTOP)
    w.script("setTimeout(() => window.close(), 0); return null;")
    wait_until(lambda: not any(running(page) for page in pages), 15)  # the close has begun
    os.kill(closing, signal.SIGSTOP)
    env = {k: v for k, v in os.environ.items() if k != "WEBKIT_INSPECTOR_SERVER"}
    log = open(os.path.join(WORK, "user-start.log"), "w+")
    start = subprocess.Popen([EXE], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        time.sleep(HOLD)
        for pid in reversed(held):
            os.kill(pid, signal.SIGCONT)
        wait_until(lambda: gone(closing), 30)
        own = wait_until(lambda: owner_pid() == start.pid or start.poll() is not None, 30)
        log.seek(0)
        check(f"round {round_number}: a start meeting a closing program opens its own window once that one ended",
              own and start.poll() is None and owner_pid() == start.pid,
              (start.poll(), owner_pid(), start.pid, log.read().strip()))
    finally:
        for pid in held:
            if not gone(pid):
                os.kill(pid, signal.SIGCONT)
        w.close()
        if start.poll() is None:
            start.send_signal(signal.SIGTERM)
        start.wait(timeout=30)
        wait_until(lambda: owner_pid() is None, 10)


def main():
    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    try:
        driven_restarts()
        for round_number in range(1, USER_ROUNDS + 1):
            user_start_while_closing(round_number)
    finally:
        for busy in load:
            busy.kill()
            busy.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
