#!/usr/bin/env bash
# Runs a program (the program under test) with a process list of its own, so that what else runs on
# the machine cannot change what it sees: another program named like a game of the catalogue must
# not look like the player's game to it. Where the machine allows one (root, or unprivileged user
# namespaces), the program runs in a PID namespace of its own with its own /proc; elsewhere it runs
# in a session of its own and TERVALUNE_OWN_SESSION_ONLY=1 makes its process list hold only that
# session's processes. Either way the program's own children (the stand-ins it starts) are listed.
# Usage: tools/own-processes.sh PROGRAM [ARG…]; the program's exit code is this script's, and a
# TERM, INT or HUP sent to this script ends the program.
set -uo pipefail
if [ "${TERVALUNE_NO_PID_NAMESPACE:-}" != 1 ] && unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  # A shell stands as the namespace's first process: it reaps what the program starts detached
  # (those are handed to the first process when their parent ends), and its end ends them all.
  # unshare itself ignores TERM and INT, so they are passed on as its end.
  unshare --pid --fork --mount-proc --kill-child bash -c '"$@" & wait $!' own-processes "$@" &
  child=$!
  trap 'kill -KILL "$child" 2>/dev/null' TERM INT HUP
  wait "$child"
  rc=$?
  # A trapped signal ends the first wait early; the second collects the real end.
  kill -0 "$child" 2>/dev/null && { wait "$child"; rc=$?; }
  exit "$rc"
fi
export TERVALUNE_OWN_SESSION_ONLY=1
exec setsid --wait "$@"
