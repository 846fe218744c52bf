#!/bin/sh
# A multi-configuration generator (Ninja Multi-Config) builds a program that finds its desktop module
# and core library, and a Debian package made with `cpack -C`. Usage: multi_config_test.sh <build folder>
set -u
BUILD=$1
CONFIG=Release
failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }

mkdir -p "$BUILD"
cmake -S . -B "$BUILD" -G "Ninja Multi-Config" -DBRENIK_TESTS=OFF -DBRENIK_BENCH=OFF -DBRENIK_WERROR=ON \
  >"$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log"; echo "FAIL configure"; exit 1; }
cmake --build "$BUILD" --config "$CONFIG" --target vantorel-vault packaging_documents -j "$(nproc)" || { echo "FAIL build"; exit 1; }
BUILD=$(cd "$BUILD" && pwd)

PROGRAM="$BUILD/$CONFIG/bin/vantorel-vault"
[ -x "$PROGRAM" ] && ok "program at $CONFIG/bin" || fail "no program at $PROGRAM"
# Without a display the module loads and then finds no display; a missing module says so instead.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$PROGRAM" 2>&1)
case "$said" in
  *"failed to initialise GTK"*) ok "the program loads its desktop module" ;;
  *) fail "the program did not load its module: $said" ;;
esac
"$PROGRAM" --version >/dev/null && ok "command line runs" || fail "command line"

(cd "$BUILD" && cpack -G DEB -C "$CONFIG" >cpack.log 2>&1) || { cat "$BUILD/cpack.log"; fail "cpack -C $CONFIG"; }
PACKAGE=$(ls "$BUILD"/vantorel-radir_*_amd64.deb 2>/dev/null | head -n 1)
if [ -n "$PACKAGE" ]; then
  depends=$(dpkg-deb -f "$PACKAGE" Depends)
  case "$depends" in *libwebkit2gtk-4.1*) ok "package depends on $depends" ;; *) fail "package dependencies: $depends" ;; esac
  # The listing is read whole before it is searched: `grep -q` on a pipe would stop reading at the first match, and
  # dpkg-deb then reports its tar killed by the broken pipe in a passing run's log.
  contents=$(dpkg-deb -c "$PACKAGE" 2>"$BUILD/dpkg-deb.err") && [ ! -s "$BUILD/dpkg-deb.err" ] \
    || fail "dpkg-deb -c: $(cat "$BUILD/dpkg-deb.err")"
  echo "$contents" | grep -q ' \./usr/lib/vantorel-radir/vantorel-radir-desktop\.so$' && ok "package holds the module" \
    || fail "package lacks the module"
else
  fail "no package made"
fi
exit $failed
