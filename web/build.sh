#!/usr/bin/env bash
# Builds the page: the format core and web/src/glue.cpp to WebAssembly with
# Debian's emscripten, then web/dist/index.html, one file that holds the
# page, its style, its scripts and the module.
#
#   web/build.sh            (needs em++ and node)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$here/dist
obj=$out/obj
mkdir -p "$obj"

# Debian's emcc runs its own JavaScript tools with the system's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

core=(
  src/common/file_header.cpp
  src/common/naming.cpp
  src/model/context_tree.cpp
  src/model/symbol_probabilities.cpp
  src/coder/arithmetic_encoder.cpp
  src/coder/arithmetic_decoder.cpp
  src/compress/compressor.cpp
  src/decompress/decompressor.cpp
)

# Warnings are errors, as in the native build, with two exceptions for the
# core, whose model is written for a 64-bit host: its sizes are 64-bit counts
# handed to realloc, whose size_t has 32 bits here (they double from powers
# of two, so the first request of 2 GiB fails under the 2 GiB ceiling below
# before any could wrap), and a constant only its Linux branch uses.
warnings=(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Werror)
core_only=(-Wno-shorten-64-to-32 -Wno-unused-const-variable)
# SSE2 through WebAssembly SIMD, which every current browser has: the
# model's wide byte scans are then taken.
cflags=(-std=c++20 -O3 -DNDEBUG -msimd128 -msse2 -I"$root/include" -I"$root/src")

objects=()
compile() {
  local src=$1
  shift
  local o=$obj/$(echo "$src" | tr / _).o
  em++ "${cflags[@]}" "${warnings[@]}" "$@" -c "$root/$src" -o "$o"
  objects+=("$o")
}
for src in "${core[@]}"; do compile "$src" "${core_only[@]}"; done
compile web/src/glue.cpp

exports=_malloc,_free,_zwNamesCompressedFile,_zwReadHeader,_zwRestore,_zwIsCompressedFileName,_zwCompressedName,_zwCompress,_zwLastFirst,_zwLastSecond
# The memory is made by the worker (IMPORTED_MEMORY), which may give it a
# lower ceiling; a failed growth makes malloc return null, which the core
# reports as out of memory (ABORTING_MALLOC=0).
em++ -O3 -msimd128 "${objects[@]}" -o "$obj/zov-module.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createZovModule -sENVIRONMENT=worker \
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB -sIMPORTED_MEMORY=1 \
  -sABORTING_MALLOC=0 -sFILESYSTEM=0 -sEXPORTED_FUNCTIONS="$exports" \
  -sEXPORTED_RUNTIME_METHODS=stringToUTF8,lengthBytesUTF8

node "$here/assemble.mjs" "$obj/zov-module.js" "$obj/zov-module.wasm" "$out/index.html"
echo "wrote $out/index.html"
