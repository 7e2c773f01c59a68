# The host layer and the two programs, built as build/zov and build/voz.

# Console, files, attributes and dates on this host.
if(WIN32)
  add_library(zovhost STATIC src/host/console.cpp src/host/host_win32.cpp)
else()
  add_library(zovhost STATIC src/host/console.cpp src/host/host_posix.cpp)
endif()
target_include_directories(zovhost PUBLIC ${PROJECT_SOURCE_DIR}/src/host)
target_link_libraries(zovhost PUBLIC zovcore)
target_compile_options(zovhost PRIVATE ${ZOV_WARNINGS})

# What the two programs share beyond the host layer.
add_library(zovprogram STATIC ${PROJECT_SOURCE_DIR}/programs/program_support.cpp)
target_include_directories(zovprogram PUBLIC ${PROJECT_SOURCE_DIR}/programs)
target_link_libraries(zovprogram PUBLIC zovhost zovcore)
target_compile_options(zovprogram PRIVATE ${ZOV_WARNINGS})

foreach(program zov voz)
  add_executable(${program} ${PROJECT_SOURCE_DIR}/programs/${program}_main.cpp)
  target_link_libraries(${program} PRIVATE zovprogram zovhost zovcore)
  target_compile_options(${program} PRIVATE ${ZOV_WARNINGS})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/Zovtool.cmake)
# The libmagic, MIME and completion files are for POSIX desktops.
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Desktop.cmake)
endif()
