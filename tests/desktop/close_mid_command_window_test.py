#!/usr/bin/python3
"""Closing the window while a file command writes its output leaves nothing beside the input.

Usage: close_mid_command_window_test.py <executable> <driver port> <work folder> <failing_calls> <slow_stand_ins>

Run by run_window_suite.sh (Xvfb, a private session bus, WebKitWebDriver). The program runs as on a
file system without unnamed files, hard links or exclusive renames (the fault library's "without
links"), so every output is written under a hidden stand-in beside it; writes into those stand-ins
are slowed, so that each command is still writing when the window closes. For a decryption of a
.cry and of a .zip, and an encryption into a .cry and into a .zip: start the command, wait for its
stand-in to hold data, let the page close the window, and wait for the program to end. Nothing
but the input may be left in its folder, and the program must end although a command was running.
"""
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, program_on_display, summary, wait_until  # noqa: E402

EXE, PORT, WORK, FAILING_CALLS, SLOW_STAND_INS = sys.argv[1:6]
PASSWORD = "closing mid-way 7"
SIZE = 24 * 1024 * 1024
RATE = 2 * 1024 * 1024  # bytes a second into a stand-in: 12 s of writing, far longer than a close takes
OUTPUTS = os.path.join(WORK, "outputs")

START_CALL = """
    const [cmd, args] = arguments;
    window.webkit.messageHandlers.brenik.postMessage({cmd, args}).then(() => {}, () => {});
    return null;
"""


def program_wrapper():
    """The program as the driver starts it, on the file system without links, stand-ins slowed."""
    path = os.path.join(WORK, "vantorel-vault-without-links")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"export LD_PRELOAD='{FAILING_CALLS} {SLOW_STAND_INS}' FAILING_CALLS_WITHOUT=links\n"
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
    wrapper = program_wrapper()

    # (name, input file, its name in the folder, command, arguments but filePath, output format)
    cases = [
        ("decryption of a .cry", document, "doc.cry", "decrypt_file", {"password": PASSWORD, "outputPath": None}, None),
        ("decryption of a .zip", archive, "doc.zip", "decrypt_file", {"password": PASSWORD, "outputPath": None}, None),
        ("encryption into a .cry", source, "source.bin", "encrypt_file",
         {"outputPath": None, "certificateParams": None, "encryptionMode": "PASSWORD"}, "cry"),
        ("encryption into a .zip", source, "source.bin", "encrypt_file",
         {"outputPath": None, "certificateParams": None, "encryptionMode": "PASSWORD"}, "zip"),
    ]
    for index, (name, original, input_name, command, arguments, fmt) in enumerate(cases):
        folder = os.path.join(OUTPUTS, str(index))
        os.makedirs(folder)
        target = os.path.join(folder, input_name)
        os.link(original, target)
        w = Window(PORT, wrapper)
        w.wait_loaded()
        pid = program_on_display(EXE)
        if fmt is not None:
            set_output_format(w, fmt)
        w.script(START_CALL, command, dict(arguments, filePath=target))
        if not check(f"{name}: its stand-in fills beside the input", wait_until(lambda: writing(folder), 60),
                     os.listdir(folder)):
            w.close()
            continue
        # As the user's close arrives once the page let it go: the program closes its window itself.
        w.script("setTimeout(() => window.close(), 0); return null;")
        ended = wait_until(lambda: pid is None or not os.path.exists(f"/proc/{pid}"), 30)
        check(f"{name}: the program ends with the window", ended, pid)
        if not ended:
            os.kill(pid, 9)
        w.close()
        check(f"{name}: nothing but the input is left", sorted(os.listdir(folder)) == [input_name],
              sorted(os.listdir(folder)))
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
