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
exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/lib/wine/wine64 "$@"
