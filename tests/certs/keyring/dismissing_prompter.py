#!/usr/bin/python3
"""The desktop's system prompter as gnome-keyring reaches it on the session bus, for tests only:
every prompt it is asked to show is answered at once as a user who dismisses it.

Usage: dismissing_prompter.py COUNT_FILE

It takes the bus name "org.gnome.keyring.SystemPrompter" and serves the prompter interface at
"/org/gnome/keyring/Prompter" (BeginPrompting, PerformPrompt, StopPrompting; the prompt's
caller is told through its callback object's PromptReady and PromptDone). COUNT_FILE holds
the number of prompts shown so far, rewritten after each. Prints "READY" once it owns the name.
"""

import os
import sys

from gi.repository import Gio, GLib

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

    def on_call(_connection, caller, _path, _interface, method, parameters, invocation):
        nonlocal shown
        callback = parameters.unpack()[0]
        invocation.return_value(None)
        if method == "BeginPrompting":
            # Ready at once: no other prompt is showing.
            tell(caller, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("", {}, "")))
        elif method == "PerformPrompt":
            shown += 1
            write_count()
            tell(caller, callback, "PromptReady", GLib.Variant("(sa{sv}s)", (DISMISSED, {}, "")))
        elif method == "StopPrompting":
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
