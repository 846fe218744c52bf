#!/usr/bin/env bash
# Page checks: type check, production build, unit tests, then browser tests in Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/../page"

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

npm run --silent typecheck
npm run --silent build
npx vitest run --project unit
# The browser tests drive the production build just made, with a fake of the native side injected.
CHROMIUM_PATH="${CHROMIUM_PATH:-/usr/bin/chromium}" npx vitest run --project browser
