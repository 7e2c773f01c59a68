#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets, taken from the test data, into
# DIR/<target>/. Usage: fuzz/seeds.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: seeds.sh DIR}
golden=$root/tests/data/golden

mkdir -p "$out/decode_fuzzer" "$out/roundtrip_fuzzer" "$out/header_naming_fuzzer"
cp "$golden"/*.ZOV "$out/decode_fuzzer/"
# Damaged files: cut in the header and in the body, a body byte changed, the
# flag flipped (the body is then decoded with the other count limit), and
# bodies of nothing but zeros or ones.
d=$out/decode_fuzzer
head -c 7 "$golden/prog.ZOV" >"$d/cut-header"
head -c 13 "$golden/prog.ZOV" >"$d/cut-body-1"
head -c 40 "$golden/prog.ZOV" >"$d/cut-body-40"
cp "$golden/README.ZOV" "$d/changed-byte"
printf '\xff' | dd of="$d/changed-byte" bs=1 seek=30 conv=notrunc status=none
cp "$golden/b256.ZOV" "$d/flag-flipped"
printf "\\x$(printf '%02x' $(($(od -An -tu1 -j11 -N1 "$golden/b256.ZOV") ^ 0x80)))" |
  dd of="$d/flag-flipped" bs=1 seek=11 conv=notrunc status=none
{ head -c 12 "$golden/empty.ZOV"; head -c 64 /dev/zero; } >"$d/zero-body"
{ head -c 12 "$golden/empty.ZOV"; head -c 64 /dev/zero | tr '\0' '\377'; } >"$d/ones-body"
for f in "$golden"/inputs/*; do
  # The fuzz runs cap inputs at 64 KiB; longer seeds only slow the first pass.
  head -c 65536 "$f" >"$out/roundtrip_fuzzer/$(basename "$f")"
done

# Inputs that the round trip also compresses with the coder on its own
# thread: their FNV-1a hash is a multiple of 64, and the next two bits choose
# where the coder is handed over (from the start, after 256, 512 or 768
# bytes). Two bytes appended to a piece of text make the hash so.
fnv() {  # fnv HASH BYTE...: the hash carried over the bytes
  local h=$1 b
  shift
  for b in "$@"; do h=$(((h ^ b) * 16777619 & 0xFFFFFFFF)); done
  echo "$h"
}
for n in 0 1 2 3; do
  piece=$out/roundtrip_fuzzer/threaded-$n
  head -c $((200 + 250 * n)) "$golden/inputs/alice29.txt" >"$piece"
  # shellcheck disable=SC2046
  prefix=$(fnv 2166136261 $(od -An -v -tu1 "$piece"))
  found=
  for a in $(seq 32 126); do
    ha=$(fnv "$prefix" "$a")
    for b in $(seq 32 126); do
      h=$(((ha ^ b) * 16777619 & 0xFFFFFFFF))
      if ((h % 64 == 0 && h / 64 % 4 == n)); then found="$a $b"; break 2; fi
    done
  done
  [ -n "$found" ] || { echo "seeds.sh: no suffix for threaded-$n" >&2; exit 1; }
  for b in $found; do printf "\\x$(printf '%02x' "$b")"; done >>"$piece"
done

# Header and naming seeds: NUL-separated fields (see header_naming_fuzzer.cpp):
# the first 12 bytes of a golden file, then a compressor argument and a
# decompressor argument.
n=0
for f in "$golden"/*.ZOV; do
  name=$(basename "$f" .ZOV)
  n=$((n + 1))
  {
    head -c 12 "$f"
    printf '%s\0%s.ZOV' "inputs/$name.txt" "$name"
  } >"$out/header_naming_fuzzer/golden-$n"
done
printf '\x91\x4a.   \x21\x18\xca\x73\x20\x80readme\0readme.zov' >"$out/header_naming_fuzzer/noext"
printf '\x91\x4a.H\0\0\x21\x18\xca\x73\x20\x00dir.1/prog.h\0dir.zov/x' >"$out/header_naming_fuzzer/dirdot"
printf '\x91\x4a./\x01\xff\x21\x18\xca\x73\x20\x00a.b.c\0../up.ZOV' >"$out/header_naming_fuzzer/unsafe"
