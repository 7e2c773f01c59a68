# The version macros of include/zov/zov.h must name the project's version:
# an embedder's ZOV_VERSION_STRING is what pkg-config and find_package(zov)
# report. A change of one without the other stops the configure.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/zov/zov.h _zov_version_lines
     REGEX "^#define ZOV_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(_zov_part MAJOR MINOR PATCH STRING)
  set(_zov_header_${_zov_part} "")
  foreach(_zov_line IN LISTS _zov_version_lines)
    if(_zov_line MATCHES "^#define ZOV_VERSION_${_zov_part} +\"?([0-9.]+)\"?$")
      set(_zov_header_${_zov_part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
set(_zov_header_version "${_zov_header_MAJOR}.${_zov_header_MINOR}.${_zov_header_PATCH}")
if(NOT _zov_header_version STREQUAL PROJECT_VERSION OR NOT _zov_header_STRING STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/zov/zov.h gives the version ${_zov_header_version} "
                      "(ZOV_VERSION_STRING \"${_zov_header_STRING}\"), the project ${PROJECT_VERSION}: "
                      "change both together")
endif()
