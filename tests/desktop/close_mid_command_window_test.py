#!/usr/bin/python3
"""Closing the window while a file command writes its output leaves nothing beside the input.

Usage: close_mid_command_window_test.py <executable> <driver port> <work folder> <failing_calls> <slow_stand_ins>
                                        <unanswered_close> <x_input>

Run by run_window_suite.sh (Xvfb, a private session bus, WebKitWebDriver). The program runs as on a
file system without unnamed files, hard links or exclusive renames (the fault library's "without
links"), so every output is written under a hidden stand-in beside it; writes into those stand-ins
are slowed, so that each command is still writing when the window closes. For a decryption of a
.cry and of a .zip, and an encryption into a .cry and into a .zip: start the command, wait for its
stand-in to hold data, let the page close the window, and wait for the program to end. Nothing
but the input may be left in its folder, and the program must end although a command was running.

The decryption of a .cry is also closed as the user closes the window (the window manager's request):
with a page that answers; and with a page whose web process is held still, under a web engine that
leaves the close to the page (the preload `unanswered_close`), once and twice. The close must not wait
for such a page past its deadline, a second request closes at once, and the held web process must not
outlive the program.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, program_on_display, summary, wait_until, web_processes  # noqa: E402

EXE, PORT, WORK, FAILING_CALLS, SLOW_STAND_INS, UNANSWERED_CLOSE, X_INPUT = sys.argv[1:8]
PASSWORD = "closing mid-way 7"
SIZE = 24 * 1024 * 1024
RATE = 1024 * 1024  # bytes a second into a stand-in: 24 s of writing, far longer than a close takes
OUTPUTS = os.path.join(WORK, "outputs")
TITLE = "Vantorel Radir"
# Seconds from the user's first close request to the program's end: the close's own deadline (a few
# seconds), the end's short wait for outputs making their stand-ins, and a busy machine's delays; well
# inside the stand-in's writing time, so that the command the close was meant to stop cannot finish.
USER_CLOSE_LIMIT = 15

START_CALL = """
    const [cmd, args] = arguments;
    window.webkit.messageHandlers.brenik.postMessage({cmd, args}).then(() => {}, () => {});
    return null;
"""


def program_wrapper(name, *more_preloads):
    """The program as the driver starts it, on the file system without links, stand-ins slowed."""
    path = os.path.join(WORK, name)
    preloads = " ".join((FAILING_CALLS, SLOW_STAND_INS) + more_preloads)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"export LD_PRELOAD='{preloads}' FAILING_CALLS_WITHOUT=links\n"
                f"export SLOW_STAND_INS_UNDER='{OUTPUTS}/' SLOW_STAND_INS_RATE={RATE} TMPDIR='{os.path.join(WORK, 'tmp')}'\n"
                f"exec '{EXE}' \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def stand_ins(folder):
    return [name for name in os.listdir(folder) if name.endswith(".part")]


def writing(folder):
    """True once a stand-in in `folder` holds data."""
    for name in stand_ins(folder):
        try:
            if os.path.getsize(os.path.join(folder, name)) > 0:
                return True
        except OSError:
            pass
    return False


def page_closes(w, pid):
    """As the user's close arrives once the page let it go: the program closes its window itself.
    Answers the time limit for the end and the processes held."""
    w.script("setTimeout(() => window.close(), 0); return null;")
    return 30, []


def user_closes(requests, held=False):
    """The user closes the window `requests` times, half a second apart; with `held`, the page's web
    process is held still first."""
    def close(w, pid):
        pages = web_processes(pid) if held else []
        for page in pages:
            os.kill(page, signal.SIGSTOP)
        for request in range(requests):
            if request:
                time.sleep(0.5)
            # Only the first must find the window: a later one may come after the close.
            subprocess.run([X_INPUT, "close", TITLE], check=request == 0, timeout=30)
        return USER_CLOSE_LIMIT, pages
    return close


def gone(pid):
    """True once `pid` has ended (a zombie not yet reaped counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def set_output_format(w, fmt):
    reply = w.call("get_settings")
    settings = dict(reply["ok"]["settings"])
    settings["encryptedFileFormat"] = fmt
    saved = w.call("save_settings", {"settings": settings})
    if not (isinstance(saved, dict) and saved.get("ok", {}).get("success")):
        raise SystemExit(f"cannot save the settings: {saved}")


def main():
    os.makedirs(os.path.join(WORK, "tmp"))
    os.makedirs(OUTPUTS)
    source = os.path.join(WORK, "source.bin")
    with open(source, "wb") as f:
        for _ in range(SIZE // (1 << 20)):
            f.write(os.urandom(1 << 20))
    document = os.path.join(WORK, "source.bin.cry")
    subprocess.run([EXE, "encrypt", "-i", source, "-o", document, "-p", PASSWORD], check=True,
                   stdout=subprocess.DEVNULL)
    archive = os.path.join(WORK, "source.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        z.write(document, "source.bin.cry")
    wrapper = program_wrapper("vantorel-vault-without-links")
    unanswered = program_wrapper("vantorel-vault-close-unanswered", UNANSWERED_CLOSE)

    decrypt = {"password": PASSWORD, "outputPath": None}
    encrypt = {"outputPath": None, "certificateParams": None, "encryptionMode": "PASSWORD"}
    cry = (document, "doc.cry", "decrypt_file", decrypt, None)
    # (name, (input file, its name in the folder, command, arguments but filePath, output format), program, close)
    cases = [
        ("decryption of a .cry", cry, wrapper, page_closes),
        ("decryption of a .zip", (archive, "doc.zip", "decrypt_file", decrypt, None), wrapper, page_closes),
        ("encryption into a .cry", (source, "source.bin", "encrypt_file", encrypt, "cry"), wrapper, page_closes),
        ("encryption into a .zip", (source, "source.bin", "encrypt_file", encrypt, "zip"), wrapper, page_closes),
        ("decryption of a .cry closed by the user", cry, wrapper, user_closes(1)),
        ("decryption of a .cry closed by the user, its page held still and not answering", cry, unanswered,
         user_closes(1, held=True)),
        ("decryption of a .cry closed twice by the user, its page held still and not answering", cry, unanswered,
         user_closes(2, held=True)),
    ]
    for index, (name, (original, input_name, command, arguments, fmt), program, close) in enumerate(cases):
        folder = os.path.join(OUTPUTS, str(index))
        os.makedirs(folder)
        target = os.path.join(folder, input_name)
        os.link(original, target)
        w = Window(PORT, program)
        w.wait_loaded()
        pid = program_on_display(EXE)
        if fmt is not None:
            set_output_format(w, fmt)
        w.script(START_CALL, command, dict(arguments, filePath=target))
        if not check(f"{name}: its stand-in fills beside the input", wait_until(lambda: writing(folder), 60),
                     os.listdir(folder)):
            w.close()
            continue
        started = time.monotonic()
        limit, held = close(w, pid)
        ended = wait_until(lambda: pid is None or not os.path.exists(f"/proc/{pid}"), limit)
        check(f"{name}: the program ends with the window", ended,
              f"still running {time.monotonic() - started:.1f} s after the close began")
        if not ended:
            os.kill(pid, 9)
        if held:
            check(f"{name}: the held web process ends with the program", wait_until(lambda: all(map(gone, held)), 10),
                  held)
            for page in held:
                if not gone(page):
                    os.kill(page, signal.SIGKILL)
        w.close()
        check(f"{name}: nothing but the input is left", sorted(os.listdir(folder)) == [input_name],
              sorted(os.listdir(folder)))
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
