#!/usr/bin/python3
"""Checks that includes follow the rooms' one-way arrows (see ARCHITECTURE.md)."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])
# room -> rooms it may include (besides itself)
ALLOWED = {
    "src/cli": {"core"},
    "src/desktop": {"app"},  # the module entry calls run(); the loader includes only desktop/
    "src/app": {"shell", "commands", "runtime", "config", "core", "desktop_core"},
    "src/shell": {"runtime", "config", "core", "desktop_core"},
    "src/commands": {"runtime", "config", "core", "desktop_core"},
    "src/runtime": {"core"},
    "src/config": {"core"},
    "brenik-core/src/utils": set(),
    "brenik-core/src/models": {"utils"},
    "brenik-core/src/crypto": {"utils", "models"},
    "brenik-core/src/zip": {"utils"},
    "brenik-core/src/platform": {"utils"},
    "brenik-core/src/certificates": {"utils", "models", "crypto", "platform"},
    "brenik-core/src/api": {"utils", "models", "platform"},
}
# Single headers a room may include beyond its arrows: the configuration takes the application identifier,
# which names the data folder.
ALSO_ALLOWED = {
    "src/config": {"platform/data_folder.hpp"},
}
CORE = {"utils", "models", "crypto", "zip"}
DESKTOP_CORE = {"certificates", "platform", "api"}
SRC_ROOMS = {"cli", "desktop", "app", "shell", "commands", "runtime", "config"}


def room_of_include(path, in_core):
    top = path.split("/", 1)[0]
    if in_core:
        return top
    if top in CORE:
        return "core"
    if top in DESKTOP_CORE:
        return "desktop_core"
    return top if top in SRC_ROOMS else None


bad = []
for room, allowed in ALLOWED.items():
    own = room.rsplit("/", 1)[1]
    in_core = room.startswith("brenik-core")
    for f in sorted((ROOT / room).rglob("*.[ch]pp")):
        for n, line in enumerate(f.read_text(errors="replace").splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            target = room_of_include(m.group(1), in_core)
            if target is None or target == own or m.group(1) in ALSO_ALLOWED.get(room, set()):
                continue
            if target not in allowed:
                bad.append(f"{f.relative_to(ROOT)}:{n}: {room} may not include {m.group(1)}")
for b in bad:
    print(b)
print(f"{len(bad)} include(s) against the arrows")
sys.exit(1 if bad else 0)
