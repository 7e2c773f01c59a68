#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz and runs each for 60 seconds, one
# after the other. Fails when a target finds a crash, a leak, undefined
# behaviour, a timeout or a broken invariant; the input is kept in
# build-fuzz/crashes/<target>/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
secs=${1:-60}
build_fuzzers
status=0
for t in "${available[@]}"; do
  log=$build/$t.short.log
  if fuzz_one "$t" "$secs" "$log"; then
    echo "$t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
  else
    echo "$t FAILED; last lines of $log:"
    tail -40 "$log"
    status=1
  fi
done
exit $status
