#!/usr/bin/env bash
# Compresses a sample text with zov and restores it with voz, showing what
# both programs print. Usage: tools/demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$root/tests/data/golden/inputs/alice29.txt" "$work/alice29.txt"
cd "$work"

echo "\$ zov alice29.txt"
"$build/zov" alice29.txt
ls -l alice29.txt alice29.ZOV

mv alice29.txt original.txt
echo
echo "\$ voz alice29.ZOV"
"$build/voz" alice29.ZOV
ls -l --time-style=long-iso alice29.TXT

cmp original.txt alice29.TXT
echo "alice29.TXT is identical to the original alice29.txt"
