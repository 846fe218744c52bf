#!/bin/sh
# A build without debug information (Release) installs the program's whole layout and no debug file:
# it would hold nothing. Usage: release_install_test.sh <build folder>
set -u
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }

cmake --install "$BUILD" --prefix "$WORK/usr" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; exit 1; }
for f in bin/vantorel-vault lib/vantorel-radir/libbrenik-core.so lib/vantorel-radir/vantorel-radir-desktop.so \
         share/applications/com.vantorel.radir.desktop share/icons/hicolor/scalable/apps/com.vantorel.radir.svg \
         share/man/man1/vantorel-vault.1.gz share/doc/vantorel-radir/changelog.gz share/doc/vantorel-radir/copyright; do
    [ -f "$WORK/usr/$f" ] && ok "installed $f" || fail "missing $f"
done
debug_files=$(find "$WORK/usr" -name '*.debug')
[ -z "$debug_files" ] && ok "no debug file" || fail "installed a debug file: $debug_files"
MODULE="$WORK/usr/lib/vantorel-radir/vantorel-radir-desktop.so"
readelf -S "$MODULE" | grep -q '\.gnu_debuglink' && fail "module names a debug file" || ok "module names no debug file"
"$WORK/usr/bin/vantorel-vault" --version >/dev/null && ok "installed program runs" || fail "installed program"
exit $failed
