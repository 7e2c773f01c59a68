# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# (tools/build-cross.sh aarch64 does this, and runs the tests under qemu-user.)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZOV_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
