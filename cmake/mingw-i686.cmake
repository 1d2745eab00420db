# Toolchain for the 32-bit Windows build: Debian's mingw-w64 cross compiler, posix thread model
# (libstdc++'s std::thread and std::mutex need it with GCC 12; Boost.Thread itself uses Win32
# threads). The dependencies come from OMBRIX_MINGW_PREFIX, where scripts/build-windows-deps.sh
# installs them, and from nowhere else: no header or library of the build machine may leak in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR i686-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB i686-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT DEFINED OMBRIX_MINGW_PREFIX)
  if(DEFINED ENV{OMBRIX_MINGW_PREFIX})
    set(OMBRIX_MINGW_PREFIX $ENV{OMBRIX_MINGW_PREFIX})
  else()
    message(FATAL_ERROR "OMBRIX_MINGW_PREFIX: folder of the cross-built dependencies")
  endif()
endif()
set(OMBRIX_MINGW_PREFIX ${OMBRIX_MINGW_PREFIX} CACHE PATH "Folder of the cross-built dependencies")
# try_compile projects see the toolchain again without the cache; pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${OMBRIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${OMBRIX_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under Wine, through a wrapper the build configures (DependenciesWindows.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
# Return addresses are found by walking frame pointers (32-bit Windows code has no unwind table
# of its own for the stack walker to read), so no frame may drop its pointer.
set(CMAKE_C_FLAGS_INIT "-fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-fno-omit-frame-pointer")
