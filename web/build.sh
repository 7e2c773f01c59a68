#!/usr/bin/env bash
# Builds the page: the format core and web/src/glue.cpp to WebAssembly with
# Debian's emscripten, then web/dist/index.html, one file that holds the
# page, its style, its scripts and the module.
#
#   web/build.sh            (needs em++, node and `npm ci` run in web/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$here/dist
obj=$out/obj
mkdir -p "$obj"

# Debian's emcc runs its own JavaScript tools with the system's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# The core's sources, as the native build lists them.
mapfile -t core < <(sed -n '/^add_library(zovcore/,/^)/{/^ *src\/.*\.cpp$/p}' "$root/CMakeLists.txt" | tr -d ' ')
[ "${#core[@]}" -gt 0 ] || { echo "build.sh: no core sources found in CMakeLists.txt" >&2; exit 1; }

# Warnings are errors, as in the native build.
warnings=(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Werror)
# SSE2 through WebAssembly SIMD, which every current browser has: the
# model's wide byte scans are then taken (without them both directions are
# 10 % slower). Link-time optimisation gains nothing in Chromium (compress of
# 32 MiB of text 0.92 s without, 1.00 s with it).
# The coder divides by its totals with the plain 32-bit division here
# (src/coder/interval.h): a 128-bit multiply would call __multi3 twice a
# symbol, 6 % of all the time (restore 12 %, compress 10 % faster without).
cflags=(-std=c++20 -O3 -DNDEBUG -msimd128 -msse2 -I"$root/include" -I"$root/src")

objects=()
compile() {
  local src=$1
  shift
  local o=$obj/$(echo "$src" | tr / _).o
  em++ "${cflags[@]}" "${warnings[@]}" "$@" -c "$root/$src" -o "$o"
  objects+=("$o")
}
for src in "${core[@]}"; do compile "$src"; done
compile web/src/glue.cpp

exports=_malloc,_free,_zwReadHeader,_zwRestoreStart,_zwRestoreStep,_zwRestoreEnd,_zwCompressRefusal,_zwCompressedName,_zwCompress,_zwLastFirst,_zwLastSecond,_zwDosStamp,_zwIsValidDosStamp,_zwStatusMessage,_zwStatusKeepsOutput,_zwStatusName,_zwMessageCount,_zwMessageName,_zwMessageText
# The memory is made by the worker (IMPORTED_MEMORY), which may give it a
# lower ceiling; a failed growth makes malloc return null, which the core
# reports as out of memory (ABORTING_MALLOC=0). The ceiling stays at 2 GiB:
# the model grows its memory by half again each time, and past 2.7 GiB such
# a request would no longer fit in the 32-bit size_t here.
em++ -O3 -msimd128 "${objects[@]}" -o "$obj/zov-module.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createZovModule -sENVIRONMENT=worker \
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB -sIMPORTED_MEMORY=1 \
  -sABORTING_MALLOC=0 -sFILESYSTEM=0 -sEXPORTED_FUNCTIONS="$exports" \
  -sEXPORTED_RUNTIME_METHODS=stringToUTF8,lengthBytesUTF8,UTF8ToString

[ -f "$here/node_modules/fflate/umd/index.js" ] || { echo "build.sh: run npm ci in $here first (the page bundles fflate)" >&2; exit 1; }
node "$here/assemble.mjs" "$obj/zov-module.js" "$obj/zov-module.wasm" "$out/index.html"
echo "wrote $out/index.html"
