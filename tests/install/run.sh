#!/usr/bin/env bash
# Installation test: installs the build into a temporary prefix and uses what
# was installed: the two programs on a real file, zovtool and the desktop
# files, the manual pages, the
# library through its CMake package (examples/), and the Debian packages made
# by cpack (their control fields, their contents, a simulated apt install),
# and the README's first command on a fresh minimal Debian.
#
#   tests/install/run.sh              from the repository root
#
#   ZOV_BUILD_DIR=dir    the build folder to install from (default:
#                        build-package); configured as the package build
#                        (Release, -DZOV_PACKAGE=ON: prefix /usr, the library
#                        in the multiarch directory, hardening flags) and built
#   ZOV_INSTALL_DEB=1    also install the packages on this machine with
#                        apt-get install ./file.deb and use them from /usr
#                        (they stay installed)
#   ZOV_KEEP_TMP=1       keep the temporary folder for inspection
#
# Missing tools are installed as root with tools/ensure-tools.sh install.
# Prints PASS, FAIL or SKIP for each step and ends with "N passed, M failed";
# exits non-zero when any step failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${ZOV_BUILD_DIR:-build-package}
case $build in /*) ;; *) build=$root/$build ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zov-install.XXXXXX")
if [ "${ZOV_KEEP_TMP:-0}" = 1 ]; then
  echo "temporary folder: $tmp"
else
  trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fi
prefix=$tmp/prefix
export TZ=UTC
export MANWIDTH=80

passed=0 failed=0 skipped=0
# step NAME FUNCTION: runs FUNCTION in a subshell with -e, its output in a log.
# Shows the log's lines that begin with "note: " when it passes, the log's
# end when it fails.
step() {
  local name=$1 fn=$2 log=$tmp/log.$((passed + failed + skipped))
  (set -e; "$fn") >"$log" 2>&1
  local rc=$?
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1)); echo "PASS: $name"
    sed -n 's/^note: /    /p' "$log"
  elif [ $rc -eq 77 ]; then
    skipped=$((skipped + 1)); echo "SKIP: $name ($(tail -n 1 "$log"))"
  else
    failed=$((failed + 1)); echo "FAIL: $name"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
  return $rc
}
finish() {
  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
  else
    echo "$passed passed, $failed failed"
  fi
  [ "$failed" -eq 0 ]
  exit
}
die() { echo "$*"; exit 1; }
skip() { echo "$*"; exit 77; }

# ---------------------------------------------------------------------------

tools() {
  bash "$root/tools/ensure-tools.sh" install
}

build_tree() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOV_PACKAGE=ON -DZOV_BUILD_TESTS=OFF
  cmake --build "$build" -j 4
  [ -x "$build/zov" ] && [ -x "$build/voz" ] || die "no zov and voz in $build"
}

# The library's directory on this machine: lib/x86_64-linux-gnu on 64-bit
# PC Debian.
multiarch_libdir() {
  local arch
  arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || "${CXX:-g++}" -print-multiarch)
  [ -n "$arch" ] || die "no multiarch name for this machine"
  echo "lib/$arch"
}

install_tree() {
  cmake --install "$build" --prefix "$prefix"
  local libdir
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
  [ "$libdir" = "$(multiarch_libdir)" ] || die "the library goes to $libdir, not $(multiarch_libdir)"
  for f in bin/zov bin/voz share/man/man1/zov.1.gz share/man/man1/voz.1.gz \
           share/doc/zov/README.md share/doc/zov/LICENSE \
           include/zov/zov.h include/zov/naming.h "$libdir/libzov.a" \
           "$libdir/cmake/zov/zovConfig.cmake" "$libdir/cmake/zov/zovConfigVersion.cmake" \
           "$libdir/cmake/zov/zovTargets.cmake"; do
    [ -f "$prefix/$f" ] || die "not installed: $f"
  done
  [ -x "$prefix/bin/zov" ] && [ -x "$prefix/bin/voz" ] || die "programs not executable"
}

# A sample file of text and binary (the start of a program), long enough for
# several progress lines, with an extension and a date to restore.
make_sample() {
  local dir=$1 binary=$2
  mkdir -p "$dir"
  {
    for i in $(seq 1 300); do echo "line $i: the quick brown fox jumps over the lazy dog"; done
    head -c 8192 "$binary"
    cat "$root/LICENSE"
  } > "$dir/sample.txt"
  touch -d '1992-05-17 14:30:20' "$dir/sample.txt"
}

# roundtrip BINDIR: compresses sample.txt with BINDIR/zov, restores it with
# BINDIR/voz and compares bytes, date and console output.
roundtrip() {
  local bin=$1 dir=$tmp/run.$RANDOM
  make_sample "$dir" "$bin/zov"
  cd "$dir"
  "$bin/zov" sample.txt >zov.out 2>zov.err || die "zov exited with $?"
  [ -f sample.ZOV ] || die "zov wrote no sample.ZOV"
  [ ! -s zov.out ] || die "zov wrote to standard output"
  local insize zsize
  insize=$(stat -c %s sample.txt); zsize=$(stat -c %s sample.ZOV)
  [ "$zsize" -lt "$insize" ] || die "sample.ZOV ($zsize bytes) is not smaller than sample.txt ($insize)"
  printf 'ZOV file compressor.\r\nVersion 1.0 - free software, no warranty.\r\n' > banner
  cmp -n "$(stat -c %s banner)" banner zov.err || die "zov's banner differs"
  # The last progress line shows both lengths and stays: "IN-OUT\r" "\r\n".
  printf '\r%s-%s\r\r\n' "$insize" "$zsize" > last
  tail -c "$(stat -c %s last)" zov.err | cmp - last || die "zov's console does not end in $insize-$zsize CR CR LF"
  mv sample.txt original.txt
  "$bin/voz" sample.ZOV >voz.out 2>voz.err || die "voz exited with $?"
  [ ! -s voz.out ] || die "voz wrote to standard output"
  [ -f sample.TXT ] || die "voz did not restore sample.TXT: $(ls)"
  cmp original.txt sample.TXT || die "restored bytes differ"
  [ "$(stat -c %Y sample.TXT)" = "$(stat -c %Y original.txt)" ] ||
    die "restored date $(stat -c %y sample.TXT), expected $(stat -c %y original.txt)"
  printf 'VOZ file decompressor\r\nVersion 1.0 - free software, no warranty.\r\n' > banner
  cmp -n "$(stat -c %s banner)" banner voz.err || die "voz's banner differs"
  # voz ends its last progress line with a bare LF.
  printf -- '-%s\r\n' "$insize" > last
  tail -c "$(stat -c %s last)" voz.err | cmp - last || die "voz's console does not end in -$insize CR LF"
  echo "note: $bin: $insize bytes -> sample.ZOV, $zsize bytes -> sample.TXT, same bytes and date"
}
installed_programs() { roundtrip "$prefix/bin"; }

# The installed zovtool writes the same file as zov, through a file and a
# pipe, lists and tests it; its manual page lints clean; file(1) names the
# result with the installed magic entry; the completions load in bash.
installed_tool() {
  local dir=$tmp/tool share=$prefix/share f
  for f in bin/zovtool share/man/man1/zovtool.1.gz share/zov/zov.magic share/mime/packages/zov.xml \
           share/bash-completion/completions/zov share/bash-completion/completions/voz \
           share/bash-completion/completions/zovtool share/zsh/vendor-completions/_zov; do
    [ -f "$prefix/$f" ] || die "not installed: $f"
  done
  make_sample "$dir/z" "$prefix/bin/zov"
  make_sample "$dir/t" "$prefix/bin/zov"
  (cd "$dir/z" && "$prefix/bin/zov" sample.txt 2>/dev/null)
  (cd "$dir/t" && "$prefix/bin/zovtool" sample.txt)
  cmp "$dir/z/sample.ZOV" "$dir/t/sample.txt.ZOV" || die "zovtool and zov wrote different files"
  "$prefix/bin/zovtool" --name sample.txt < "$dir/t/sample.txt" | "$prefix/bin/zovtool" -d | cmp - "$dir/t/sample.txt" ||
    die "the pipe round trip changed the data"
  [ "$("$prefix/bin/zovtool" -t "$dir/t/sample.txt.ZOV" 2>&1)" = "$dir/t/sample.txt.ZOV: OK" ] || die "zovtool -t"
  "$prefix/bin/zovtool" -lq "$dir/t/sample.txt.ZOV" | grep -q '"\.TXT" *1992-05-17 14:30:20' || die "zovtool -l"
  warnings=$(man --warnings -E UTF-8 -l "$share/man/man1/zovtool.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || die "man --warnings on zovtool.1: $warnings"
  mandoc -T lint -W warning "$share/man/man1/zovtool.1.gz"
  file -b -m "$share/zov/zov.magic" "$dir/t/sample.txt.ZOV" | grep -q '^ZOV compressed data, stored extension "\.TXT"' ||
    die "file -m does not name the ZOV file"
  for f in zov voz zovtool; do
    bash --norc -c "source '$share/bash-completion/completions/$f' && complete -p $f" >/dev/null ||
      die "the bash completion of $f does not load"
  done
  echo "note: zovtool: same bytes as zov, pipe round trip, -t, -l, manual page, magic entry, completions"
}

man_pages() {
  local page warnings found text
  for page in zov voz; do
    warnings=$(man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || die "man --warnings on $page.1: $warnings"
    found=$(MANPATH=$prefix/share/man man -w "$page")
    [ "$found" = "$prefix/share/man/man1/$page.1.gz" ] || die "man -w $page gives '$found'"
    text=$(man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null)
    for section in NAME SYNOPSIS NAMING "CONSOLE OUTPUT" "EXIT STATUS" "ATTRIBUTES AND DATES" \
                   "DIFFERENCES FROM MS-DOS"; do
      grep -q "^$section\$" <<<"$text" || die "$page.1 has no $section section"
    done
  done
}

man_lint() {
  # One page per call: mandoc decompresses only the first of several
  # gzipped files.
  local page
  for page in zov voz; do
    mandoc -T lint -W warning "$prefix/share/man/man1/$page.1.gz"
  done
}

# The example built by hand from what pkg-config says of the installed zov.pc.
example_pkgconfig() {
  local libdir flags
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=
  [ "$(pkg-config --modversion zov)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
    die "zov.pc gives version $(pkg-config --modversion zov)"
  flags=$(pkg-config --cflags --libs zov)
  case $flags in *"$prefix"*) ;; *) die "pkg-config flags do not name the prefix: $flags" ;; esac
  g++ -std=c++20 -o "$tmp/pc_roundtrip" "$root/examples/roundtrip.cpp" $flags
  "$tmp/pc_roundtrip" | sed 's/^/note: /'
}

example() {
  local ex=$tmp/example
  cmake -S "$root/examples" -B "$ex" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Werror"
  grep -q "^zov_DIR:PATH=$prefix/" "$ex/CMakeCache.txt" ||
    die "find_package(zov) did not take the installed package: $(grep '^zov_DIR' "$ex/CMakeCache.txt")"
  cmake --build "$ex" -j 4
  "$ex/zov_roundtrip" | sed 's/^/note: /'
}

debs() {
  rm -rf "$tmp/pkg"
  (cd "$build" && cpack -G DEB -B "$tmp/pkg")
  ls "$tmp"/pkg/zov_*.deb "$tmp"/pkg/libzov-dev_*.deb | sed 's/^/note: /'
}

deb_fields() {
  local version deb dep name
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  for deb in "$tmp"/pkg/zov_*.deb "$tmp"/pkg/libzov-dev_*.deb; do
    dpkg-deb -I "$deb"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || die "$deb: Version is not $version-1"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || die "$deb: Architecture"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || die "$deb: no Maintainer"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || die "$deb: no Description"
  done
  deb=$(ls "$tmp"/pkg/zov_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = zov ] || die "Package is not zov"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || die "Section is not utils"
  # The programs need the C and C++ runtime and nothing else.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "note: zov: Depends: $depends"
  echo "$depends" | grep -q 'libc6 (>= ' || die "no versioned dependency on libc6"
  local IFS=,
  for dep in $depends; do
    name=$(echo "$dep" | sed 's/^ *//; s/[ (].*//')
    case $name in
      libc6|libstdc++6|libgcc-s1) ;;
      *) die "unexpected dependency: $dep" ;;
    esac
  done
  deb=$(ls "$tmp"/pkg/libzov-dev_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = libzov-dev ] || die "Package is not libzov-dev"
}

deb_contents() {
  local deb list
  deb=$(ls "$tmp"/pkg/zov_*.deb)
  list=$(dpkg-deb -c "$deb")
  for f in usr/bin/zov usr/bin/voz usr/bin/zovtool usr/share/man/man1/zov.1.gz usr/share/man/man1/voz.1.gz \
           usr/share/man/man1/zovtool.1.gz usr/share/zov/zov.magic usr/share/mime/packages/zov.xml \
           usr/share/doc/zov/README.md usr/share/doc/zov/LICENSE \
           usr/share/doc/zov/copyright usr/share/doc/zov/changelog.Debian.gz; do
    echo "$list" | grep -q " \./$f\$" || die "zov package lacks /$f"
  done
  ! echo "$list" | grep -q -e '\.a$' -e '/include/' || die "zov package carries development files"
  deb=$(ls "$tmp"/pkg/libzov-dev_*.deb)
  list=$(dpkg-deb -c "$deb")
  for f in include/zov/zov.h include/zov/naming.h "$(multiarch_libdir)/libzov.a" \
           "$(multiarch_libdir)/cmake/zov/zovConfig.cmake" "$(multiarch_libdir)/pkgconfig/zov.pc"; do
    echo "$list" | grep -q " \./usr/$f\$" || die "libzov-dev package lacks /usr/$f"
  done
  ! echo "$list" | grep -q '/bin/' || die "libzov-dev package carries programs"
  # The packaged programs work from where the package puts them.
  rm -rf "$tmp/debroot"
  dpkg-deb -x "$(ls "$tmp"/pkg/zov_*.deb)" "$tmp/debroot"
  roundtrip "$tmp/debroot/usr/bin"
}

# lintian finds no error in either package and no hardening tag of any
# level (warnings and notes are shown), but one: lintian names
# hardening-no-fortify-functions for a program whose calls that it counts
# (read, readlink, ...) all have buffers of a size known only at run time,
# as zov's and voz's do; that the fortified build was made is read from the
# programs themselves below.
deb_lintian() {
  local rc=0
  lintian --fail-on error --display-info "$tmp"/pkg/zov_*.deb "$tmp"/pkg/libzov-dev_*.deb > "$tmp/lintian" 2>&1 || rc=$?
  sed -e '/^running with root/d' -e 's/^/note: /' "$tmp/lintian"
  [ "$rc" -eq 0 ] || die "lintian reports errors"
  ! grep ' hardening-' "$tmp/lintian" | grep -qv ' hardening-no-fortify-functions ' ||
    die "lintian finds the programs not hardened"
}

# The packaged programs carry what the hardening flags make, read from the
# ELF files themselves: position-independent, read-only relocations bound at
# start, the stack protector, fortified calls, and on x86 the control-flow
# protection's landing pads (the program's notes do not show it: they hold
# only what every linked object has, and the C library's start files here
# are built without it).
deb_hardening() {
  local bin=$tmp/debroot/usr/bin program
  for program in zov voz zovtool; do
    local elf=$bin/$program headers dynamic symbols
    headers=$(readelf -W -h -l -n "$elf")
    dynamic=$(readelf -W -d "$elf")
    symbols=$(readelf -W --dyn-syms "$elf")
    grep -q 'Type: *DYN' <<<"$headers" || die "$program is not position-independent"
    grep -q 'GNU_RELRO' <<<"$headers" || die "$program has no read-only relocations"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || die "$program does not bind at start"
    grep -q '__stack_chk_fail' <<<"$symbols" || die "$program has no stack protector"
    grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || die "$program calls no fortified function"
    case $(uname -m) in
      x86_64|i?86)
        [ "$(objdump -d "$elf" | grep -c endbr)" -gt 20 ] || die "$program has no control-flow protection" ;;
    esac
  done
  echo "note: zov, voz, zovtool: PIE, RELRO, BIND_NOW, stack protector, fortified calls, endbr landing pads"
}

deb_simulate() {
  command -v apt-get >/dev/null || skip "apt-get not found"
  apt-get install -s "$(ls "$tmp"/pkg/zov_*.deb)" "$(ls "$tmp"/pkg/libzov-dev_*.deb)" > "$tmp/simulate"
  cat "$tmp/simulate"
  grep -q '^Inst zov ' "$tmp/simulate" && grep -q '^Inst libzov-dev ' "$tmp/simulate" ||
    die "apt-get would not install both packages"
}

deb_install() {
  [ "${ZOV_INSTALL_DEB:-0}" = 1 ] || skip "set ZOV_INSTALL_DEB=1 to install the packages on this machine"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "$(ls "$tmp"/pkg/zov_*.deb)" "$(ls "$tmp"/pkg/libzov-dev_*.deb)"
  [ "$(command -v zov)" = /usr/bin/zov ] && [ "$(command -v voz)" = /usr/bin/voz ] ||
    die "zov and voz are not /usr/bin/zov and /usr/bin/voz"
  roundtrip /usr/bin
  local ex=$tmp/example-system
  cmake -S "$root/examples" -B "$ex" -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  grep -q "^zov_DIR:PATH=/usr/" "$ex/CMakeCache.txt" || die "find_package(zov) did not take /usr"
  cmake --build "$ex" -j 4
  "$ex/zov_roundtrip" | sed 's/^/note: /'
}

# The README's first command, as root on a fresh minimal Debian of this
# release (tests/install/fresh-debian.sh: debootstrap, then chroot).
fresh_machine() {
  TMPDIR=$tmp bash "$root/tests/install/fresh-debian.sh" | sed 's/^\(minimal\|the README\|ensure-tools\)/note: \1/'
}

# ---------------------------------------------------------------------------

step "tools present" tools || finish
step "configure and build $build" build_tree || finish
step "install into a temporary prefix" install_tree || finish
step "installed zov and voz restore a file" installed_programs
step "installed zovtool and the desktop files" installed_tool
step "manual pages (man --warnings)" man_pages
step "manual pages (mandoc -T lint)" man_lint
step "example built against the installed package" example
step "example built with pkg-config" example_pkgconfig
if step "cpack -G DEB" debs; then
  step "Debian control fields and dependencies" deb_fields
  step "Debian package contents, packaged programs" deb_contents
  step "lintian on the packages" deb_lintian
  step "hardening of the packaged programs" deb_hardening
  step "apt-get install of the packages (simulated)" deb_simulate
  step "apt-get install of the packages" deb_install
fi
step "the README's first command on a fresh minimal Debian" fresh_machine
finish
