#!/usr/bin/env bash
# The release build as `make run` makes it, tried for real: a scratch copy of its program folder
# (with an empty data folder) starts on a free loopback port without window or tray, with a process
# list of its own (tools/own-processes.sh: a game running elsewhere on the machine is not its game), must answer
# GET /api/version, and must end after POST /api/quit with the token of its served page. Then
# every release benchmark runs once, briefly, so a benchmark that crashes fails here.
#   smoke-release.sh [BUILD_DIR]     (default build/linux-release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux-release}"
program_dir="$build/program"
if [ ! -x "$program_dir/tervalune" ]; then
  echo "smoke-release: $program_dir/tervalune is missing: build the linux-release preset first" >&2
  exit 1
fi

work="$(mktemp -d /tmp/tervalune-smoke.XXXXXX)"
# What the program keeps where only administrators may write goes to the scratch folder too,
# never to the user's own state folder.
export TERVALUNE_STATE_DIR="$work/estado"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    # The script ends the program (and, in a namespace, all it started) on TERM.
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "smoke-release: $*" >&2
  echo "smoke-release: the program's output:" >&2
  sed 's/^/  | /' "$work/program.log" >&2 || true
  exit 1
}

# Everything but the data folder, which a run of the program fills (its app window's browser profile
# leaves links there that point nowhere).
mkdir -p "$work/program/data"
for entry in "$program_dir"/* "$program_dir"/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  [ "$(basename "$entry")" = data ] || cp -a "$entry" "$work/program/"
done

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
host="127.0.0.1:$port"
"$root/tools/own-processes.sh" "$work/program/tervalune" --no-elevate --no-window --no-tray --port "$port" \
  >"$work/program.log" 2>&1 &
pid=$!

# GET /api/version until it answers (30 s at most).
version=""
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before answering"
  if version="$(curl -fsS --max-time 2 -H "Host: $host" "http://$host/api/version" 2>/dev/null)"; then
    break
  fi
  version=""
  sleep 0.2
done
[ -n "$version" ] || fail "no answer from GET http://$host/api/version within 30 s"
python3 -c 'import json,sys; v=json.loads(sys.argv[1]); assert isinstance(v.get("version"), str) and v["version"]' \
  "$version" 2>/dev/null || fail "GET /api/version answered something else: $version"
echo "smoke-release: GET /api/version → $version"

# The page carries the token the API's changing routes require.
page="$(curl -fsS --max-time 5 -H "Host: $host" "http://$host/")" || fail "GET / failed"
token="$(grep -oE 'name="tervalune-token" content="[0-9a-f]{32}"' <<<"$page" | grep -oE '[0-9a-f]{32}' || true)"
[ -n "$token" ] || fail "the served page carries no token"

status="$(curl -sS --max-time 5 -o "$work/quit.txt" -w '%{http_code}' -X POST -H "Host: $host" \
  -H "X-Token: $token" -H 'Content-Type: application/json' --data '{}' "http://$host/api/quit")" \
  || fail "POST /api/quit failed"
echo "smoke-release: POST /api/quit → $status $(cat "$work/quit.txt")"
[[ "$status" == 2* ]] || fail "POST /api/quit answered $status"

for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after POST /api/quit"
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || fail "the program ended with exit code $code after POST /api/quit"
echo "smoke-release: the program ended (exit code 0)"

# Each benchmark once, as briefly as Google Benchmark allows (the program footprint's scenarios
# measure 2 s each after 8 s of start-up instead of 60 s after 15 s).
export TERVALUNE_FOOTPRINT_SECS=2 TERVALUNE_FOOTPRINT_WARMUP_SECS=8
shopt -s nullglob
benches=("$build"/libs/*/*_bench "$build"/apps/*/*_bench)
[ "${#benches[@]}" -gt 0 ] || { echo "smoke-release: no benchmark programs in $build" >&2; exit 1; }
for b in "${benches[@]}"; do
  echo "smoke-release: $(basename "$b")"
  "$b" --benchmark_min_time=0.001 --benchmark_format=console >"$work/bench.txt" 2>&1 || {
    cat "$work/bench.txt" >&2
    echo "smoke-release: $(basename "$b") failed" >&2
    exit 1
  }
  ran="$(awk '/^-+$/ {table = 1; next} table && NF {n++} END {print n + 0}' "$work/bench.txt")"
  [ "$ran" -gt 0 ] || { cat "$work/bench.txt" >&2; echo "smoke-release: $(basename "$b") ran nothing" >&2; exit 1; }
  echo "  $ran benchmarks ran"
done
