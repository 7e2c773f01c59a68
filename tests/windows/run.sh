#!/usr/bin/env bash
# The Windows programs under Wine: cross-builds them with their tests, then
# runs the unit tests, the host tests and the process-level tests, each
# through Wine. Usage: tests/windows/run.sh [BUILD_DIR]   (default: build-windows-ci)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows-ci}
start=$(date +%s)

"$root/tools/ensure-tools.sh" windows
command -v clang-tidy-14 >/dev/null || {
  echo "installing: clang-tidy-14"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-tidy-14
}

"$root/tools/build-windows.sh" "$build" -DZOV_BUILD_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# Under load Wine now and then fails to start a program at all (the test
# ends at once with no output); a failed test gets a second run, which a
# real fault fails again.
ctest --test-dir "$build" --output-on-failure -j 4 --repeat until-pass:2

# clang-tidy (the checks of .clang-tidy) on the Windows host, which the
# static checks of this host leave out: compiled for the MinGW target with
# MinGW's C++ library and Windows headers.
tidy=(--quiet -p "$build" --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
for dir in $(x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ - -v </dev/null 2>&1 |
             sed -n '/search starts here/,/End of search/p' | grep -E '^ /.*(c\+\+|mingw32/include$)'); do
  tidy+=("--extra-arg=-isystem$dir")
done
findings=$(clang-tidy-14 "${tidy[@]}" "$root/src/host/host_win32.cpp" 2>/dev/null |
           grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' || true)
if [ -n "$findings" ]; then
  echo "clang-tidy findings in the Windows host:"
  echo "$findings"
  exit 1
fi
echo "clang-tidy (Windows host): clean"
"$build/wine.sh" wineserver -k >/dev/null 2>&1 || true
echo "Windows tests under Wine: $(( $(date +%s) - start )) s"
