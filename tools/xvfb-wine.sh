#!/usr/bin/env bash
# Runs a Windows test program under Wine on a virtual X display, for the tests that need a desktop
# (windows, the tray, hotkeys). Skipped (exit 77) where Xvfb is not installed: tools/install-deps.sh
# installs it.
set -euo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-wine: xvfb-run is missing (make deps installs it); the desktop tests are skipped" >&2
  exit 77
fi
export WINEDEBUG=-all
# A Wine prefix of their own (the build gives its path): windows made in a prefix whose Wine
# session another run started without this display do not come up.
if [ -n "${WINEPREFIX:-}" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  for try in 1 2 3; do /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 && break; sleep 3; done
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/lib/wine/wine64 "$@"
