# The part of a cross build for another Linux processor that every
# processor shares: Debian's cross compiler for ZOV_CROSS_TRIPLET and the
# target's C and C++ libraries under /usr/ZOV_CROSS_TRIPLET. Included by
# cmake/aarch64-linux-gnu.cmake and cmake/s390x-linux-gnu.cmake, which name
# the processor; tools/build-cross.sh uses them.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZOV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZOV_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The multiarch directory of a package build (lib/aarch64-linux-gnu).
set(CMAKE_LIBRARY_ARCHITECTURE ${ZOV_CROSS_TRIPLET})
