#!/usr/bin/env bash
# Browser tests of the pages against the real program: a temporary copy of build/linux/program
# with its own data folder (seeded with a change history) runs on a free loopback port, the
# tests drive Debian's chromium through playwright-core, and the program is stopped through
# POST /api/quit. Screenshots land in build/linux/page-shots. Exits non-zero on any failure.
# PAGE_TESTS="ui/test/06-home.test.mjs …" runs only the files named.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

program_dir="$root/build/linux/program"
if [ ! -x "$program_dir/tervalune" ]; then
  echo "test-pages: $program_dir/tervalune is missing: build the Linux preset first" >&2
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "test-pages: /usr/bin/chromium is missing (make deps installs it)" >&2
  exit 1
fi
if [ ! -f ui/dist/index.html ] || [ ! -d ui/node_modules/playwright-core ]; then
  ./tools/build-pages.sh
fi

# The program serves elevated (as root) only the pages its build listed: pages bundled since that
# build are built into the program folder and its list first.
if ! cmp -s ui/dist/index.html "$program_dir/ui/index.html" || ! cmp -s ui/dist/overlay.html "$program_dir/ui/overlay.html"; then
  echo "test-pages: the bundled pages are newer than the build; building the program again"
  cmake --build --preset linux --target tervalune -j 4 >/dev/null
fi

work="$(mktemp -d /tmp/tervalune-pages.XXXXXX)"
# What the program keeps where only administrators may write goes to the scratch folder too,
# never to the user's own state folder.
export TERVALUNE_STATE_DIR="$work/estado"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The program folder as the build made it, with the freshly bundled pages and an empty data folder.
cp -a "$program_dir" "$work/program"
rm -rf "$work/program/data"
mkdir -p "$work/program/data" "$work/program/ui"
cp ui/dist/index.html ui/dist/overlay.html "$work/program/ui/"
data="$work/program/data"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
node ui/test/program.mjs seed "$data"

# With a process list of its own: what else runs on the machine must not change what it sees.
"$root/tools/own-processes.sh" "$work/program/tervalune" --no-elevate --no-window --no-tray --port "$port" >"$work/program.log" 2>&1 &
pid=$!

base="$(node ui/test/program.mjs wait "$data" "$port" "$pid")" || {
  echo "test-pages: the program did not answer; its output:" >&2
  cat "$work/program.log" >&2 || true
  exit 1
}
echo "test-pages: program at $base (data folder $data)"

shots="$root/build/linux/page-shots"
rm -rf "$shots"
mkdir -p "$shots"

set +e
TERVALUNE_URL="$base" TERVALUNE_DATA="$data" TERVALUNE_SHOTS="$shots" \
  node --test --test-concurrency=1 --test-timeout=600000 --test-reporter=tap ${PAGE_TESTS:-ui/test/*.test.mjs} 2>&1 | tee "$work/tests.log"
rc=${PIPESTATUS[0]}
set -e

# Stop the program the way the page does, and make sure it went.
if ! node ui/test/program.mjs quit "$base" "$pid"; then
  echo "test-pages: the program did not stop through POST /api/quit" >&2
  rc=1
fi
pid=""

count() { { grep -E "^# $1 [0-9]+" "$work/tests.log" || true; } | tail -1 | awk '{print $3}'; }
tests="$(count tests)"; pass="$(count pass)"; fail="$(count fail)"; skipped="$(count skipped)"
if [ -z "$tests" ]; then
  echo "test-pages: the test runner gave no result" >&2
  rc=1
fi
if [ "$rc" -eq 0 ] && [ "${fail:-0}" != 0 ]; then rc=1; fi
echo "test-pages: screenshots in build/linux/page-shots"
echo "pages: ${pass:-0} passed, ${fail:-0} failed, ${skipped:-0} skipped"
exit "$rc"
