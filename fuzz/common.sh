# Shared by run-short.sh and run-long.sh: makes sure clang 14 with libFuzzer
# is there, builds the fuzz targets into build-fuzz and writes the seeds.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZOV_FUZZ_BUILD:-$root/build-fuzz}
targets=(decode_fuzzer roundtrip_fuzzer header_naming_fuzzer)

# The header's dictionary, for the targets that read a header or names.
declare -A dict=([decode_fuzzer]=$root/fuzz/header.dict [header_naming_fuzzer]=$root/fuzz/header.dict)

# Longest input each target is given. The decode target stops at 4 KiB of
# output, which a damaged body reaches from a few hundred bytes; the round
# trip codes every byte twice, so longer inputs would mostly slow it.
declare -A max_len=([decode_fuzzer]=4096 [roundtrip_fuzzer]=1024 [header_naming_fuzzer]=512)

have_libfuzzer() {
  local cxx=$1
  command -v "$cxx" >/dev/null || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$cxx" -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null
}

ensure_clang() {
  CXX_FUZZ=${CXX_FUZZ:-clang++-14}
  if ! have_libfuzzer "$CXX_FUZZ"; then
    echo "installing clang 14 with libFuzzer"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq clang-14 libclang-rt-14-dev ||
      apt-get install -y -qq clang-14 libfuzzer-14-dev
    have_libfuzzer "$CXX_FUZZ" || { echo "no working libFuzzer with $CXX_FUZZ" >&2; exit 1; }
  fi
  command -v cmake >/dev/null || apt-get install -y -qq cmake
}

build_fuzzers() {
  ensure_clang
  cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 4
  "$root/fuzz/seeds.sh" "$build/seeds"
  available=("${targets[@]}")
}

# fuzz_one TARGET SECONDS LOGFILE [extra libFuzzer options]
fuzz_one() {
  local t=$1 secs=$2 log=$3
  shift 3
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/$t" -max_total_time="$secs" -max_len="${max_len[$t]}" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" ${dict[$t]:+-dict="${dict[$t]}"} "$@" \
    "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1
}
