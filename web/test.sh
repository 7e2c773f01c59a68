#!/usr/bin/env bash
# The page's tests in CI: installs what they need, builds the native programs
# (the large-file test compares with them) and the page, then runs the tests
# in headless Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cd "$root"

tools/ensure-tools.sh web

if [ ! -x build/voz ] || [ ! -x build/zov ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j 4 --target zov voz
fi

start=$(date +%s)
# The page bundles its zip writer from node_modules.
(cd web && npm ci --no-audit --no-fund)
web/build.sh
cd web
node --test test/page.test.mjs
echo "web: build and tests took $(( $(date +%s) - start )) s"
