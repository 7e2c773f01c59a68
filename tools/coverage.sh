#!/usr/bin/env bash
# Line coverage of the format core (include/, src/common, src/model,
# src/coder, src/compress, src/decompress): by the test suite, by a fuzz
# corpus replayed through the fuzz targets, and by both; then the lines that
# neither reaches, as ranges per file.
#
#   tools/coverage.sh [CORPUS_DIR]
#
# CORPUS_DIR holds one directory per fuzz target, as fuzz/run-long.sh leaves
# them (default build-fuzz/corpus); the seeds of fuzz/seeds.sh are replayed
# too. Builds with clang 14 into build-coverage/ (ZOV_COVERAGE_BUILD names
# another directory) and writes there: suite.txt, corpus.txt and all.txt
# (llvm-cov's report per file), missed.txt (the ranges) and html/ (every
# line with its count).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build-fuzz/corpus}
out=${ZOV_COVERAGE_BUILD:-$root/build-coverage}
jobs=${ZOV_COVERAGE_JOBS:-8}

"$root/tools/ensure-tools.sh" coverage
cxx=clang++-14
profdata=llvm-profdata-14
cov=llvm-cov-14
flags="-fprofile-instr-generate -fcoverage-mapping"

# The suite, at -O0 so that every line counts where it stands. Warnings
# that only clang gives stay warnings here: the builds that gate a change
# are those of the README and CI.
cmake -S "$root" -B "$out/suite" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug -DZOV_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$out/suite" -j "$jobs" >/dev/null
rm -rf "$out/profiles"
mkdir -p "$out/profiles/corpus"
# Every instrumented process the tests start writes its own profile, those
# that the tests run as the user nobody too: into a directory anyone can
# reach and write.
suite_profiles=$(mktemp -d)
trap 'rm -rf "$suite_profiles"' EXIT
chmod 1777 "$suite_profiles"
# A test that limits the size of the files its program may write makes that
# program's profile fail too, and the message fails the test: failures are
# listed, and the coverage is reported all the same.
suite_failed=
LLVM_PROFILE_FILE="$suite_profiles/%p-%m.profraw" \
  ctest --test-dir "$out/suite" -j "$jobs" --output-on-failure >"$out/ctest.log" 2>&1 || suite_failed=1
mv "$suite_profiles" "$out/profiles/suite"

# The fuzz targets, replaying the corpus and the seeds once each.
cmake -S "$root/fuzz" -B "$out/fuzz" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DZOV_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$out/fuzz" -j "$jobs" >/dev/null
"$root/fuzz/seeds.sh" "$out/seeds"
fuzzers=()
for t in decode_fuzzer roundtrip_fuzzer header_naming_fuzzer; do
  dirs=("$out/seeds/$t")
  [ -d "$corpus/$t" ] && dirs+=("$corpus/$t")
  LLVM_PROFILE_FILE="$out/profiles/corpus/$t-%p.profraw" "$out/fuzz/$t" -runs=0 "${dirs[@]}" \
    >"$out/$t.log" 2>&1 || { tail -20 "$out/$t.log"; echo "coverage: $t failed on its corpus" >&2; exit 1; }
  fuzzers+=(-object "$out/fuzz/$t")
done

# The profile of a process that its file size limit cut short is skipped.
"$profdata" merge -sparse --failure-mode=all "$out"/profiles/suite/*.profraw -o "$out/suite.profdata"
"$profdata" merge -sparse "$out"/profiles/corpus/*.profraw -o "$out/corpus.profdata"
"$profdata" merge -sparse "$out/suite.profdata" "$out/corpus.profdata" -o "$out/all.profdata"

# Every executable of the suite that holds the core.
suite=()
for exe in "$out"/suite/zov "$out"/suite/voz "$out"/suite/zovtool "$out"/suite/tests/*; do
  [ -f "$exe" ] && [ -x "$exe" ] && suite+=(-object "$exe")
done
core=("$root/include" "$root/src/common" "$root/src/model" "$root/src/coder" "$root/src/compress"
  "$root/src/decompress")

report() {  # report PROFILE OBJECTS...
  local profile=$1
  shift
  "$cov" report -instr-profile="$profile" "${@:2}" "$1" "${core[@]}"
}
report "$out/suite.profdata" "${suite[@]:1}" >"$out/suite.txt"
report "$out/corpus.profdata" "${fuzzers[@]:1}" >"$out/corpus.txt"
report "$out/all.profdata" "${suite[@]:1}" "${fuzzers[@]}" >"$out/all.txt"
"$cov" show -format=html -output-dir="$out/html" -instr-profile="$out/all.profdata" \
  "${suite[@]:1}" "${fuzzers[@]}" "${core[@]}" >/dev/null

# The lines with a count of 0, runs of them joined where only lines without
# code lie between.
"$cov" export -format=lcov -instr-profile="$out/all.profdata" "${suite[@]:1}" "${fuzzers[@]}" "${core[@]}" |
  awk -v root="$root/" '
    function flush() { if (first) print file ":" (first == last ? first : first "-" last); first = 0 }
    /^SF:/ { file = substr($0, 4); sub("^" root, "", file); first = 0; next }
    /^DA:/ {
      split(substr($0, 4), f, ",")
      if (f[2] == 0) { if (!first) first = f[1]; last = f[1] } else flush()
      next
    }
    /^end_of_record/ { flush() }
  ' >"$out/missed.txt"

if [ -n "$suite_failed" ]; then
  echo "== tests that failed under the instrumentation (see $out/ctest.log)"
  sed -n '/The following tests FAILED/,$p' "$out/ctest.log" | grep -E '^[[:space:]]+[0-9]+ - ' || true
fi
echo "== the suite";       tail -1 "$out/suite.txt"
echo "== the fuzz corpus"; tail -1 "$out/corpus.txt"
echo "== both";            cat "$out/all.txt"
echo "== lines that neither reaches ($out/missed.txt)"
cat "$out/missed.txt"
