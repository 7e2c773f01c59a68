#!/usr/bin/env bash
# tools/ensure-tools.sh against stand-in tools: what it reports as missing,
# how it tells an ordinary user to get it, and what it installs as root.
#   tests/tools/ensure_tools_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "${1:?usage: $0 SOURCE_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tools" "$work/root"
cp "$source_dir/tools/ensure-tools.sh" "$work/tools/"
cp "$source_dir/CMakeLists.txt" "$work/"
chmod -R a+rX "$work"
minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\).*/\1/p' "$work/CMakeLists.txt")

failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

stub() {  # stub DIR NAME BODY: an executable script
  printf '#!/bin/bash\n%s\n' "$3" >"$1/$2"
  chmod 755 "$1/$2"
}

# GoogleTest's files are looked for under ENSURE_TOOLS_ROOT where there is
# no compiler: $work/root, empty but where a case puts them there.
gtest_files() {  # gtest_files present|absent
  rm -rf "$work/root/usr"
  [ "$1" = present ] || return 0
  mkdir -p "$work/root/usr/include/gtest" "$work/root/usr/lib/x86_64-linux-gnu/cmake/GTest"
  touch "$work/root/usr/include/gtest/gtest.h" "$work/root/usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake"
  chmod -R a+rX "$work/root"
}

# A directory of stand-ins that holds only what the case names, plus the
# few programs that the script itself runs.
bin_with() {  # bin_with NAME... ; prints the directory
  local dir
  dir=$(mktemp -d -p "$work")
  chmod 755 "$dir"
  local tool
  for tool in bash dirname mktemp rm; do ln -s "$(command -v "$tool")" "$dir/$tool"; done
  for tool in "$@"; do
    case $tool in
      cmake-old) stub "$dir" cmake 'echo "cmake version 3.10.2"' ;;
      cmake) stub "$dir" cmake 'echo "cmake version 9.1.0"' ;;
      g++) stub "$dir" g++ 'exit 0' ;;
      g++-no-gtest) stub "$dir" g++ 'case " $* " in *" -lgtest "*) exit 1 ;; esac; exit 0' ;;
      g++-old) stub "$dir" g++ 'exit 1' ;;
      apt-get-logging) stub "$dir" apt-get "echo \"\$*\" >>'$dir/apt.log'" ;;
      apt-get-installing)
        # Installs every package by putting its command in place.
        stub "$dir" apt-get "echo \"\$*\" >>'$dir/apt.log'
for p in \"\$@\"; do case \$p in
  cmake) printf '#!/bin/bash\necho cmake version 9.1.0\n' >'$dir/cmake' ;;
  make) printf '#!/bin/bash\n' >'$dir/make' ;;
  g++) printf '#!/bin/bash\nexit 0\n' >'$dir/g++' ;;
  libgtest-dev) mkdir -p '$work/root/usr/include/gtest' '$work/root/usr/lib/cmake/GTest'
    : >'$work/root/usr/include/gtest/gtest.h'; : >'$work/root/usr/lib/cmake/GTest/GTestConfig.cmake' ;;
  wine) printf '#!/bin/bash\n' >'$dir/wine' ;;
  g++-mingw-w64-x86-64-posix) printf '#!/bin/bash\n' >'$dir/x86_64-w64-mingw32-g++-posix' ;;
esac; done; $(command -v chmod) 755 '$dir'/*" ;;
      *) stub "$dir" "$tool" 'exit 0' ;;
    esac
  done
  echo "$dir"
}

# Runs the script with PATH set to `bin` alone, as an ordinary user unless
# `as` is root (then only when this test runs as root).
run_script() {  # run_script AS BIN ARGS...
  local as=$1 bin=$2
  shift 2
  if [ "$as" = user ] && [ "$EUID" -eq 0 ]; then
    env -i PATH="$bin" ENSURE_TOOLS_ROOT="$work/root" "$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups "$bin/bash" "$work/tools/ensure-tools.sh" "$@" 2>&1
  else
    env -i PATH="$bin" ENSURE_TOOLS_ROOT="$work/root" "$bin/bash" "$work/tools/ensure-tools.sh" "$@" 2>&1
  fi
}

# case NAME AS EXIT_CODE "TOOLS" "ARGS" EXPECTED_TEXT... (each must appear;
# not:TEXT must not, apt:TEXT is in apt-get's arguments, apt-runs:N counts
# its install runs, !apt-get: it did not run). gtest=present before it puts
# GoogleTest's files in place.
check_case() {
  case_name=$1
  local as=$2 code=$3 tools=$4 args=$5
  shift 5
  if [ "$as" = root ] && [ "$EUID" -ne 0 ]; then
    echo "skip [$case_name]: needs root"
    return
  fi
  local bin output status
  gtest_files "${gtest:-absent}"
  # shellcheck disable=SC2086
  bin=$(bin_with $tools)
  # shellcheck disable=SC2086
  output=$(run_script "$as" "$bin" $args)
  status=$?
  [ "$status" -eq "$code" ] || fail "exit code $status, expected $code; output:
$output"
  local text
  for text in "$@"; do
    case $text in
      '!apt-get') [ ! -e "$bin/apt.log" ] || fail "apt-get was run: $(cat "$bin/apt.log")" ;;
      apt-runs:*) [ "$(grep -c '^install ' "$bin/apt.log" 2>/dev/null)" = "${text#apt-runs:}" ] ||
        fail "apt-get install ran $(grep -c '^install ' "$bin/apt.log" 2>/dev/null) times, expected ${text#apt-runs:}" ;;
      not:*) [[ $output != *"${text#not:}"* ]] || fail "'${text#not:}' in the output:
$output" ;;
      apt:*) grep -qF -- "${text#apt:}" "$bin/apt.log" 2>/dev/null || fail "apt-get was not run with '${text#apt:}'" ;;
      *) [[ $output == *"$text"* ]] || fail "no '$text' in the output:
$output" ;;
    esac
  done
  if [ "$code" -eq 0 ] && [ "$as" = user ] && [ -n "$output" ]; then fail "output when nothing is missing: $output"; fi
}

check_case "everything present" user 0 "cmake make g++" ""
check_case "every group present" user 0 \
  "cmake make g++ x86_64-w64-mingw32-g++-posix wine emcc chromium node npm aarch64-linux-gnu-g++ qemu-aarch64-static
   s390x-linux-gnu-g++ qemu-s390x" "windows web"
# A fresh machine: everything that is missing, GoogleTest too, in one list.
check_case "no apt-get, old cmake, no compiler" user 1 "cmake-old" "" \
  "cmake $minimum or newer: found 3.10.2" "make not found" "g++ not found" "GoogleTest: no gtest/gtest.h" \
  "no apt-get" "cmake make g++ libgtest-dev"
check_case "fresh machine, ordinary user" user 1 "apt-get-logging" "" \
  "cmake $minimum or newer: not found" "sudo apt-get update && sudo apt-get install cmake make g++ libgtest-dev" \
  '!apt-get'
gtest=present check_case "no compiler, GoogleTest's files present" user 1 "cmake make apt-get-logging" "" \
  "sudo apt-get install g++" "not:GoogleTest" "not:libgtest-dev" '!apt-get'
check_case "compiler without C++20" user 1 "cmake make g++-old apt-get-logging" "" \
  "cannot compile C++20" "sudo apt-get install g++ libgtest-dev" '!apt-get'
check_case "ordinary user with apt-get" user 1 "cmake make g++-no-gtest apt-get-logging" "windows web" \
  "GoogleTest" "x86_64-w64-mingw32-g++-posix not found" "emcc not found" "chromium not found" "node not found" \
  "npm not found" \
  "sudo apt-get update && sudo apt-get install libgtest-dev g++-mingw-w64-x86-64-posix wine64 wine emscripten chromium nodejs npm" \
  '!apt-get'
check_case "install group present" user 0 \
  "cmake make g++ dpkg-shlibdeps readelf lintian man mandoc file zsh update-mime-database pkg-config debootstrap" "install"
check_case "install group missing" user 1 "cmake g++ make readelf man file apt-get-logging" "install" \
  "lintian not found" "zsh not found" "debootstrap not found" \
  "sudo apt-get update && sudo apt-get install dpkg-dev lintian mandoc zsh shared-mime-info pkg-config debootstrap" '!apt-get'
gtest=present check_case "cross group missing" user 1 "cmake make g++ aarch64-linux-gnu-g++ qemu-s390x apt-get-logging" \
  "cross" "s390x-linux-gnu-g++ not found" "qemu-aarch64-static not found" "no /usr/src/googletest" \
  "sudo apt-get update && sudo apt-get install qemu-user-static g++-s390x-linux-gnu googletest" '!apt-get'
check_case "unknown group" user 2 "cmake make g++" "windows linux" "unknown group 'linux'"
# As root on a fresh machine: one apt-get run brings everything, the check
# after it passes.
check_case "root installs what is missing" root 0 "apt-get-installing" "windows" \
  "apt:update" "apt:install -y -qq cmake make g++ libgtest-dev g++-mingw-w64-x86-64-posix wine64 wine" "apt-runs:1"
check_case "root, but the install brings nothing" root 1 "cmake apt-get-logging" "" \
  "g++ not found" "still missing" "apt:install -y -qq make g++ libgtest-dev" "apt-runs:1"

[ "$failures" -eq 0 ] && echo "ensure-tools: all cases passed"
exit $((failures > 0))
