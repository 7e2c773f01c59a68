# zov.pc, for pkg-config, beside the CMake package. The prefix is found from
# where the file lies (${pcfiledir}), so the file stays right whatever
# prefix `cmake --install --prefix` or a package puts it under.
include(GNUInstallDirs)

set(ZOV_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ZOV_PC_TO_PREFIX "/prefix/${ZOV_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ZOV_PC_TO_PREFIX "${ZOV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zov.pc.in ${PROJECT_BINARY_DIR}/zov.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zov.pc DESTINATION ${ZOV_PKGCONFIG_DIR} COMPONENT development)
