#!/bin/sh
# The command line must start without GTK or WebKitGTK: the executable may not
# name them among the libraries it needs (the desktop module loads them itself).
set -u
EXE=$1
needed=$(readelf -d "$EXE" | grep '(NEEDED)') || { echo "FAIL: readelf found no needed libraries"; exit 1; }
if echo "$needed" | grep -i -E 'gtk|gdk|webkit|javascriptcore|soup'; then
    echo "FAIL: the executable needs desktop libraries"; exit 1
fi
echo "ok   needed libraries:"; echo "$needed"
