# zovtool: the companion program with the command line of gzip, xz and zstd,
# built as build/zovtool (zovtool.exe for Windows) on the core library and
# the host layer, which holds everything it asks of the system.

add_library(zovtoolparts STATIC
  ${PROJECT_SOURCE_DIR}/programs/zovtool/batch.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/destination.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/listing.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/options.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/progress_bar.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/streams.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/tool_naming.cpp
  ${PROJECT_SOURCE_DIR}/programs/zovtool/walk.cpp
)
target_include_directories(zovtoolparts PUBLIC ${PROJECT_SOURCE_DIR}/programs/zovtool)
target_link_libraries(zovtoolparts PUBLIC zovhost zovcore)
target_compile_options(zovtoolparts PRIVATE ${ZOV_WARNINGS})

add_executable(zovtool ${PROJECT_SOURCE_DIR}/programs/zovtool/main.cpp)
target_link_libraries(zovtool PRIVATE zovtoolparts)
target_compile_options(zovtool PRIVATE ${ZOV_WARNINGS})
set_target_properties(zovtool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

if(NOT WIN32)
  include(GNUInstallDirs)
  install(TARGETS zovtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
  zov_install_man_pages(runtime zovtool.1)
endif()
