#!/bin/sh
# The program as users get it: `cmake --install` lays out bin/ and lib/vantorel-radir/ with the
# menu entry, icon, manual page, changelog and copyright, the module keeps its symbols in a separate
# debug file, the binaries carry the hardening (stack protector, checked string functions), a
# program without its module says so in one line with status 101, and `cpack -G DEB` makes a
# package that lintian passes without an error or a warning, whose dependencies name the desktop
# libraries and whose unpacked program runs.
set -u
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }

cmake --install "$BUILD" --prefix "$WORK/usr" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; exit 1; }
for f in bin/vantorel-vault lib/vantorel-radir/libbrenik-core.so lib/vantorel-radir/vantorel-radir-desktop.so lib/vantorel-radir/vantorel-radir-desktop.so.debug \
         share/applications/com.vantorel.radir.desktop share/icons/hicolor/scalable/apps/com.vantorel.radir.svg \
         share/man/man1/vantorel-vault.1.gz share/doc/vantorel-radir/changelog.gz share/doc/vantorel-radir/copyright; do
    [ -f "$WORK/usr/$f" ] && ok "installed $f" || fail "missing $f"
done
"$WORK/usr/bin/vantorel-vault" --version >/dev/null && ok "installed program runs" || fail "installed program"

MODULE="$WORK/usr/lib/vantorel-radir/vantorel-radir-desktop.so"
readelf -S "$MODULE" | grep -q '\.gnu_debuglink' && ok "module names its debug file" || fail "module has no debug link"
readelf -S "$MODULE" | grep -q '\.debug_info' && fail "module still carries its debug info" || ok "module is stripped of debug info"
readelf -S "$MODULE.debug" | grep -q '\.debug_info' && ok "debug file holds the symbols" || fail "debug file lacks debug info"
readelf --syms "$MODULE.debug" | grep -q 'run' && ok "debug file has symbols" || fail "debug file has no symbols"

# One copy of the core, shared by the program and the module.
for f in "$WORK/usr/bin/vantorel-vault" "$MODULE"; do
    readelf -d "$f" | grep -q 'NEEDED.*libbrenik-core.so' && ok "$(basename "$f") uses the shared core" || fail "$f does not use the shared core"
done

# Hardened: every binary checks its stack; those that call string and I/O functions on buffers of a
# size known when compiled call the checked forms (the program itself has no such call).
for f in bin/vantorel-vault lib/vantorel-radir/libbrenik-core.so lib/vantorel-radir/vantorel-radir-desktop.so; do
    nm -D "$WORK/usr/$f" | grep -q ' U __stack_chk_fail' && ok "$f checks its stack" || fail "$f has no stack protector"
done
for f in lib/vantorel-radir/libbrenik-core.so lib/vantorel-radir/vantorel-radir-desktop.so; do
    checked=$(nm -D "$WORK/usr/$f" | sed -n 's/.* U \(__[a-z0-9_]*_chk\)@.*/\1/p' | grep -v __stack_chk_fail | tr '\n' ' ')
    [ -n "$checked" ] && ok "$f calls checked functions: $checked" || fail "$f calls no checked function"
done

# Without its module the program starts no window: one line, status 101.
mkdir -p "$WORK/lonely/bin" "$WORK/lonely/lib/vantorel-radir"
cp "$WORK/usr/bin/vantorel-vault" "$WORK/lonely/bin/"
cp "$WORK/usr/lib/vantorel-radir/libbrenik-core.so" "$WORK/lonely/lib/vantorel-radir/"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$WORK/lonely/bin/vantorel-vault" >"$WORK/out" 2>"$WORK/err" || status=$?
if [ "$status" -eq 101 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] && grep -q 'cannot start the desktop mode: .*vantorel-radir-desktop.so' "$WORK/err"; then
    ok "missing module: $(cat "$WORK/err")"
else
    fail "missing module gave status $status and: $(cat "$WORK/err")"
fi

# The Debian package.
(cd "$WORK" && cpack -G DEB -B "$WORK/pkg" --config "$BUILD/CPackConfig.cmake" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack"; exit 1; }
DEB=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || { fail "no .deb made"; exit 1; }
ok "package $(basename "$DEB")"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libssl3 libargon2-1 libcurl4 libsecret-1-0 libpcsclite1; do
    echo "$DEPENDS" | grep -q "$lib" && ok "depends on $lib" || fail "Depends lacks $lib: $DEPENDS"
done
CONTENTS=$(dpkg-deb -c "$DEB")
for f in ./usr/bin/vantorel-vault ./usr/lib/vantorel-radir/vantorel-radir-desktop.so ./usr/share/applications/com.vantorel.radir.desktop; do
    echo "$CONTENTS" | grep -q " $f\$" && ok "package holds $f" || fail "package lacks $f"
done
echo "$CONTENTS" | grep -q '\.debug$' && fail "package holds the module's debug file" || ok "package leaves out the debug file"
dpkg-deb -f "$DEB" Recommends | grep -q fonts-noto-color-emoji && ok "recommends the emoji font" || fail "Recommends lacks fonts-noto-color-emoji"
[ -z "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -E 'post(inst|rm)$')" ] && ok "no maintainer scripts" \
    || fail "package has maintainer scripts"
dpkg-deb -x "$DEB" "$WORK/unpacked"
"$WORK/unpacked/usr/bin/vantorel-vault" --version >/dev/null && ok "packaged program runs" || fail "packaged program"
VERSION=$(dpkg-deb -f "$DEB" Version)
zcat "$WORK/unpacked/usr/share/doc/vantorel-radir/changelog.gz" | head -n 1 | grep -q "^vantorel-radir ($VERSION) " \
    && ok "changelog names version $VERSION" || fail "changelog does not start with version $VERSION"

# lintian: no error and no warning (informational and pedantic tags are shown, not judged).
if command -v lintian >/dev/null 2>&1; then
    lintian --pedantic --display-info --tag-display-limit 0 "$DEB" >"$WORK/lintian.log" 2>&1
    sed 's/^/     /' "$WORK/lintian.log"
    grep -qE '^[EW]: ' "$WORK/lintian.log" && fail "lintian reports errors or warnings" || ok "lintian: no error or warning"
else
    fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi
exit $failed
