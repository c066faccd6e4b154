# Cross-building for x86-64 Windows on Debian with mingw-w64 (posix thread flavour, which has
# std::thread): the updater and its tools (zlib and libgcrypt from Debian's mingw packages,
# libz-mingw-w64-dev and libgcrypt-mingw-w64-dev, everything linked statically so that the
# exes need no DLL that Windows does not ship), and a game against glenvarrow-host. It confines
# find_package to mingw's root, and, in the SDK archive (which keeps this file in cmake/), to
# the archive's own folder too: -DCMAKE_PREFIX_PATH=<the archive's folder> finds GlenvarrowHost
# there. Name a package elsewhere by its directory (GlenvarrowHost_DIR).
#   cmake -S <project> -B <build> -G Ninja -DCMAKE_TOOLCHAIN_FILE=<path of this file>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(glv_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${glv_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${glv_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${glv_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${glv_mingw_triple})
get_filename_component(glv_toolchain_parent ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(EXISTS ${glv_toolchain_parent}/lib/cmake/GlenvarrowHost)
  list(APPEND CMAKE_FIND_ROOT_PATH ${glv_toolchain_parent})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must describe the mingw libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${glv_mingw_triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine (ctest, gtest discovery). Wine's own diagnostics would mix
# with the programs' output.
find_program(GLV_WINE wine)
if(GLV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLV_WINE})
endif()
