# The build that makes the Debian packages:
#
#   cmake -S . -B build-package -DZOV_PACKAGE=ON
#   cmake --build build-package && (cd build-package && cpack -G DEB)
#
# installs under /usr unless a prefix is given, so that GNUInstallDirs puts
# the library in the multiarch directory (lib/x86_64-linux-gnu on Debian),
# and hardens what it builds as Debian's own packages are: fortified
# library calls, stack protector and stack clash protection, control-flow
# protection, position-independent executables, read-only relocations bound
# at start. The default build leaves these out: it is the one the benchmark
# measures.
option(ZOV_PACKAGE "Build for the Debian packages: prefix /usr, multiarch library, hardening flags" OFF)

if(ZOV_PACKAGE)
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
  endif()
  # Level 3 checks calls whose buffer sizes are known only at run time too,
  # which is most of the programs' calls (level 2 left zov and voz without a
  # single checked call). Debian's compilers may define it already.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
