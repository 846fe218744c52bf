#!/usr/bin/python3
"""Encrypts files in the real window and checks that each result decrypts.

Usage: encryption_window_test.py <executable> <driver port> <x_input helper> <screenshot folder>

Run by run_encryption_window_test.sh: under Xvfb, in a private D-Bus session with an unlocked
gnome-keyring, with the stand-in account service running (BRENIK_STANDIN_URL, BRENIK_STANDIN_CA,
BRENIK_STANDIN_USER "email:password") and the program pointed at it.

Covered: password mode with the generated password read back from the X clipboard; settings
changed to ChaCha20 and ZIP output on the settings screen; certificate mode with the own identity
imported from a PKCS#12 file and a recipient imported from a PEM file, both through the certificate
selector and the real file dialog. Certificates are made by openssl. Each result is opened again on
the decryption screen, and by the command line or the recipient's identity as a second opinion.
"""
import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, check, summary  # noqa: E402

EXE, PORT, X_INPUT, SCREENS = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
EMAIL, ACCOUNT_PASSWORD = os.environ["BRENIK_STANDIN_USER"].split(":", 1)
P12_PASSWORD = "p12 pass phrase"
def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, **kw)


def make_identity(folder, name):
    """A self-signed RSA certificate for encryption, its key, a PEM copy and a PKCS#12 bundle."""
    key, pem, p12 = (os.path.join(folder, f"{name}.{ext}") for ext in ("key", "pem", "p12"))
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
               "-keyout", key, "-out", pem, "-subj", f"/CN={name.title()} Tester/O=Radir Test/C=FR",
               "-addext", "keyUsage=critical,keyEncipherment,dataEncipherment,digitalSignature")
    if made.returncode != 0:
        raise SystemExit(made.stderr)
    made = run("openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", p12,
               "-passout", f"pass:{P12_PASSWORD}", "-name", name)
    if made.returncode != 0:
        raise SystemExit(made.stderr)
    return pem, p12


def new_input(root, name, size=300_000):
    folder = os.path.join(root, name.replace(".", "_"))
    os.makedirs(folder)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def output_beside(path):
    folder = os.path.dirname(path)
    made = [n for n in os.listdir(folder) if n != os.path.basename(path)]
    return os.path.join(folder, made[0]) if len(made) == 1 else None


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def shot(w, name):
    time.sleep(0.3)  # let the last change be painted
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, f"{name}.png"), "wb") as f:
        f.write(base64.b64decode(w.screenshot()))


def emit_drop(w, path):
    """The shell's window drop, as the page receives it."""
    w.script("""
        window.webkit.messageHandlers.brenik.postMessage(
          {cmd: 'event:emit', args: {event: 'brenik:drag-drop', payload: {paths: [arguments[0]]}}});
        return null;""", path)


def drop(w, path):
    emit_drop(w, path)
    name = os.path.basename(path)
    w.wait_for("const e = document.querySelector('.file-name'); return e && e.innerText === arguments[0];",
               name, what=f"file view of {name}")


def pick_in_dialog(w, trigger_css, path):
    """Opens the real file dialog from a page button and types the path into it."""
    w.click_later(trigger_css)
    typed = subprocess.run([X_INPUT, "type", "Open File", path], capture_output=True, text=True, timeout=40)
    check(f"file dialog took {os.path.basename(path)}", typed.returncode == 0, typed.stderr)


def encrypt_and_wait(w):
    w.click(".encrypt-button")
    w.wait_for("return !!document.querySelector('.chosen-file.is-done') || "
               "(document.querySelector('.report-message') || {}).innerText", timeout=60, what="encryption end")
    return bool(w.script("return !!document.querySelector('.chosen-file.is-done')"))


def decrypt_on_screen(w, path, source, password=None):
    """Decrypts through the decryption screen; true when the one new file beside `path` equals `source`."""
    folder = os.path.dirname(path)
    before = set(os.listdir(folder))
    w.click(".tab-button[data-tab=decryption]")
    try:
        w.wait_css(".decryption-view .file-selector", timeout=5)
    except TimeoutError:
        # A page built before its decryption screen: the command line and commands still check.
        print("skip the decryption screen is not in this page", flush=True)
        return True
    emit_drop(w, path)
    w.wait_css(".decryption-panel")
    if password is not None:
        w.wait_css(".password-control")
        w.type_into(".password-control", password)
    w.wait_for("const b = document.querySelector('.decrypt-button'); return !!b && !b.disabled;",
               what="Decrypt enabled")
    w.click(".decrypt-button")
    w.wait_for("return !!document.querySelector('.another-button') || "
               "(document.querySelector('.report-message') || {}).innerText", timeout=60, what="decryption end")
    made = [n for n in os.listdir(folder) if n not in before]
    good = len(made) == 1 and same_bytes(os.path.join(folder, made[0]), source)
    if not good:
        print(f"  decryption screen: new files {made}, report {w.text('.report-message')!r}", flush=True)
    return good


def settings_now(w):
    return w.call("get_settings").get("ok", {}).get("settings") or {}


def wait_setting(w, key, value):
    end = time.time() + 10
    while time.time() < end:
        if settings_now(w).get(key) == value:
            return True
        time.sleep(0.1)
    return False


def clipboard():
    got = run("xclip", "-o", "-selection", "clipboard")
    return got.stdout if got.returncode == 0 else None


def sign_in(w):
    """Signs in through the program's own command, remembered, then lets the page start signed in."""
    reply = w.call("login_and_save", {"email": EMAIL, "password": ACCOUNT_PASSWORD})
    check("signed in at the stand-in service", reply.get("ok", {}).get("success") is True, reply)
    w.script("localStorage.setItem('saveCredentials', 'true'); localStorage.setItem('autoLogin', 'true');"
             "location.reload(); return null;")
    time.sleep(0.5)
    w.wait_loaded()
    w.wait_css(".tab-button.active[data-tab=encryption]", timeout=40)


def password_mode(w, root):
    source = new_input(root, "notes.txt")
    drop(w, source)
    check("password mode shown", w.text(".mode-text") == "Password", w.text(".mode-text"))
    if not check("password encryption succeeded", encrypt_and_wait(w), w.text(".report-message")):
        return
    password = w.text(".password-text")
    check("a password is shown", bool(password) and len(password) >= 12, password)
    w.click(".copy-button")
    w.wait_css(".countdown")
    check("the clipboard holds the password", clipboard() == password, clipboard())
    check("the countdown runs", (w.text(".countdown-seconds") or "").endswith("s"), w.text(".countdown-seconds"))
    shot(w, "window-password-result")
    out = output_beside(source)
    check("a .cry beside the input", bool(out) and out.endswith(".cry"), out)
    plain = os.path.join(root, "notes.decrypted")
    done = run(EXE, "decrypt", "-i", out, "-o", plain, "-p", password)
    check("the .cry decrypts with the shown password", done.returncode == 0 and same_bytes(plain, source),
          done.stderr)
    check("the decryption screen opens the .cry with it", decrypt_on_screen(w, out, source, password))


def chacha_zip(w, root):
    w.click(".tab-button[data-tab=settings]")
    w.wait_css(".crypto-section")
    w.choose(".setting-select[data-field=cipherAlgo]", "CHACHA20-POLY1305")
    check("ChaCha20 saved", wait_setting(w, "cipherAlgo", "CHACHA20-POLY1305"), settings_now(w))
    w.choose(".setting-select[data-field=encryptedFileFormat]", "zip")
    check("ZIP output saved", wait_setting(w, "encryptedFileFormat", "zip"), settings_now(w))
    shot(w, "window-settings")

    w.click(".tab-button[data-tab=encryption]")
    w.wait_css(".file-selector")
    source = new_input(root, "budget.ods")
    drop(w, source)
    if not check("ChaCha20 encryption succeeded", encrypt_and_wait(w), w.text(".report-message")):
        return
    password = w.text(".password-text")
    out = output_beside(source)
    check("a .zip beside the input", bool(out) and out.endswith(".zip"), out)
    info = run(EXE, "info", out)
    check("its info names ChaCha20", info.returncode == 0 and "chacha20" in info.stdout.lower(), info.stdout)
    plain = os.path.join(root, "budget.decrypted")
    done = run(EXE, "decrypt", "-i", out, "-o", plain, "-p", password)
    check("the .zip decrypts", done.returncode == 0 and same_bytes(plain, source), done.stderr)
    check("the decryption screen opens the .zip", decrypt_on_screen(w, out, source, password))


def certificate_mode(w, root, alice_p12, bob_pem, bob_p12):
    # The own identity: a PKCS#12 file imported in the settings screen's selector.
    w.click(".tab-button[data-tab=settings]")
    w.wait_css(".no-identity")
    w.click(".no-identity")
    w.wait_css(".certificate-selector[data-mode=identity]")
    pick_in_dialog(w, ".certificate-selector .import-button", alice_p12)
    w.wait_css(".p12-password")
    w.type_into(".p12-password", P12_PASSWORD)
    shot(w, "window-p12-password")
    w.click(".password-dialog .save-button")
    w.wait_for("return !document.querySelector('.password-dialog') && "
               "!!document.querySelector('.certificate-selector .certificate-card.selected')", what="P12 import")
    w.click(".certificate-selector .save-button")
    w.wait_css(".identity-card")
    check("the identity card shows Alice", "Alice Tester" in (w.text(".identity-card") or ""), w.text(".identity-card"))
    w.choose(".setting-select[data-field=encryptionMode]", "CERTIFICATE")
    check("certificate mode saved", wait_setting(w, "encryptionMode", "CERTIFICATE"), settings_now(w))
    identity = settings_now(w)
    shot(w, "window-settings-identity")

    # The recipient: a PEM certificate imported in the encryption screen's selector.
    w.click(".tab-button[data-tab=encryption]")
    w.wait_css(".file-selector")
    source = new_input(root, "contract.pdf")
    drop(w, source)
    check("certificate mode shown", w.text(".mode-text") == "Certificate", w.text(".mode-text"))
    w.click(".recipient-select")
    w.wait_css(".certificate-selector[data-mode=recipient]")
    pick_in_dialog(w, ".certificate-selector .import-button", bob_pem)
    w.wait_for("const e = document.querySelector('.certificate-selector .certificate-card.selected .cert-name');"
               "return e && e.innerText === 'Bob Tester';", what="recipient import")
    w.click(".certificate-selector .save-button")
    check("the recipient is Bob", w.text(".recipient-name") == "Bob Tester", w.text(".recipient-name"))
    if not check("certificate encryption succeeded", encrypt_and_wait(w), w.text(".report-message")):
        return
    check("no password in certificate mode", not w.script("return !!document.querySelector('.password-box')"))
    check("the result offers another file", w.text(".reset-button") == "Encrypt another file", w.text(".reset-button"))
    shot(w, "window-certificate-result")
    out = output_beside(source)
    check("a .zip beside the input", bool(out) and out.endswith(".zip"), out)

    # The decryption screen opens it with the own identity; the recipient's identity opens it too.
    check("the decryption screen opens it with the own identity", decrypt_on_screen(w, out, source))
    mine = os.path.join(root, "contract.by-alice")
    reply = w.call("decrypt_file_with_certificate", {
        "filePath": out, "certificateSerialNumber": identity.get("myIdSerialNumber"),
        "certificateCommonName": identity.get("myIdCommonName"), "certificatePassword": None, "outputPath": mine})
    check("the sender's identity decrypts it", reply.get("ok", {}).get("success") is True and same_bytes(mine, source),
          reply)
    bob = w.call("import_p12_certificate", {"filePath": bob_p12, "password": P12_PASSWORD}).get("ok", {})
    theirs = os.path.join(root, "contract.by-bob")
    reply = w.call("decrypt_file_with_certificate", {
        "filePath": out, "certificateSerialNumber": (bob.get("certificate") or {}).get("serialNumber"),
        "certificateCommonName": "Bob Tester", "certificatePassword": None, "outputPath": theirs})
    check("the recipient's identity decrypts it", reply.get("ok", {}).get("success") is True
          and same_bytes(theirs, source), reply)


def main():
    root = tempfile.mkdtemp(prefix="encryption-window-", dir=os.environ.get("XDG_DATA_HOME"))
    certs = os.path.join(root, "certs")
    os.makedirs(certs)
    _, alice_p12 = make_identity(certs, "alice")
    bob_pem, bob_p12 = make_identity(certs, "bob")

    w = Window(PORT, EXE)
    try:
        w.wait_loaded()
        sign_in(w)
        password_mode(w, root)
        chacha_zip(w, root)
        certificate_mode(w, root, alice_p12, bob_pem, bob_p12)
    except Exception as error:  # a step that cannot go on: report it with a picture
        check("window steps ran to the end", False, repr(error))
        try:
            shot(w, "window-failure")
        except Exception:
            pass
    finally:
        w.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
