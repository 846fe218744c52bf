#!/usr/bin/python3
"""A start while the last window closes always ends with a window; one that meets a hung program says so.

Usage: second_start_window_test.py <executable> <driver port> <work folder> <x_input>

Run by run_window_suite.sh (Xvfb, a private session bus, WebKitWebDriver), with the machine kept busy
as CI's two cores are:
- driven windows are closed and new ones asked for at once, round after round: every new one opens
  and answers;
- a user's start (not driven) meets the program of a closing window (held still meanwhile, as a busy
  machine holds it): it must not fail, nor end having raised the window that was going away; it
  waits for that one to end and is then the one instance on the session bus, with its own window;
- a user's start meets a program that is not leaving but does not answer (held still): it says so, on
  standard error and in a message window of its own (a start from the menu has no terminal), rather
  than fail unseen when the session bus's own limit for a call ends its wait, and ends with a failure
  once that window is closed.
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, processes, program_on_display, summary, wait_until  # noqa: E402

EXE, PORT, WORK, X_INPUT = sys.argv[1:5]
IDENTIFIER = "com.vantorel.radir"
TITLE = "Vantorel Radir"
NOT_ANSWERING = "Vantorel Radir is running but not answering"
# Seconds a start may take to show that the running program does not answer: its own wait for an answer
# (ten seconds), and its start-up on a busy machine. Without that wait, the start gives up only when the
# session bus's own limit for a call (25 s) ends it, and shows nothing.
NOT_ANSWERING_LIMIT = 40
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


def shown_windows(pid, title):
    """The ids of the top-level windows titled `title` that process `pid` shows."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    found = []
    for window in re.findall(r"^\s*(0x[0-9a-f]+) \"" + re.escape(title) + r"\"", listing, re.M):
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True,
                               timeout=10).stdout
        state = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
        if owner.strip().endswith(f"= {pid}") and "IsViewable" in state:
            found.append(window)
    return found


def user_start_while_not_answering():
    """A user's start meets the driven window's program held still, not leaving: as a program that hangs."""
    w = open_window()
    if w is None:
        return
    hung = program_on_display(EXE)
    os.kill(hung, signal.SIGSTOP)
    env = {k: v for k, v in os.environ.items() if k != "WEBKIT_INSPECTOR_SERVER"}
    log = open(os.path.join(WORK, "not-answering-start.log"), "w+")
    started = time.monotonic()
    start = subprocess.Popen([EXE], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        dialog = []

        def shown_or_ended():
            dialog[:] = shown_windows(start.pid, TITLE)
            return dialog or start.poll() is not None

        wait_until(shown_or_ended, NOT_ANSWERING_LIMIT)
        log.seek(0)
        if not check("a start meeting a program that does not answer shows a message window in time", dialog,
                     (f"{time.monotonic() - started:.1f} s", start.poll(), log.read().strip())):
            return
        subprocess.run([X_INPUT, "close", dialog[0]], check=True, timeout=30)
        start.wait(timeout=30)
        log.seek(0)
        said = log.read()
        check("once its message is closed, that start ends with a failure, saying why on standard error",
              start.returncode not in (0, None) and NOT_ANSWERING in said, (start.returncode, said.strip()))
    finally:
        os.kill(hung, signal.SIGCONT)
        if start.poll() is None:
            start.kill()
            start.wait(timeout=30)
        w.close()
        wait_until(lambda: owner_pid() is None, 10)


def main():
    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    try:
        driven_restarts()
        for round_number in range(1, USER_ROUNDS + 1):
            user_start_while_closing(round_number)
        user_start_while_not_answering()
    finally:
        for busy in load:
            busy.kill()
            busy.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
