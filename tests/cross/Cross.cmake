# The tests of a cross build for another Linux processor (the toolchain
# files cmake/*-linux-gnu.cmake): every test program run under qemu-user
# through BUILD/qemu.sh, with the target's C and C++ libraries from
# /usr/TRIPLET. Included from tests/CMakeLists.txt, after GoogleTest for the
# target (TargetGoogleTest.cmake) and before any test program is defined.

# qemu-user for the processor: Debian's qemu-user-static names it
# qemu-aarch64-static, qemu-user qemu-aarch64.
if(NOT ZOV_CROSS_TRIPLET)
  message(FATAL_ERROR "A cross build for Linux takes a toolchain file cmake/*-linux-gnu.cmake")
endif()
find_program(ZOV_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR}-static qemu-${CMAKE_SYSTEM_PROCESSOR})
if(NOT ZOV_QEMU)
  message(FATAL_ERROR "Testing the ${CMAKE_SYSTEM_PROCESSOR} programs here needs qemu-user (tools/ensure-tools.sh cross)")
endif()
set(ZOV_QEMU_LD_PREFIX /usr/${ZOV_CROSS_TRIPLET})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qemu.sh.in ${CMAKE_BINARY_DIR}/qemu.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qemu.sh)

# The process-level tests start zov, voz and zovtool as child processes.
# With no binfmt_misc entry for the target, the system cannot run the
# target's programs itself: the tests start them through a script each,
# BUILD/emulated/NAME, that runs the program under qemu-user in the same
# process (exec, so signals and exit status are the program's).
# Called from tests/CMakeLists.txt after the test programs are defined.
function(zov_emulate_child_programs)
  foreach(program zov voz zovtool)
    set(wrapper ${CMAKE_BINARY_DIR}/emulated/${program})
    file(CONFIGURE OUTPUT ${wrapper} CONTENT
      "#!/bin/sh\nexec '${CMAKE_BINARY_DIR}/qemu.sh' '${CMAKE_BINARY_DIR}/${program}' \"$@\"\n")
    file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endforeach()
  foreach(target zov_cli_tests zov_robustness_tests zovtool_tests)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    foreach(program zov voz zovtool)
      string(REPLACE "$<TARGET_FILE:${program}>" "${CMAKE_BINARY_DIR}/emulated/${program}" definitions "${definitions}")
    endforeach()
    set_target_properties(${target} PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  endforeach()
endfunction()
