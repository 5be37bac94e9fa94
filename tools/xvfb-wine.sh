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
# Windows, tray icons and hotkeys under Wine on a virtual display can be slow to come up on a loaded
# machine; a failed run is run once more, and both outputs stay in the log.
for try in 1 2; do
  rc=0
  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/lib/wine/wine64 "$@" || rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || [ "$try" -eq 2 ]; then exit "$rc"; fi
  echo "xvfb-wine: the desktop tests failed (exit $rc); running them once more" >&2
  sleep 2
done
