# Tests of the Windows programs, cross-built and run under Wine (Wine.cmake)
# or on Windows itself. Included from tests/CMakeLists.txt for a Windows
# target.

# The host layer: names, devices, local time. Run in a time zone with
# daylight saving time, which the conversions must follow.
add_executable(zov_windows_host_tests ${CMAKE_CURRENT_LIST_DIR}/host_win32_test.cpp)
target_link_libraries(zov_windows_host_tests PRIVATE zovhost zovcore GTest::gtest GTest::gtest_main)
target_compile_options(zov_windows_host_tests PRIVATE ${ZOV_WARNINGS})
gtest_discover_tests(zov_windows_host_tests DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS windows ENVIRONMENT "TZ=Europe/Berlin")

# The programs as child processes: known answers, round trips, attributes,
# refusals. The known answers are made in UTC.
add_executable(zov_windows_cli_tests ${CMAKE_CURRENT_LIST_DIR}/windows_cli_test.cpp)
target_link_libraries(zov_windows_cli_tests PRIVATE zovcore GTest::gtest GTest::gtest_main)
target_include_directories(zov_windows_cli_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/cli)
target_compile_options(zov_windows_cli_tests PRIVATE ${ZOV_WARNINGS})
set(ZOV_WINDOWS_PROGRAMS
  ZOV_PROGRAM="$<TARGET_FILE:zov>"
  VOZ_PROGRAM="$<TARGET_FILE:voz>"
  ZOVTOOL_PROGRAM="$<TARGET_FILE:zovtool>"
  ZOV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
target_compile_definitions(zov_windows_cli_tests PRIVATE ${ZOV_WINDOWS_PROGRAMS})
add_dependencies(zov_windows_cli_tests zov voz)
gtest_discover_tests(zov_windows_cli_tests DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS windows ENVIRONMENT "TZ=UTC" TIMEOUT 600)

# zovtool.exe as a child process beside zov.exe, and its name rules in
# memory, with the same known answers.
add_executable(zovtool_windows_tests ${CMAKE_CURRENT_LIST_DIR}/zovtool_windows_test.cpp)
target_link_libraries(zovtool_windows_tests PRIVATE zovtoolparts GTest::gtest GTest::gtest_main)
target_compile_options(zovtool_windows_tests PRIVATE ${ZOV_WARNINGS})
target_compile_definitions(zovtool_windows_tests PRIVATE ${ZOV_WINDOWS_PROGRAMS})
add_dependencies(zovtool_windows_tests zovtool zov)
gtest_discover_tests(zovtool_windows_tests DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS windows ENVIRONMENT "TZ=UTC" TIMEOUT 600)
