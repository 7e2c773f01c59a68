#!/usr/bin/env bash
# Builds the Windows programs zov.exe, voz.exe and zovtool.exe with Debian's
# MinGW-w64, statically linked, so that they run on a plain Windows 10 or
# later with nothing installed.
#
#   tools/build-windows.sh [BUILD_DIR] [CMAKE_OPTION...]
#
# BUILD_DIR defaults to build-windows; the tests are left out unless an
# option says -DZOV_BUILD_TESTS=ON (tests/windows/run.sh does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
[ $# -gt 0 ] && shift

"$root/tools/ensure-tools.sh" windows

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZOV_BUILD_TESTS=OFF "$@"
# With the tests, the build lists them by running them under Wine: a new
# Wine prefix takes seconds to set up, once, before anything runs in it.
if [ -x "$build/wine.sh" ] && [ ! -d "$build/wineprefix" ]; then
  "$build/wine.sh" wineboot -i >/dev/null 2>&1 || true
fi
cmake --build "$build" -j 4
ls "$build"/*.exe
