#!/usr/bin/env bash
# Bundles the pages (ui/src → ui/dist/index.html and ui/dist/overlay.html) with the esbuild
# pinned in ui/package-lock.json. Installs the page tools first when node_modules is missing or
# older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/../ui"

if ! command -v npm >/dev/null 2>&1; then
  echo "build-pages: npm is missing (make deps installs it)" >&2
  exit 1
fi

stamp=node_modules/.package-lock.json
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] \
   || [ package.json -nt "$stamp" ]; then
  echo "build-pages: installing the page tools (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi

node build.mjs
