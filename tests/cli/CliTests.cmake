# Process-level tests of the two programs: every tests/cli/*.cpp goes into
# one binary that runs build/zov and build/voz as child processes.
file(GLOB ZOV_CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(zov_cli_tests ${ZOV_CLI_TESTS})
target_link_libraries(zov_cli_tests PRIVATE zovhost zovcore GTest::gtest GTest::gtest_main)
target_include_directories(zov_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(zov_cli_tests PRIVATE ${ZOV_WARNINGS})
target_compile_definitions(zov_cli_tests PRIVATE
  ZOV_PROGRAM="$<TARGET_FILE:zov>"
  VOZ_PROGRAM="$<TARGET_FILE:voz>"
  ZOV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
add_dependencies(zov_cli_tests zov voz)
gtest_discover_tests(zov_cli_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cli)
