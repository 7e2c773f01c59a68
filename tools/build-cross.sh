#!/usr/bin/env bash
# Builds zov, voz, zovtool and the test suite for another Linux processor
# with Debian's cross compiler, then runs the tests under qemu-user.
#
#   tools/build-cross.sh ARCH [BUILD_DIR] [CMAKE_OPTION...]
#
# ARCH is aarch64 (64-bit ARM) or s390x (IBM Z: big-endian); the toolchain
# file is cmake/ARCH-linux-gnu.cmake. BUILD_DIR defaults to build-ARCH. With
# -DZOV_BUILD_TESTS=OFF only the programs are built. The programs are
# linked against the target's shared C and C++ libraries; to run one by
# hand: QEMU_LD_PREFIX=/usr/ARCH-linux-gnu qemu-ARCH-static BUILD_DIR/zov FILE
# (a build with its tests has BUILD_DIR/qemu.sh, which sets the prefix).
#
# Run under emulation: the unit tests (the known answers in memory among
# them) and the process-level tests of zov, voz and zovtool (the known
# answers through the programs, names, dates, attributes, damaged files),
# but for these, which test the emulator rather than the processor:
#   - the tests that limit the address space (ModelWithoutMemory,
#     CoderThreadUnavailable, MemoryExhaustion): qemu-user does not apply a
#     program's RLIMIT_AS, which would limit the emulator itself;
#   - Interrupt.ZovLeavesTheInputAndNoCompleteOutput, which counts the
#     threads of zov: qemu-user adds threads of its own;
#   - Interrupt.OlderOutputStaysAndNothingIsLeftBehind and
#     Interrupt.ZovtoolLeavesTheOlderOutputAndNothingElse, which send every
#     fatal signal, SIGRTMAX among them, to the programs: qemu-user keeps the
#     highest real-time signals of the host for itself and never delivers
#     that one (Interrupt.VozLeavesTheInputAndNoCompleteOutput still runs);
#   - CodedLength.IsTheLengthWrittenWhateverFollows, which makes a thousand
#     coding states one after another: qemu-user does not give back its
#     records of a reservation's pages when the program unmaps it, and the
#     run outgrows 16 GiB;
#   - the tests again with the baseline kernel forced (*.baseline_kernel):
#     other processors than x86-64 build the baseline alone;
#   - DamagedFile.EverySingleBitFlip, one voz per bit of a file: two
#     minutes under emulation, for the decoding that the other damaged-file
#     tests and the unit tests run too.
# The script tests (label tools) run this machine's own programs and are
# not run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
# The ELF header of a program for the processor: its machine and byte order.
case $arch in
  aarch64) machine=AArch64 order="little endian" ;;
  s390x) machine="IBM S/390" order="big endian" ;;
  *)
    echo "usage: tools/build-cross.sh aarch64|s390x [BUILD_DIR] [CMAKE_OPTION...]" >&2
    exit 2
    ;;
esac
shift
build=${1:-$root/build-$arch}
[ $# -gt 0 ] && shift
start=$(date +%s)

"$root/tools/ensure-tools.sh" cross

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)
for program in zov voz zovtool; do
  header=$("$arch-linux-gnu-readelf" -h "$build/$program")
  if ! grep -q "Machine: *$machine\$" <<<"$header" || ! grep -q "Data: .*$order" <<<"$header"; then
    echo "$build/$program is not a $machine program ($order):"
    echo "$header"
    exit 1
  fi
done
echo "$arch: built in $((built - start)) s ($machine, $order)"
[ -f "$build/CTestTestfile.cmake" ] && [ -x "$build/qemu.sh" ] || exit 0

emulator_limits='^(ModelWithoutMemory|CoderThreadUnavailable|MemoryExhaustion)\.|^CodedLength\.IsTheLengthWrittenWhateverFollows$|^Interrupt\.(ZovLeavesTheInputAndNoCompleteOutput|OlderOutputStaysAndNothingIsLeftBehind|ZovtoolLeavesTheOlderOutputAndNothingElse)$'
too_long='^DamagedFile\.EverySingleBitFlip$|\.baseline_kernel$'
# Under qemu-user a unit test that codes many files can hold 12 GiB: qemu
# keeps records of every page of the model's reservation of tens of GiB. The
# unit tests run one at a time, the process-level tests two at once.
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
status=0
ctest --test-dir "$build" --output-on-failure -j 1 -L '^unit$' -E "$emulator_limits|$too_long" || status=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^(cli|tool|robustness)$' \
  -E "$emulator_limits|$too_long" || status=1
[ "$status" = 0 ] || exit 1
echo "$arch: tests under qemu-user in $(($(date +%s) - built)) s"
