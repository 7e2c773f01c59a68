# Installation and packaging.
#
#   cmake --install build --prefix P
#     P/bin/zov, P/bin/voz                    programs         (component runtime)
#     P/share/man/man1/zov.1.gz, voz.1.gz     manual pages     (component runtime)
#     P/share/doc/zov/README.md, LICENSE      documentation    (component runtime)
#     P/share/doc/zov/docs/*.md               the pages the README links to
#     P/share/doc/zov/copyright, changelog.Debian.gz  (and the same for libzov-dev)
#     P/LIB/libzov.a                          the format core  (component development)
#     P/include/zov/*.h                       its headers      (component development)
#     P/LIB/cmake/zov/                        CMake package: find_package(zov) gives zov::core
#     P/LIB/pkgconfig/zov.pc                  the same for pkg-config
#   LIB is CMAKE_INSTALL_LIBDIR: lib, or the multiarch directory
#   (lib/x86_64-linux-gnu) in the package build, see Package.cmake.
#
#   cpack -G DEB     (from the package build's folder, see Package.cmake)
#     zov_<version>_<arch>.deb          the programs, manual pages and documentation
#     libzov-dev_<version>_<arch>.deb   the library, headers and CMake package

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZOV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zov"
    CACHE STRING "Where the CMake package configuration of the library goes, relative to the prefix")

# ---------------------------------------------------------------------------
# Programs, manual pages, documentation.

install(TARGETS zov voz
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
zov_install_man_pages(runtime zov.1 voz.1)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zov COMPONENT runtime)
# The README's links into docs/ hold in the installed copy too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zov/docs COMPONENT runtime
        FILES_MATCHING PATTERN "*.md")
# The development package carries its own copy of the licence.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzov-dev COMPONENT development)

# ---------------------------------------------------------------------------
# The format core as a library with a CMake package.

# Inside this tree the library is zov::core (an alias); the installed package
# exports it under the same name.
set_target_properties(zovcore PROPERTIES EXPORT_NAME core)

install(TARGETS zovcore EXPORT zovTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zov
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
        FILES_MATCHING PATTERN "*.h")

install(EXPORT zovTargets NAMESPACE zov:: FILE zovTargets.cmake
        DESTINATION ${ZOV_INSTALL_CMAKEDIR} COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zovConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zovConfig.cmake
  INSTALL_DESTINATION ${ZOV_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zovConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zovConfig.cmake ${PROJECT_BINARY_DIR}/zovConfigVersion.cmake
        DESTINATION ${ZOV_INSTALL_CMAKEDIR} COMPONENT development)
include(${CMAKE_CURRENT_LIST_DIR}/PkgConfig.cmake)

# ---------------------------------------------------------------------------
# Debian packages.

# The maintainer comes first: the changelog that DebianDocs.cmake writes
# signs with it.
set(ZOV_PACKAGE_MAINTAINER "The zov developers <zov@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

include(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)

set(CPACK_PACKAGE_NAME zov)
set(CPACK_PACKAGE_VENDOR "The zov developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${ZOV_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME "zov-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "zov-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/out/" "\\.swp$")

set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zov)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(_zov_runtime_description
"compressor and decompressor for ZOV files
zov compresses one file into a ZOV file beside it (NAME.ZOV), keeping the
file's extension, date, time and read-only bit in the header. voz restores
the file from it. The ZOV format comes from MS-DOS: an adaptive order-3
context model with escapes and exclusion drives a 16-bit arithmetic coder.
The two programs read and write the file format of the MS-DOS programs
ZOV and VOZ. zovtool reads and writes the same files with the command line
of gzip and zstd: many files, pipes, listing and testing.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzov-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(_zov_development_description
"library for reading and writing ZOV files (development files)
The format core of zov and voz as a static C++20 library (libzov.a) with its
headers and a CMake package: find_package(zov) gives the target zov::core.
It compresses a byte range or a stream into a ZOV file image and back and
reads the header. Every failure comes back as a status code: the library
does no file-system or console work and never ends the process.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS zov)

# Dependencies of the programs: the C and C++ runtime, as dpkg-shlibdeps finds
# them in the built executables (it comes with dpkg-dev). Without it the
# package names are given without versions.
find_program(ZOV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZOV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the Debian package "
                 "depends on libc6, libstdc++6 and libgcc-s1 without versions")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Each package takes its summary from the first line of its description
# (CPack would put the project's one-line description in front of both).
# No semicolons in the descriptions: they would split them as CMake lists.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackOptions.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"\")\n")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Programs"
  DESCRIPTION "${_zov_runtime_description}")
cpack_add_component(development DISPLAY_NAME "Library and headers"
  DESCRIPTION "${_zov_development_description}")
