#!/usr/bin/env bash
# Runs the libFuzzer harnesses of fuzz/ (built by the `fuzz` preset) side by side.
#   tools/fuzz.sh 20                 each harness for 20 s (what `make test` does)
#   tools/fuzz.sh 14400              each for four hours
#   tools/fuzz.sh --runs 10000000    each until it has run that many inputs
#   tools/fuzz.sh 60 http zip        only the harnesses named
# FUZZ_TIMEOUT (seconds, default 20) is how long one input may take before it counts as a hang;
# raise it for long runs on a busy machine.
# New inputs go to build/fuzz/corpus/<name>/ (the seeds in fuzz/corpus/<name>/ are only read);
# an input that fails a check is kept as build/fuzz/findings/<name>-crash-… and the script fails.
set -uo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time="${1:-20}")
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="$2")
  shift 2
else
  shift || true
fi
names=("$@")
if ((${#names[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do names+=("$(basename "$f" _fuzz.cpp)"); done
fi

out=build/fuzz
mkdir -p "$out/findings" "$out/logs"
pids=()
for n in "${names[@]}"; do
  mkdir -p "$out/corpus/$n"
  dict=()
  [ -f "fuzz/$n.dict" ] && dict=(-dict="fuzz/$n.dict")
  "$out/fuzz/${n}_fuzz" "${limit[@]}" "${dict[@]}" -timeout="${FUZZ_TIMEOUT:-20}" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$n-" "$out/corpus/$n" "fuzz/corpus/$n" >"$out/logs/$n.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  n=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$n.log" | grep -o '[0-9]*$')
    echo "fuzz $n: ${runs:-?} executions, nothing found"
  else
    failed=1
    echo "fuzz $n: FOUND A FAULT (see $out/logs/$n.log and $out/findings/)"
    grep -m5 -E 'ERROR|fuzz check failed|runtime error' "$out/logs/$n.log" || true
  fi
done
exit $failed
