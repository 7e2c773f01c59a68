# The tests of a cross build for Windows: GoogleTest built for the target,
# and every test program run under Wine, through BUILD/wine.sh, in a Wine
# prefix of the build's own. Included from tests/CMakeLists.txt before any
# test program is defined.

# No GoogleTest is installed for the target: it is built from the sources
# that Debian's libgtest-dev puts under /usr/src.
set(ZOV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZOV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

find_program(ZOV_WINE NAMES wine wine64)
if(NOT ZOV_WINE)
  message(FATAL_ERROR "Testing the Windows programs here needs Wine (tools/ensure-tools.sh windows)")
endif()
set(ZOV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine.sh.in ${CMAKE_BINARY_DIR}/wine.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine.sh)
