#!/usr/bin/python3
"""Focus rings in the real window: a ring wherever a key moved the focus, none where only the program did.

Usage: focus_window_test.py <executable> <driver port> <x_input helper> <screenshot folder>

Run by run_encryption_window_test.sh (Xvfb, a private D-Bus session with gnome-keyring, the stand-in
account service, WebKitWebDriver). The web view draws its own ring only for a focus its own keyboard
handling moved; the dialogs move the focus themselves on Tab, so each dialog is opened here with a real
pointer click and then driven with Tab, Shift+Tab and Escape, and the focused element's computed
outline is read after every key:
- the delete confirmation of a sent transfer;
- the identity selector with one identity card, and the certificate password dialog over it;
- the recipient selector with one recipient card.
Around them: the title the page focuses at start draws no ring (also after the page restarts), a dialog
opened with Enter and a plain Tab on the page keep their ring, and a pointer click shows none.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import KEY_ENTER, KEY_TAB, Window, check, summary  # noqa: E402
# The same arguments and environment as the encryption test, whose steps these cases share.
from encryption_window_test import (EXE, P12_PASSWORD, PORT, drop, make_identity, new_input,  # noqa: E402
                                    pick_in_dialog, sign_in)

KEY_ESCAPE = "\ue00c"

FOCUSED = """
    const e = document.activeElement;
    if (!e || e === document.body) return {name: 'BODY', style: 'none', width: 0, control: false};
    // A ring that eases in is read at its end: the window under test may not run its transitions.
    for (const a of e.getAnimations()) a.finish();
    const s = getComputedStyle(e);
    return {name: (e.tagName + ' ' + (e.className || '')).trim(), style: s.outlineStyle,
            width: parseFloat(s.outlineWidth) || 0, control: e.matches('button, [role=button], select, a'),
            visible: e.matches(':focus-visible'), marked: e.hasAttribute('data-key-focus')};"""


def focused(w):
    """The focused element's name, outline style and width, whether it is a control, whether the web
    view itself counts it keyboard-focused, and whether the page marked it so."""
    return w.script(FOCUSED)


def ringed(seen):
    return seen["style"] != "none" and seen["width"] > 0


def keys_in_dialog(w, dialog, presses):
    """Presses each key of `presses` (Tab, or Shift+Tab as ("shift", Tab)); after each, a control that
    holds the focus inside `dialog` must draw a ring. Answers the names of the elements seen."""
    seen = []
    for number, key in enumerate(presses, 1):
        shift = isinstance(key, tuple)
        w.press(key[1] if shift else key, shift=shift)
        now = focused(w)
        seen.append(now["name"])
        label = f"{dialog}: {'Shift+Tab' if shift else 'Tab'} #{number} to {now['name']}"
        if not check(label + " stays inside", w.focused_inside(dialog), now):
            break
        if now["control"]:
            check(label + " shows a ring", ringed(now), now)
    return seen


def titles_at_start(w):
    """The title the page focuses to announce the sign-in form is no field: it draws no ring."""
    for start in ("first start", "after the page restarts"):
        w.wait_css(".login-form")
        heading = w.poll("const e = document.activeElement; return !!e && /^H[12]$/.test(e.tagName)", timeout=10)
        now = focused(w)
        check(f"{start}: the focus is on the screen's title", heading, now)
        check(f"{start}: the title draws no ring", not ringed(now), now)
        if start == "first start":
            w.script("location.reload(); return null;")
            w.wait_loaded()


def delete_confirmation(w, root):
    sample = new_input(root, "sent.bin", size=2000)
    sent = w.call("upload_file", {"filePath": sample, "recipientEmail": "bob@example.org", "language": "en"})
    check("a transfer sent for the list", sent.get("ok", {}).get("success") is True, sent)
    w.click(".tab-button[data-tab=account]")
    w.click(".transfer-refresh")
    w.wait_css(".transfer-delete")
    w.click(".transfer-delete")
    w.wait_css(".confirm-dialog")
    w.wait_for("return document.querySelector('.confirm-dialog').contains(document.activeElement)",
               what="the focus inside the confirmation")
    now = focused(w)
    check("opened with the pointer, the confirmation's first button draws no ring yet", not ringed(now), now)
    seen = keys_in_dialog(w, ".confirm-dialog", [KEY_TAB, ("shift", KEY_TAB), ("shift", KEY_TAB), KEY_TAB])
    check("both buttons of the confirmation were reached", any("confirm-delete" in s for s in seen)
          and any("confirm-cancel" in s for s in seen), seen)
    w.press(KEY_ESCAPE)
    back = w.poll("return !document.querySelector('.confirm-dialog') && "
                  "document.activeElement.classList.contains('transfer-delete')", timeout=5)
    now = focused(w)
    check("Escape gives the focus back to the row's delete button, with a ring", back and ringed(now), now)


def identity_selector(w, p12):
    imported = w.call("import_p12_certificate", {"filePath": p12, "password": P12_PASSWORD})
    check("an identity for the selector", imported.get("ok", {}).get("success") is True, imported)
    w.click(".tab-button[data-tab=settings]")
    w.click(".no-identity")
    w.wait_css(".certificate-selector .certificate-card")
    seen = keys_in_dialog(w, ".certificate-selector", [KEY_TAB] * 4 + [("shift", KEY_TAB)] * 4)
    check("the identity card was reached", any("certificate-card" in s for s in seen), seen)

    # The password dialog over it, after the real file dialog.
    pick_in_dialog(w, ".certificate-selector .import-button", p12)
    w.wait_css(".password-dialog")
    w.wait_for("return document.activeElement.classList.contains('p12-password')", what="the password field")
    seen = keys_in_dialog(w, ".password-dialog", [KEY_TAB, ("shift", KEY_TAB), ("shift", KEY_TAB)])
    check("the password dialog's Cancel was reached", any("cancel-button" in s for s in seen), seen)
    w.press(KEY_ESCAPE)
    w.wait_for("return !document.querySelector('.password-dialog')", what="the password dialog closed")
    w.press(KEY_ESCAPE)
    w.wait_for("return !document.querySelector('.certificate-selector')", what="the selector closed")


def recipient_selector(w, root, pem):
    imported = w.call("import_certificate", {"filePath": pem})
    check("a recipient for the selector", imported.get("ok", {}).get("success") is True, imported)
    w.click(".tab-button[data-tab=encryption]")
    w.wait_css(".file-selector")
    drop(w, new_input(root, "letter.txt", size=500))
    if w.script("return !document.querySelector('.recipient-select')"):
        w.click(".mode-switch")
    w.click(".recipient-select")
    w.wait_css(".certificate-selector[data-mode=recipient] .certificate-card")
    seen = keys_in_dialog(w, ".certificate-selector", [KEY_TAB] * 4 + [("shift", KEY_TAB)] * 4)
    check("the recipient card was reached", any("certificate-card" in s for s in seen), seen)
    w.press(KEY_ESCAPE)
    w.wait_for("return !document.querySelector('.certificate-selector')", what="the selector closed")


def rings_that_were_there(w):
    """A dialog opened with Enter and a plain Tab on the page show their ring; a pointer click none."""
    w.click(".tab-button[data-tab=settings]")
    now = focused(w)
    check("a tab chosen with the pointer draws no ring", not ringed(now), now)
    w.press(KEY_TAB)
    now = focused(w)
    check("a plain Tab on the page shows a ring", now["control"] and ringed(now), now)
    w.script("document.querySelector('.no-identity, .identity-card').focus(); return null")
    w.press(KEY_ENTER)
    w.wait_css(".certificate-selector")
    w.wait_for("return document.querySelector('.certificate-selector').contains(document.activeElement)",
               what="the focus inside the selector")
    now = focused(w)
    check("a dialog opened with Enter shows the ring on its first control", ringed(now), now)
    w.press(KEY_ESCAPE)
    w.wait_for("return !document.querySelector('.certificate-selector')", what="the selector closed")
    # Keys came before, but the pointer was the last to move the focus (to a tab, then to the opener): its
    # dialog shows no ring until a key moves the focus.
    w.click(".tab-button[data-tab=settings]")
    w.click(".no-identity, .identity-card")
    w.wait_for("const d = document.querySelector('.certificate-selector');"
               "return !!d && d.contains(document.activeElement)", what="the focus inside the selector")
    now = focused(w)
    check("after keys, a dialog opened with the pointer draws no ring on its first control", not ringed(now), now)
    w.press(KEY_ESCAPE)
    w.wait_for("return !document.querySelector('.certificate-selector')", what="the selector closed")


def main():
    root = tempfile.mkdtemp(prefix="focus-", dir=os.environ.get("XDG_DATA_HOME"))
    pem, p12 = make_identity(root, "carol")
    w = Window(PORT, EXE)
    try:
        w.wait_loaded()
        titles_at_start(w)
        sign_in(w)
        delete_confirmation(w, root)
        identity_selector(w, p12)
        recipient_selector(w, root, pem)
        rings_that_were_there(w)
    finally:
        w.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
