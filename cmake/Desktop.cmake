# A place in the desktop for the three programs: the libmagic entry that
# lets file(1) name ZOV files, the shared-mime-info type application/x-zov,
# and the bash and zsh completions.

include(GNUInstallDirs)

set(ZOV_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where the zsh completion goes, relative to the prefix")

install(FILES ${PROJECT_SOURCE_DIR}/data/zov.magic
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zov COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/zov-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME zov.xml COMPONENT runtime)
# bash-completion loads a completion by the command's name.
foreach(program zov voz zovtool)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zov.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program} COMPONENT runtime)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/completions/_zov
        DESTINATION ${ZOV_ZSH_COMPLETION_DIR} COMPONENT runtime)
