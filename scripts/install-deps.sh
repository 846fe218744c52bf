#!/usr/bin/env bash
# Installs every package the build, the program and the tests need on Debian 12.
# Works as root or through sudo.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  libssl-dev libargon2-dev nlohmann-json3-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libcurl4-openssl-dev libsecret-1-dev libpcsclite-dev libbrotli-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth xclip x11-utils libxtst-dev libx11-dev libxfixes-dev
  dbus dbus-x11
  # the signs of the transfer list (outbox, bin, hourglass) are colour emoji
  fonts-noto-color-emoji
  # runtime services used by the program and its tests
  gnome-keyring libsecret-tools pcscd vsmartcard-vpcd iproute2 util-linux
  # test peers and oracles
  python3 python3-cryptography python3-argon2 python3-gi libglib2.0-bin openssl 7zip zip unzip libarchive-tools zstd
  brotli age gnupg time chromium ca-certificates gdb
  # a FUSE file system without hard links, for the outputs test, and strace to interrupt or hold its calls there
  python3-fusepy strace
  # the Debian package's checker
  lintian
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Node.js may come from elsewhere on the machine; only fall back to Debian's when absent.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q nodejs npm
fi
# The page's build and test tools, pinned by page/package-lock.json.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$ROOT/page/package.json" ]; then
  (cd "$ROOT/page" && npm ci --no-audit --no-fund)
fi
