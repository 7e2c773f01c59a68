# Manual pages are installed compressed (gzip -9n: no name, no time stamp,
# so the same page gives the same bytes), as Debian's policy asks and as
# man(1) reads them everywhere. Without gzip they are installed as they are.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(ZOV_GZIP gzip)

# zov_install_man_pages(COMPONENT PAGE...): PAGE is a file name in man/.
function(zov_install_man_pages component)
  foreach(page IN LISTS ARGN)
    set(source ${PROJECT_SOURCE_DIR}/man/${page})
    if(ZOV_GZIP)
      set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${ZOV_GZIP} -9 -n -c ${source} > ${compressed}
        DEPENDS ${source} VERBATIM)
      string(MAKE_C_IDENTIFIER "man_${page}" target)
      add_custom_target(${target} ALL DEPENDS ${compressed})
      install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    else()
      install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endif()
  endforeach()
endfunction()
