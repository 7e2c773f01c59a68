#!/bin/bash
# Side-by-side timing of builds of zov/voz: rounds alternate the order of
# the builds, every run is pinned to the same processors, and every restored
# file is compared with its input. See bench/README.md.
#   BUILDS="base=DIR new=DIR" bench/ab.sh PROCESSORS ROUNDS INPUT...
#     DIR: a directory holding zov and voz; PROCESSORS: taskset's list
#     (one processor: zov makes no coder thread; two: it does).
#   PPMD=1 adds 7-Zip's PPMd order 3 (one thread) to the builds.
# Prints for each input, build and direction the median time in seconds
# and the range of the rounds.
set -euo pipefail
cores=$1; rounds=$2; shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/ab.XXXXXX"); trap 'rm -rf "$work"' EXIT
declare -A T
names=()
for b in $BUILDS; do names+=("${b%%=*}"); done
[ "${PPMD:-0}" = 1 ] && names+=(ppmd)
now() { date +%s.%N; }
for inp in "$@"; do
  base=$(basename "$inp")
  for ((r = 0; r < rounds; r++)); do
    order=("${names[@]}")
    if ((r % 2)); then order=(); for ((i=${#names[@]}-1;i>=0;i--)); do order+=("${names[$i]}"); done; fi
    for n in "${order[@]}"; do
      d=$work/$n; rm -rf "$d"; mkdir -p "$d/c" "$d/d"; ln "$inp" "$d/c/in.dat" 2>/dev/null || cp "$inp" "$d/c/in.dat"
      if [ "$n" = ppmd ]; then
        t0=$(now); (cd "$d/c" && taskset -c "$cores" 7zz a -mmt1 -m0=PPMd:o=3 -bd -bso0 p.7z in.dat); t1=$(now)
        (cd "$d/d" && taskset -c "$cores" 7zz e -so ../c/p.7z > out); t2=$(now)
        cmp -s "$d/d/out" "$inp" || { echo "ppmd mismatch" >&2; exit 1; }
      else
        dir=; for b in $BUILDS; do [ "${b%%=*}" = "$n" ] && dir=${b#*=}; done
        t0=$(now); (cd "$d/c" && taskset -c "$cores" "$dir/zov" in.dat >/dev/null 2>&1); t1=$(now)
        mv "$d/c/in.ZOV" "$d/d/"; (cd "$d/d" && taskset -c "$cores" "$dir/voz" in.ZOV >/dev/null 2>&1); t2=$(now)
        cmp -s "$d/d/in.DAT" "$inp" || { echo "$n mismatch" >&2; exit 1; }
      fi
      T[$base,$n,c]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') "
      T[$base,$n,d]+="$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }') "
    done
  done
  for n in "${names[@]}"; do
    for k in c d; do
      printf '%s %s %s: %s\n' "$base" "$n" "$k" "$(echo "${T[$base,$n,$k]}" | tr -s ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f [%.3f..%.3f]", m, a[1], a[NR]}')"
    done
  done
done
