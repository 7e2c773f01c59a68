#!/usr/bin/env bash
# Round trip of a file larger than 4 GiB through zov and voz, with checks of
# the content, the stored time and the progress figures (which must count
# past 2^31 and 2^32 without turning negative). Not part of CI: it takes a
# few minutes and about SIZE bytes of disk for the restored file (the input
# is sparse).
#
# Usage: tools/large-file-roundtrip.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR holds zov and voz (default: build); WORK_DIR is created if
#   needed and emptied of the files this script makes (default: a new
#   directory under ${TMPDIR:-/tmp}).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
zov=$build/zov
voz=$build/voz
for p in "$zov" "$voz"; do
  [ -x "$p" ] || { echo "no $p: build the programs first (cmake --build $build)" >&2; exit 1; }
done
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zov-large-XXXXXX")}
mkdir -p "$work"
cd "$work"
rm -f large.bin large.ZOV large.BIN zov.log voz.log

size=$(( (4 << 30) + (1 << 20) + 12345 ))  # 4 GiB + 1 MiB + a few bytes
need_kb=$(( size / 1024 + 2 * 1024 * 1024 ))
avail_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
[ "$avail_kb" -gt "$need_kb" ] || { echo "need about $((need_kb / 1024 / 1024)) GiB free in $work" >&2; exit 1; }

echo "work directory: $work"
echo "input: $size bytes, sparse, with random patches around 0, 2^31, 2^32 and the end"
truncate -s "$size" large.bin
for offset in 0 $(( (1 << 31) - (1 << 19) )) $(( (1 << 32) - (1 << 19) )) $(( size - (1 << 20) )); do
  head -c $((1 << 20)) /dev/urandom | dd of=large.bin bs=1M seek="$offset" oflag=seek_bytes conv=notrunc status=none
done
TZ=UTC touch -d '1992-05-17 14:30:20' large.bin

# The last "A-B" figures of a console log, and the check that every figure
# in it is non-negative and that neither figure ever goes backwards.
last_figures() {
  tr '\r' '\n' <"$1" | grep -E '^[0-9]+-[0-9]+$' | tail -1
}
check_figures() {
  tr '\r' '\n' <"$1" | awk -F- '
    /^-/ { print "negative figure: " $0; bad = 1 }
    /^[0-9]+-[0-9]+$/ {
      if ($1 + 0 < a || $2 + 0 < b) { print "figures went back: " $0; bad = 1 }
      a = $1 + 0; b = $2 + 0; n++
    }
    END { if (n == 0) { print "no progress lines"; bad = 1 } exit bad }'
}

fail=0
seconds() { date +%s.%N; }
t0=$(seconds)
TZ=UTC "$zov" large.bin 2>zov.log || { echo "zov failed with exit code $?"; tail -c 300 zov.log; exit 1; }
t1=$(seconds)
compressed=$(stat -c %s large.ZOV)
figures=$(last_figures zov.log)
echo "zov: $(echo "$t1 - $t0" | bc) s, compressed length $compressed, last progress line $figures"
check_figures zov.log || fail=1
[ "$figures" = "$size-$compressed" ] || { echo "zov's last line should be $size-$compressed"; fail=1; }

t0=$(seconds)
TZ=UTC "$voz" large.ZOV 2>voz.log || { echo "voz failed with exit code $?"; tail -c 300 voz.log; exit 1; }
t1=$(seconds)
figures=$(last_figures voz.log)
echo "voz: $(echo "$t1 - $t0" | bc) s, last progress line $figures"
check_figures voz.log || fail=1
# The first figure is the position reached in the compressed file: its
# length, or one less when the end symbol ended in the first byte past it.
position=${figures%-*}
restored=${figures#*-}
[ "$restored" = "$size" ] || { echo "voz's restored figure should be $size"; fail=1; }
[ "$position" -le "$compressed" ] && [ "$position" -ge $((compressed - 1)) ] ||
  { echo "voz's position figure should be $compressed (or one less)"; fail=1; }

if cmp large.bin large.BIN; then echo "content: identical"; else fail=1; fi
[ "$(stat -c %Y large.BIN)" = "$(stat -c %Y large.bin)" ] || { echo "the stored time was not restored"; fail=1; }

rm -f large.bin large.ZOV large.BIN
[ $fail = 0 ] && echo "large-file round trip: passed" || { echo "large-file round trip: FAILED"; exit 1; }
