#!/usr/bin/env bash
# Builds the program and starts it in desktop mode.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENIK_TESTS=OFF -DBRENIK_BENCH=OFF
cmake --build build-release -j "$(nproc)" --target vantorel-vault
exec ./build-release/src/vantorel-vault "$@"
