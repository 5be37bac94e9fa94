#!/usr/bin/env bash
# Runs one stage of `make test` and says how long it took:
#   stage.sh NAME COMMAND [ARG…]
# The line "stage NAME: N s, ok|FAILED" also goes to build/stage-times.txt for the closing summary;
# with STAGE_T0 set (seconds since the epoch), it also says when the stage began and ended.
# A stage that fails leaves the lines that say what failed in build/stage-failures.txt, which
# `make test` prints last, where a reader of only the end of the output still sees them, followed by
# the first failing checks with what they saw.
set -uo pipefail
name="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$root/build"
start=$(date +%s)
echo "== stage $name: $*"
log="$root/build/stage-$name.log"
"$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
verdict=ok
if [ "$rc" -ne 0 ]; then verdict="FAILED (exit $rc)"; fi
end=$(date +%s)
line="stage $name: $(( end - start )) s, $verdict"
if [ -n "${STAGE_T0:-}" ]; then line="$line (from +$(( start - STAGE_T0 )) s to +$(( end - STAGE_T0 )) s)"; fi
echo "== $line"
echo "$line" >>"$root/build/stage-times.txt"
if [ "$rc" -ne 0 ]; then
  {
    echo "-- $name:"
    grep -E '(hung for|\(Failed\)|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|\[  FAILED  \]|^not ok|error:|FAILED:)' "$log" | grep -v -E '^== stage' | tail -n 40
    # Where each failing check stands and what it saw: the first few, a handful of lines each.
    grep -E -A 5 ': Failure$' "$log" | head -n 40
  } >>"$root/build/stage-failures.txt"
fi
exit "$rc"
