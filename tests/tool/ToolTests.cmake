# Tests of zovtool: its name rules and listing in memory, and the program
# itself run as a child process next to zov and voz.
file(GLOB ZOVTOOL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(zovtool_tests ${ZOVTOOL_TESTS})
target_link_libraries(zovtool_tests PRIVATE zovtoolparts GTest::gtest GTest::gtest_main)
target_include_directories(zovtool_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/cli)
target_compile_options(zovtool_tests PRIVATE ${ZOV_WARNINGS})
target_compile_definitions(zovtool_tests PRIVATE
  ZOVTOOL_PROGRAM="$<TARGET_FILE:zovtool>"
  ZOV_PROGRAM="$<TARGET_FILE:zov>"
  VOZ_PROGRAM="$<TARGET_FILE:voz>"
  ZOV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
  ZOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(zovtool_tests zovtool zov voz)
gtest_discover_tests(zovtool_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tool)
