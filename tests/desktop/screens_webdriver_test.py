#!/usr/bin/python3
"""The decryption and account screens in the real window, against the real commands.

Usage: screens_webdriver_test.py <executable> <driver port> <x_input helper> <screenshot folder> [account]
Run under an X server with a private XDG_DATA_HOME and HOME (the wrapper sets them up). With "account",
the program talks to the stand-in service that the wrapper started (BRENIK_TEST_SERVICE_URL), which
knows the user ACCOUNT_EMAIL with ACCOUNT_PASSWORD.
"""
import base64
import filecmp
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import KEY_ENTER, KEY_TAB, Window, check, summary  # noqa: E402

EXE, PORT, X_INPUT, SHOTS = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
WITH_ACCOUNT = sys.argv[5:6] == ["account"]
ACCOUNT_EMAIL = "alice@example.org"
ACCOUNT_PASSWORD = "first Password 1"
def save(session, name):
    os.makedirs(SHOTS, exist_ok=True)
    with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
        f.write(base64.b64decode(session.screenshot()))


def windows_titled(title):
    """How many windows on the display carry this title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    return sum(1 for line in tree.splitlines() if f'"{title}"' in line)


def decryption(s, work):
    """A document made by the command line, dropped on the window, decrypted with its password."""
    source_dir = os.path.join(work, "source")
    drop_dir = os.path.join(work, "to open")
    os.makedirs(source_dir)
    os.makedirs(drop_dir)
    original = os.path.join(source_dir, "notes d'été.txt")
    with open(original, "wb") as f:
        f.write(os.urandom(3000) + "fin du texte\n".encode())
    document = os.path.join(drop_dir, "notes.cry")
    password = "correct horse battery"
    made = subprocess.run([EXE, "encrypt", "-i", original, "-o", document, "-p", password],
                          capture_output=True, text=True, timeout=60)
    check("command line encrypts the sample", made.returncode == 0 and os.path.exists(document),
          made.stdout + made.stderr)

    s.click(".tab-button[data-tab=decryption]")
    check("drop zone shown", s.appears(".file-selector"))
    # The file dialog is modal: a double click on Browse opens one, and it chooses the file.
    s.double_click(".file-selector-button")
    time.sleep(1.5)
    check("a double click opens one file dialog", windows_titled("Open File") == 1, windows_titled("Open File"))
    # Keys typed while a slow machine is still building the dialog are lost: type again until it answers.
    for _ in range(3):
        subprocess.run([X_INPUT, "type", "Open File", document], timeout=60)
        if s.appears(".file-info", timeout=20):
            break
    check("the dialog's file is described", s.appears(".file-info", timeout=1), s.text(".report-message"))
    check("no second dialog follows", windows_titled("Open File") == 0, windows_titled("Open File"))
    s.click(".cancel-button")
    check("drop zone back after cancel", s.appears(".file-selector"))
    subprocess.run([X_INPUT, "drag", "400,300", document], timeout=30)
    check("dropped document described", s.appears(".file-info"), s.text(".report-message"))
    check("recorded file name shown", s.text(".file-info-name") == "notes d'été.txt", s.text(".file-info-name"))
    check("folder shown", s.text(".file-info-folder") == drop_dir, s.text(".file-info-folder"))
    check("password mode", s.text("[data-item=mode] .file-info-value") == "Password",
          s.text("[data-item=mode] .file-info-value"))
    save(s, "window-decryption-file")

    s.type_into(".decryption-panel .password-control", "wrong password")
    s.click(".decrypt-button")
    shown = s.poll("const e = document.querySelector('.report-message'); return e && e.textContent")
    check("a wrong password is reported", shown == "Invalid password", shown)
    check("password field cleared", s.script(
        "return document.querySelector('.decryption-panel .password-control').value") == "")

    # From the keyboard: Enter in the password field decrypts, and the focus goes on from the result.
    s.type_into(".decryption-panel .password-control", password)
    s.press(KEY_ENTER)
    check("decryption ends", s.appears(".reveal-button", timeout=60), s.text(".report-message"))
    shown = s.poll("return document.activeElement.classList.contains('reveal-button')", timeout=5)
    check("the focus goes to Show file after a keyboard decryption", shown, s.focused())
    check("success reported", s.text(".report-message") == "File decrypted successfully", s.text(".report-message"))
    output = os.path.join(drop_dir, "notes d'été.txt")
    check("decrypted file matches the original", os.path.exists(output) and filecmp.cmp(original, output, False),
          os.listdir(drop_dir))
    save(s, "window-decryption-done")
    s.click(".another-button")
    check("drop zone back", s.appears(".file-selector"))


def tabs(s):
    return s.script("return [...document.querySelectorAll('.tab-button')].map((b) => b.dataset.tab)")


def field_value(s, css):
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)


def dialog_keys(s):
    """Shift+Tab as the window delivers it stays inside a dialog; Enter after it acts inside the dialog only."""
    s.click(".tab-button[data-tab=settings]")
    s.click(".no-identity")
    check("identity selector open", s.appears(".certificate-selector"))
    s.wait_for("return !document.querySelector('.certificate-selector .loading')", what="the certificate list")
    check("the focus starts inside the dialog", s.poll(
        "return document.querySelector('.certificate-selector').contains(document.activeElement)", timeout=5),
        s.focused())
    seen = []
    for press in range(1, 7):
        s.press(KEY_TAB, shift=True)
        seen.append(s.focused())
        if not check(f"Shift+Tab #{press} stays inside the dialog", s.focused_inside(".certificate-selector"),
                     seen):
            break
    for press in range(1, 4):
        s.press(KEY_TAB)
        check(f"Tab #{press} stays inside the dialog", s.focused_inside(".certificate-selector"), s.focused())
    # Shift+Tab from the first control, then Enter: whatever it answers, it is the dialog's (its Cancel).
    s.script("document.querySelector('.certificate-selector .cancel-button').focus(); return null")
    s.press(KEY_TAB, shift=True)
    s.press(KEY_TAB, shift=True)
    s.press(KEY_ENTER)
    time.sleep(0.5)
    check("still signed in after Shift+Tab and Enter", s.script("return !!document.querySelector('.user-section')"))
    s.script("const d = document.querySelector('.certificate-selector .cancel-button'); if (d) d.click(); return null")
    check("dialog closed", s.poll("return !document.querySelector('.certificate-selector')", timeout=5))
    check("one top-level heading", s.script("return document.querySelectorAll('h1').length") == 1,
          s.script("return document.querySelectorAll('h1').length"))
    s.click(".tab-button[data-tab=account]")
    check("profile back", s.appears(".account-profile"))


def account(s):
    """Sign in, the profile, a password change and sign-out against the stand-in service."""
    s.click(".tab-button[data-tab=account]")
    check("sign-in form shown", s.appears(".login-form"))
    s.type_into("#login-email", ACCOUNT_EMAIL)
    s.type_into(".login-form .password-control", "not the password")
    s.click(".account-panel button[type=submit]")
    shown = s.poll("const e = document.querySelector('.report-message'); return e && e.textContent")
    check("a wrong password is refused", shown == "Invalid email or password", shown)

    s.script("const e = document.querySelector('.login-form .password-control'); e.value = '';"
             "e.dispatchEvent(new Event('input')); return null")
    s.type_into(".login-form .password-control", ACCOUNT_PASSWORD)
    s.click("input.save-credentials")
    s.click(".account-panel button[type=submit]")
    check("the profile follows the sign-in", s.appears(".account-profile", timeout=30), s.text(".report-message"))
    check("greeting", s.text(".profile-welcome") == "Hello, alice", s.text(".profile-welcome"))
    check("e-mail row", s.text("[data-row=email] .profile-value") == ACCOUNT_EMAIL,
          s.text("[data-row=email] .profile-value"))
    check("signed-in tabs", tabs(s) == ["settings", "encryption", "decryption", "account"], tabs(s))
    width = s.poll("const w = document.querySelector('.account-view').getBoundingClientRect().width;"
                       "return w > 590 ? w : 0", timeout=5)
    check("the profile widens the account card", width, s.script(
        "return document.querySelector('.account-view').getBoundingClientRect().width"))
    save(s, "window-account-profile")
    dialog_keys(s)

    # A password change signs out and leaves the sign-in form filled with the new password.
    new_password = "second Password 2"
    s.click(".profile-change-password")
    check("change form shown", s.appears(".change-password-form"))
    s.type_into(".current-password .password-control", ACCOUNT_PASSWORD)
    s.type_into(".new-password .password-control", new_password)
    s.type_into(".confirm-password .password-control", new_password)
    s.click(".account-panel button[type=submit]")
    check("sign-in form after the change", s.appears(".login-form", timeout=30), s.text(".report-message"))
    check("change reported", s.text(".report-message") == "Password changed!", s.text(".report-message"))
    check("e-mail kept", field_value(s, "#login-email") == ACCOUNT_EMAIL, field_value(s, "#login-email"))
    check("new password filled in", field_value(s, ".login-form .password-control") == new_password)
    check("Save credentials still on", s.script("return document.querySelector('input.save-credentials').checked"))
    check("signed-out tabs", tabs(s) == ["decryption", "account"], tabs(s))

    s.click(".account-panel button[type=submit]")
    check("signed in with the new password", s.appears(".account-profile", timeout=30), s.text(".report-message"))

    # Sign-out from the header; the remembered login comes back from the secret store.
    s.click(".logout-btn")
    check("sign-out leads to the sign-in form", s.appears(".login-form"))
    check("signed out", s.poll("return document.querySelector('.user-section') === null"))
    filled = s.poll("return document.querySelector('#login-email').value")
    check("remembered e-mail filled in", filled == ACCOUNT_EMAIL, filled)
    check("remembered password filled in", field_value(s, ".login-form .password-control") == new_password)
    save(s, "window-account-signed-out")


def main():
    work = tempfile.mkdtemp(prefix="screens-", dir=os.environ.get("XDG_DATA_HOME"))
    s = Window(PORT, EXE)
    try:
        s.wait_loaded()
        check("start-up check ends on the sign-in form", s.appears(".login-form"))
        decryption(s, work)
        if WITH_ACCOUNT:
            account(s)
    finally:
        s.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
