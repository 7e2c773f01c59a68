#!/usr/bin/env bash
# Runs every fuzz target for the given time (seconds, default 1800), side by
# side, one process each, and prints the final figures of each.
# Usage: fuzz/run-long.sh [SECONDS] [TARGET...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
secs=${1:-1800}
shift || true
build_fuzzers
run=("${available[@]}")
[ $# -gt 0 ] && run=("$@")
declare -A pids
for t in "${run[@]}"; do
  fuzz_one "$t" "$secs" "$build/$t.long.log" &
  pids[$t]=$!
done
status=0
for t in "${run[@]}"; do
  if wait "${pids[$t]}"; then result=ok; else result=FAILED; status=1; fi
  log=$build/$t.long.log
  echo "$t: $result"
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  [ $result = ok ] || tail -40 "$log"
done
exit $status
