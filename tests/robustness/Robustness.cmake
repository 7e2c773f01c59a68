# Damaged and hostile files and faults, run against the real programs: every
# tests/robustness/*.cpp goes into one binary. Included from tests/CMakeLists.txt.
zov_process_tests(zov_robustness_tests ${CMAKE_CURRENT_LIST_DIR})
# zovtool writes its files through the same host layer as zov and voz.
target_compile_definitions(zov_robustness_tests PRIVATE ZOVTOOL_PROGRAM="$<TARGET_FILE:zovtool>")
add_dependencies(zov_robustness_tests zovtool)
# Programs built with AddressSanitizer cannot run under a small address
# space limit; the memory tests skip then.
if(CMAKE_CXX_FLAGS MATCHES "sanitize=[a-z,]*address" OR CMAKE_EXE_LINKER_FLAGS MATCHES "sanitize=[a-z,]*address")
  target_compile_definitions(zov_robustness_tests PRIVATE ZOV_SANITIZED_PROGRAMS)
endif()
gtest_discover_tests(zov_robustness_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS robustness TIMEOUT 900)
