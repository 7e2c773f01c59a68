#!/usr/bin/env bash
# Checks that the tools of the build and the tests are present, and installs
# what is missing with apt-get when run as root.
#
#   tools/ensure-tools.sh [GROUP...]
#
# Always checked: CMake (at least the version CMakeLists.txt asks for) and
# the make it drives, a C++ compiler with C++20 (CXX, else g++) and
# GoogleTest. Everything is checked in one pass: where there is no compiler
# to try GoogleTest with, its header and CMake files are looked for instead.
# Groups add more:
#   windows  MinGW-w64 cross compiler (POSIX threads) and Wine
#   web      Emscripten, Chromium, Node.js and npm
#   install  what the install test uses (tests/install/run.sh): make,
#            dpkg-dev, readelf, lintian, man-db, mandoc, file, zsh,
#            shared-mime-info, pkg-config and debootstrap
#   coverage what tools/coverage.sh uses: clang 14 with libFuzzer,
#            llvm-profdata and llvm-cov of LLVM 14
#   cross    what tools/build-cross.sh uses: the Debian cross compilers for
#            aarch64 and s390x, qemu-user and the GoogleTest sources
#
# Exit status: 0 when everything is there (after installing it, as root);
# 1 when something is missing and could not be installed, after a list of
# what is missing and how to get it; 2 for an unknown group.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd) || exit 1
cxx=${CXX:-g++}

# What is missing: a line of explanation and the Debian packages for it.
missing_text=()
missing_packages=()

missing() {  # missing TEXT PACKAGE...
  missing_text+=("$1")
  shift
  missing_packages+=("$@")
}

# The version that CMakeLists.txt asks for, e.g. 3.20.
cmake_minimum() {
  local line
  while IFS= read -r line; do
    if [[ $line =~ cmake_minimum_required\(VERSION[[:space:]]+([0-9]+(\.[0-9]+)*) ]]; then
      echo "${BASH_REMATCH[1]}"
      return
    fi
  done <"$root/CMakeLists.txt"
  echo "0"
}

# True when version $1 (dotted numbers) is at least $2.
version_at_least() {
  local -a have want
  IFS=. read -r -a have <<<"$1"
  IFS=. read -r -a want <<<"$2"
  local i
  for i in 0 1 2; do
    local h=${have[i]:-0} w=${want[i]:-0}
    ((10#$h > 10#$w)) && return 0
    ((10#$h < 10#$w)) && return 1
  done
  return 0
}

# Compiles (and links) a small program with the C++ compiler: compiles_cxx
# SOURCE [LINK FLAGS...].
compiles_cxx() {
  local source=$1
  shift
  local dir status
  dir=$(mktemp -d) || return 1
  printf '%s\n' "$source" >"$dir/check.cpp"
  "$cxx" -std=c++20 "$dir/check.cpp" -o "$dir/check" "$@" >/dev/null 2>&1
  status=$?
  rm -rf "$dir"
  return $status
}

check_base() {
  local need_cmake
  need_cmake=$(cmake_minimum)
  if ! command -v cmake >/dev/null 2>&1; then
    missing "cmake $need_cmake or newer: not found" cmake
  else
    local have
    have=$(cmake --version 2>/dev/null)
    [[ $have =~ ([0-9]+\.[0-9]+(\.[0-9]+)?) ]] && have=${BASH_REMATCH[1]} || have=unknown
    version_at_least "$have" "$need_cmake" || missing "cmake $need_cmake or newer: found $have" cmake
  fi

  check_build_tool

  local compiler=1
  if ! command -v "$cxx" >/dev/null 2>&1; then
    missing "a C++20 compiler: $cxx not found" g++
    compiler=0
  elif ! compiles_cxx '#include <span>
#if __cplusplus < 202002L
#error not C++20
#endif
template <typename T> concept Small = sizeof(T) < 8;
int main() { int a[2] = {}; std::span<int> s(a); return Small<char> ? static_cast<int>(s.size()) - 2 : 1; }'; then
    missing "a C++20 compiler: $cxx cannot compile C++20" g++
    compiler=0
  fi
  if [ "$compiler" = 1 ]; then
    compiles_cxx '#include <gtest/gtest.h>
TEST(Tools, Present) {}' -lgtest -lgtest_main -pthread ||
      missing "GoogleTest: no headers or libraries that $cxx can use" libgtest-dev
  else
    gtest_files_present || missing "GoogleTest: no gtest/gtest.h and GTestConfig.cmake" libgtest-dev
  fi
}

# The generator that CMake uses by default here, and the program it runs.
check_build_tool() {
  case ${CMAKE_GENERATOR:-} in
    Ninja*) check_command ninja "ninja (CMAKE_GENERATOR=$CMAKE_GENERATOR)" ninja-build ;;
    *) check_command make "make" make ;;
  esac
}

# Without a compiler to try it with: whether GoogleTest's header and the
# CMake package that find_package(GTest) reads are installed (under
# ENSURE_TOOLS_ROOT, the system's root unless a test sets it).
gtest_files_present() {
  local sysroot=${ENSURE_TOOLS_ROOT:-} dir header=0 config=0
  for dir in "$sysroot/usr/include" "$sysroot/usr/local/include"; do
    [ -f "$dir/gtest/gtest.h" ] && header=1
  done
  for dir in "$sysroot"/usr/lib/cmake "$sysroot"/usr/lib/*/cmake "$sysroot"/usr/local/lib/cmake \
             "$sysroot"/usr/local/lib/*/cmake "$sysroot"/usr/lib64/cmake; do
    [ -f "$dir/GTest/GTestConfig.cmake" ] && config=1
  done
  [ "$header" = 1 ] && [ "$config" = 1 ]
}

check_command() {  # check_command COMMAND WHAT PACKAGE...
  local command=$1 what=$2
  shift 2
  command -v "$command" >/dev/null 2>&1 || missing "$what: $command not found" "$@"
}

check_windows() {
  check_command x86_64-w64-mingw32-g++-posix "MinGW-w64 C++ cross compiler (POSIX threads)" g++-mingw-w64-x86-64-posix
  check_command wine "Wine" wine64 wine
}

check_web() {
  check_command emcc "Emscripten" emscripten
  check_command chromium "Chromium" chromium
  check_command node "Node.js" nodejs
  check_command npm "npm" npm
}

check_install() {
  check_command make "make" make
  check_command dpkg-shlibdeps "dpkg-shlibdeps" dpkg-dev
  check_command readelf "readelf" binutils
  check_command lintian "lintian" lintian
  check_command man "man" man-db
  check_command mandoc "mandoc" mandoc
  check_command file "file" file
  check_command zsh "zsh" zsh
  check_command update-mime-database "update-mime-database" shared-mime-info
  check_command pkg-config "pkg-config" pkg-config
  check_command debootstrap "debootstrap" debootstrap
}

# qemu-user: Debian's qemu-user-static names it qemu-ARCH-static, qemu-user
# qemu-ARCH.
check_qemu() {  # check_qemu ARCH
  command -v "qemu-$1-static" >/dev/null 2>&1 || command -v "qemu-$1" >/dev/null 2>&1 ||
    missing "qemu-user for $1: qemu-$1-static not found" qemu-user-static
}

check_cross() {
  local arch
  for arch in aarch64 s390x; do
    check_command "$arch-linux-gnu-g++" "the C++ cross compiler for $arch" "g++-$arch-linux-gnu"
    check_qemu "$arch"
  done
  [ -f "${ENSURE_TOOLS_ROOT:-}/usr/src/googletest/CMakeLists.txt" ] ||
    missing "the GoogleTest sources: no /usr/src/googletest" googletest
}

check_coverage() {
  check_command clang++-14 "clang 14" clang-14
  check_command llvm-profdata-14 "llvm-profdata 14" llvm-14
  check_command llvm-cov-14 "llvm-cov 14" llvm-14
  if command -v clang++-14 >/dev/null 2>&1 &&
    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++-14 -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then
    missing "libFuzzer for clang 14: cannot link a fuzz target" libclang-rt-14-dev
  fi
}

check_all() {
  missing_text=()
  missing_packages=()
  check_base
  local group
  for group in "${groups[@]}"; do
    "check_$group"
  done
}

groups=()
for group in "$@"; do
  case $group in
    windows | web | install | coverage | cross) groups+=("$group") ;;
    *)
      echo "ensure-tools: unknown group '$group' (known: windows, web, install, coverage, cross)" >&2
      exit 2
      ;;
  esac
done

check_all
[ "${#missing_text[@]}" -eq 0 ] && exit 0

# Each package once, in the order first named.
unique_packages() {
  local -A seen=()
  local p out=()
  for p in "${missing_packages[@]}"; do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    out+=("$p")
  done
  echo "${out[*]}"
}

report_missing() {
  local line
  echo "ensure-tools: missing:" >&2
  for line in "${missing_text[@]}"; do echo "  - $line" >&2; done
}

packages=$(unique_packages)
if [ "$EUID" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "ensure-tools: installing: $packages" >&2
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086  # one word per package
  apt-get update -qq && apt-get install -y -qq $packages >&2
  check_all
  [ "${#missing_text[@]}" -eq 0 ] && exit 0
  report_missing
  echo "ensure-tools: still missing after apt-get install $packages" >&2
  exit 1
fi

report_missing
if command -v apt-get >/dev/null 2>&1; then
  echo "ensure-tools: install them as root, for instance with:" >&2
  echo "  sudo apt-get update && sudo apt-get install $packages" >&2
else
  echo "ensure-tools: there is no apt-get here; install them with the system's" >&2
  echo "  package manager (the Debian packages are: $packages)" >&2
fi
exit 1
