# Damaged and hostile files and faults, run against the real programs: every
# tests/robustness/*.cpp goes into one binary. Included from tests/CMakeLists.txt.
file(GLOB ZOV_ROBUSTNESS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(zov_robustness_tests ${ZOV_ROBUSTNESS_TESTS})
target_link_libraries(zov_robustness_tests PRIVATE zovcore GTest::gtest GTest::gtest_main)
target_include_directories(zov_robustness_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(zov_robustness_tests PRIVATE ${ZOV_WARNINGS})
target_compile_definitions(zov_robustness_tests PRIVATE
  ZOV_PROGRAM="$<TARGET_FILE:zov>"
  VOZ_PROGRAM="$<TARGET_FILE:voz>"
  ZOV_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/../data")
# Programs built with AddressSanitizer cannot run under a small address
# space limit; the memory tests skip then.
if(CMAKE_CXX_FLAGS MATCHES "sanitize=[a-z,]*address" OR CMAKE_EXE_LINKER_FLAGS MATCHES "sanitize=[a-z,]*address")
  target_compile_definitions(zov_robustness_tests PRIVATE ZOV_SANITIZED_PROGRAMS)
endif()
add_dependencies(zov_robustness_tests zov voz)
gtest_discover_tests(zov_robustness_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS robustness TIMEOUT 900)
