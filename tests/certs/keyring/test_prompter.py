#!/usr/bin/python3
"""The desktop's system prompter as gnome-keyring reaches it on the session bus, for tests only:
every prompt it is asked to show is answered as a user who dismisses it, or, while the file
COUNT_FILE.answer holds a password, as a user who types that password; at once, or, while the
file COUNT_FILE.delay holds a number of seconds, after that long (the prompt stays up meanwhile).

Usage: test_prompter.py COUNT_FILE

It takes the bus name "org.gnome.keyring.SystemPrompter" and serves the prompter interface at
"/org/gnome/keyring/Prompter" (BeginPrompting, PerformPrompt, StopPrompting; the prompt's
caller is told through its callback object's PromptReady and PromptDone). A password travels
in the prompter's secret exchange "sx-aes-1": Diffie-Hellman in the 1536-bit MODP group of
RFC 3526, HKDF-SHA256 to a 16-byte key, AES-128-CBC with PKCS#7 padding. COUNT_FILE holds the
number of prompts shown so far, rewritten after each. Prints "READY" once it owns the name.
"""

import base64
import os
import secrets
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from gi.repository import Gio, GLib

MODP_1536 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF", 16)


class SecretExchange:
    """The prompter's side of one caller's exchange."""

    def __init__(self):
        self.private = secrets.randbits(1535) | 1
        public = pow(2, self.private, MODP_1536)
        self.public = public.to_bytes((public.bit_length() + 7) // 8, "big")

    def message(self, secret=None, peer_text=None):
        lines = ["[sx-aes-1]", "public=" + base64.b64encode(self.public).decode()]
        if secret is not None:
            peer = int.from_bytes(base64.b64decode(field(peer_text, "public")), "big")
            shared = pow(peer, self.private, MODP_1536).to_bytes(192, "big")
            key = HKDF(hashes.SHA256(), 16, None, None).derive(shared)
            iv = secrets.token_bytes(16)
            padder = padding.PKCS7(128).padder()
            encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
            sealed = encryptor.update(padder.update(secret) + padder.finalize()) + encryptor.finalize()
            lines += ["secret=" + base64.b64encode(sealed).decode(), "iv=" + base64.b64encode(iv).decode()]
        return "\n".join(lines) + "\n"


def field(text, name):
    for line in text.splitlines():
        if line.startswith(name + "="):
            return line[len(name) + 1:]
    raise ValueError(f"no {name} in the secret exchange")

PROMPTER_XML = """
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting">
      <arg name="callback" type="o" direction="in"/>
    </method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting">
      <arg name="callback" type="o" direction="in"/>
    </method>
  </interface>
</node>
"""
CALLBACK_INTERFACE = "org.gnome.keyring.internal.Prompter.Callback"
DISMISSED = "no"  # the reply of a prompt closed without going on


def main():
    count_file = sys.argv[1]
    shown = 0

    def write_count():
        with open(count_file + ".tmp", "w") as out:
            out.write(f"{shown}\n")
        os.replace(count_file + ".tmp", count_file)

    write_count()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()

    def tell(caller, callback, method, args):
        bus.call(caller, callback, CALLBACK_INTERFACE, method, args, None, Gio.DBusCallFlags.NONE, -1,
                 None, None)

    exchanges = {}

    def on_call(_connection, caller, _path, _interface, method, parameters, invocation):
        nonlocal shown
        arguments = parameters.unpack()
        callback = arguments[0]
        invocation.return_value(None)
        if method == "BeginPrompting":
            # Ready at once: no other prompt is showing.
            exchange = exchanges[(caller, callback)] = SecretExchange()
            tell(caller, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("", {}, exchange.message())))
        elif method == "PerformPrompt":
            shown += 1
            write_count()
            exchange = exchanges[(caller, callback)]
            try:
                with open(count_file + ".answer", "rb") as answer:
                    password = answer.read()
            except FileNotFoundError:
                password = None
            if password and arguments[1] == "password":
                reply = ("yes", {}, exchange.message(password, arguments[3]))
            else:
                reply = (DISMISSED, {}, exchange.message())
            answer = GLib.Variant("(sa{sv}s)", reply)
            try:
                with open(count_file + ".delay") as delay_file:
                    delay = float(delay_file.read())
            except FileNotFoundError:
                delay = 0
            def answer_now():
                tell(caller, callback, "PromptReady", answer)
                return GLib.SOURCE_REMOVE

            if delay > 0:
                GLib.timeout_add(int(delay * 1000), answer_now)
            else:
                answer_now()
        elif method == "StopPrompting":
            exchanges.pop((caller, callback), None)
            tell(caller, callback, "PromptDone", None)

    interface = Gio.DBusNodeInfo.new_for_xml(PROMPTER_XML).interfaces[0]
    bus.register_object("/org/gnome/keyring/Prompter", interface, on_call, None, None)

    owned = False

    def acquired(*_):
        nonlocal owned
        owned = True
        print("READY", flush=True)

    def lost(*_):
        if not owned:
            print("the prompter's bus name is taken", file=sys.stderr, flush=True)
        loop.quit()  # the bus went away

    Gio.bus_own_name_on_connection(bus, "org.gnome.keyring.SystemPrompter", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    loop.run()
    return 0 if owned else 1


if __name__ == "__main__":
    sys.exit(main())
