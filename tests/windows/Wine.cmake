# The tests of a cross build for Windows: every test program run under
# Wine, through BUILD/wine.sh, in a Wine prefix of the build's own. Included
# from tests/CMakeLists.txt, after GoogleTest for the target
# (../cross/TargetGoogleTest.cmake) and before any test program is defined.

find_program(ZOV_WINE NAMES wine wine64)
if(NOT ZOV_WINE)
  message(FATAL_ERROR "Testing the Windows programs here needs Wine (tools/ensure-tools.sh windows)")
endif()
set(ZOV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine.sh.in ${CMAKE_BINARY_DIR}/wine.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine.sh)
