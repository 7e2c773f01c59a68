#!/usr/bin/env bash
# The Windows programs under Wine: cross-builds them with their tests, then
# runs the unit tests, the host tests and the process-level tests, each
# through Wine. Usage: tests/windows/run.sh [BUILD_DIR]   (default: build-windows-ci)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows-ci}
start=$(date +%s)

if grep -q windows "$root/tools/ensure-tools.sh"; then
  "$root/tools/ensure-tools.sh" windows
else
  "$root/tools/ensure-tools.sh"
  if ! command -v wine >/dev/null; then
    echo "installing: wine64"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq wine64
  fi
fi

"$root/tools/build-windows.sh" "$build" -DZOV_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j 4
"$build/wine.sh" wineserver -k >/dev/null 2>&1 || true
echo "Windows tests under Wine: $(( $(date +%s) - start )) s"
