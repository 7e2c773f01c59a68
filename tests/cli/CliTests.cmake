# Process-level tests of the two programs: every tests/cli/*.cpp goes into
# one binary that runs build/zov and build/voz as child processes.
zov_process_tests(zov_cli_tests ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(zov_cli_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cli)
