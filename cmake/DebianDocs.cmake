# The two files that every Debian package carries in its documentation
# directory: the copyright file (machine-readable, with the licence text)
# and the compressed changelog.
include(GNUInstallDirs)

# The licence as a field of the copyright file: each line indented by one
# blank, an empty line as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _zov_license_lines)
set(ZOV_LICENSE_TEXT "")
foreach(line IN LISTS _zov_license_lines)
  if(line STREQUAL "")
    string(APPEND ZOV_LICENSE_TEXT " .\n")
  else()
    string(APPEND ZOV_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" ZOV_LICENSE_TEXT "${ZOV_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

string(TIMESTAMP ZOV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
if(ZOV_GZIP)
  execute_process(COMMAND ${ZOV_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
endif()

foreach(package zov libzov-dev)
  if(package STREQUAL zov)
    set(component runtime)
  else()
    set(component development)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(ZOV_GZIP)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endif()
endforeach()
