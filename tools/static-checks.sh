#!/usr/bin/env bash
# Static checks: clang-tidy (the checks chosen in .clang-tidy) and cppcheck
# over src/, programs/ and fuzz/. Fails when either reports anything.
# Suppressions live in .clang-tidy and tools/cppcheck-suppressions.txt, each
# with its reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOV_STATIC_BUILD:-$root/build-static}
cd "$root"

need=()
command -v clang-tidy-14 >/dev/null || need+=(clang-tidy-14)
command -v clang++-14 >/dev/null || need+=(clang-14)
command -v cppcheck >/dev/null || need+=(cppcheck)
command -v cmake >/dev/null || need+=(cmake)
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

# Compile databases: the project (tests left out) and the fuzz targets.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DZOV_BUILD_TESTS=OFF >/dev/null
cmake -S fuzz -B "$build/fuzz" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

status=0
report=$build/clang-tidy.txt
{
  # The Windows host compiles only for Windows: tests/windows/run.sh checks it.
  find src programs -name '*.cpp' ! -name '*_win32.cpp' -print0 | xargs -0 -n 1 -P 4 clang-tidy-14 --quiet -p "$build"
  find fuzz -name '*.cpp' -print0 | xargs -0 -n 1 -P 4 clang-tidy-14 --quiet -p "$build/fuzz"
} >"$report" 2>/dev/null || true
# A header's findings come once per file that includes it.
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$report" | sed "s|^$root/||" | sort -u || true)
if [ -n "$findings" ]; then
  echo "clang-tidy findings:"
  echo "$findings"
  status=1
else
  echo "clang-tidy: clean"
fi

if cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability --inline-suppr \
    --suppressions-list=tools/cppcheck-suppressions.txt --suppress=missingIncludeSystem \
    --error-exitcode=1 -q -I include -I src -I src/host src programs fuzz; then
  echo "cppcheck: clean"
else
  echo "cppcheck: findings above"
  status=1
fi
exit $status
