# Cross build for IBM Z Linux (s390x, big-endian) with Debian's
# g++-s390x-linux-gnu:
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#
# (tools/build-cross.sh s390x does this, and runs the tests under qemu-user.)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZOV_CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
