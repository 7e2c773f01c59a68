#!/usr/bin/env bash
# The build fails, rather than leaving something out in silence, when one of
# its pieces is missing: configuring a copy of the source tree without the
# piece must fail, and configuring the whole copy must succeed.
#   tests/tools/build_pieces_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
copy_source_tree "${1:-}"

configure() {  # configure BUILD_DIR: the build's own configure step
  cmake -S "$tree" -B "$1" -DCMAKE_BUILD_TYPE=Release >"$1.log" 2>&1
}

failures=0
configure "$work/whole" || { echo "FAIL: the whole tree does not configure:"; cat "$work/whole.log"; exit 1; }

pieces=(
  cmake/Programs.cmake
  cmake/Install.cmake
  tests/cli/CliTests.cmake
  tests/robustness/Robustness.cmake
)
n=0
for piece in "${pieces[@]}"; do
  n=$((n + 1))
  mv "$tree/$piece" "$tree/$piece.away"
  if configure "$work/without-$n"; then
    echo "FAIL: the tree without $piece configures"
    failures=$((failures + 1))
  fi
  mv "$tree/$piece.away" "$tree/$piece"
done
[ "$failures" -eq 0 ] && echo "build pieces: every missing piece fails the configure step"
exit $((failures > 0))
