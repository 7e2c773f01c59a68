#!/usr/bin/env bash
# The page's tests in CI: installs what they need, builds the native programs
# (the large-file test compares with them) and the page, then runs the tests
# in headless Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cd "$root"

tools/ensure-tools.sh web
# Until every ensure-tools.sh knows the web group, install what is missing here.
need=()
command -v em++ >/dev/null || need+=(emscripten)
command -v chromium >/dev/null || need+=(chromium)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

if [ ! -x build/voz ] || [ ! -x build/zov ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j 4 --target zov voz
fi

start=$(date +%s)
web/build.sh
cd web
npm ci --no-audit --no-fund
node --test test/page.test.mjs
echo "web: build and tests took $(( $(date +%s) - start )) s"
