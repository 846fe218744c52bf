#!/usr/bin/python3
"""The generated password leaves the clipboard even when the page that copied it cannot clear it.

Usage: clipboard_window_test.py <executable> <driver port> <x_input helper> <screenshot folder>

Run by run_encryption_window_test.sh (Xvfb, a private D-Bus session with gnome-keyring, the stand-in
account service, WebKitWebDriver). Each case signs in, encrypts a file, copies the password with the
page's copy button and, during the page's two-minute countdown:
- ends the page's web process: once the window has reloaded the page, the clipboard is empty;
- closes the window: before the program goes, it replaces the password with an empty text (seen as
  a clipboard manager sees it, which keeps the last text it read);
- stops the page's web process, with the program's deadline shortened (a test build's switch): the
  deadline empties the clipboard without the page.
The clipboard is read with xclip.
"""
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, program_on_display, summary, wait_until, web_processes  # noqa: E402
# The same arguments and environment as the encryption test, whose steps these cases share.
from encryption_window_test import (EXE, X_INPUT, PORT, clipboard, drop, encrypt_and_wait,  # noqa: E402
                                    new_input, sign_in)

SHORT_DEADLINE = 4  # seconds, for the deadline case


def our_program():
    return program_on_display(EXE)


def copied_password(w, root, name):
    """Signs in, encrypts a new file and copies its password; answers the password."""
    w.wait_loaded()
    sign_in(w)
    drop(w, new_input(root, name, size=1000))
    if not encrypt_and_wait(w):
        raise RuntimeError(f"encryption failed: {w.text('.report-message')!r}")
    password = w.text(".password-text")
    w.click(".copy-button")
    w.wait_css(".countdown")
    if not check("the clipboard holds the copied password", bool(password) and clipboard() == password, clipboard()):
        raise RuntimeError("the copy did not reach the clipboard")
    return password


def close_and_wait(w):
    """Closes the window through the driver; a program the driver no longer reaches (its page was
    reloaded under it) is ended, so that the next case finds only its own."""
    program = our_program()
    w.close()
    if not wait_until(lambda: our_program() is None, 15) and our_program() == program:
        os.kill(program, signal.SIGTERM)
        wait_until(lambda: our_program() is None, 10)


def web_process_ends(root):
    w = Window(PORT, EXE)
    try:
        password = copied_password(w, root, "ended.txt")
        program = our_program()
        pages = web_processes(program)
        check("the page's web process found", bool(pages), program)
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: clipboard() != password, 15)
        check("the ended page's password is off the clipboard", clipboard() == "", clipboard())
        # The driver's session ended with the page, so its scripts cannot tell: the program is watched.
        check("the program started the page again",
              wait_until(lambda: bool(set(web_processes(program)) - set(pages)), 30))
    finally:
        close_and_wait(w)


def window_closes(root):
    watcher = subprocess.Popen([X_INPUT, "watch-clipboard"], stdout=subprocess.PIPE, text=True)
    try:
        watcher.stdout.readline()  # "watching"
        w = Window(PORT, EXE)
        try:
            password = copied_password(w, root, "closed.txt")
        finally:
            close_and_wait(w)
        check("the program ended", our_program() is None)
        time.sleep(0.5)
    finally:
        watcher.terminate()
        seen = [(line.split() + [""])[:2] for line in watcher.communicate(timeout=10)[0].splitlines()]
    changes = [(how, None if text == "none" else bytes.fromhex(text).decode()) for how, text in seen]
    copied = max((i for i, (_, text) in enumerate(changes) if text == password), default=None)
    check("the watcher saw the password copied", copied is not None, seen)
    replaced = [text for how, text in changes[copied + 1:] if how == "new"] if copied is not None else []
    check("the password was replaced before the program ended", replaced and password not in replaced, changes)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def driver_with(environment):
    """A second WebKitWebDriver whose program runs with `environment` added; (process, port)."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--host=127.0.0.1", f"--port={port}"],
                              env={**os.environ, **environment},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def answers():
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1)
            return True
        except OSError:
            return False
    if not wait_until(answers, 10):
        driver.kill()
        raise RuntimeError("the second WebKitWebDriver did not start")
    return driver, port


def deadline_passes(root):
    driver, port = driver_with({"BRENIK_TEST_CLIPBOARD_SECONDS": str(SHORT_DEADLINE)})
    try:
        w = Window(port, EXE)
        try:
            password = copied_password(w, root, "quiet.txt")
            pages = web_processes(our_program())
            for pid in pages:
                os.kill(pid, signal.SIGSTOP)  # the page's own countdown cannot run
            try:
                wait_until(lambda: clipboard() != password, SHORT_DEADLINE + 10)
                check("the deadline took the password off the clipboard", clipboard() == "", clipboard())
            finally:
                for pid in pages:
                    os.kill(pid, signal.SIGCONT)
        finally:
            close_and_wait(w)
    finally:
        driver.terminate()
        driver.wait(timeout=10)


def main():
    root = os.path.join(os.environ["XDG_DATA_HOME"], "clipboard-window")
    os.makedirs(root)
    for case in (web_process_ends, window_closes, deadline_passes):
        try:
            case(root)
        except Exception as error:  # a step that cannot go on: report it and go to the next case
            check(f"{case.__name__} ran to the end", False, repr(error))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
