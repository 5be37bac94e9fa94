#!/usr/bin/env bash
# Runs one stage of `make test` and says how long it took:
#   stage.sh NAME COMMAND [ARG…]
# The line "stage NAME: N s, ok|FAILED" also goes to build/stage-times.txt for the closing summary;
# with STAGE_T0 set (seconds since the epoch), it also says when the stage began and ended.
set -uo pipefail
name="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$root/build"
start=$(date +%s)
echo "== stage $name: $*"
"$@"
rc=$?
verdict=ok
if [ "$rc" -ne 0 ]; then verdict="FAILED (exit $rc)"; fi
end=$(date +%s)
line="stage $name: $(( end - start )) s, $verdict"
if [ -n "${STAGE_T0:-}" ]; then line="$line (from +$(( start - STAGE_T0 )) s to +$(( end - STAGE_T0 )) s)"; fi
echo "== $line"
echo "$line" >>"$root/build/stage-times.txt"
exit "$rc"
