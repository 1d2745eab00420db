# The Windows build's dependencies, all cross-built into OMBRIX_MINGW_PREFIX from Debian's source
# packages (scripts/build-windows-deps.sh): FFmpeg 4.3 (the host's series) and glog as DLLs,
# Boost.Thread as a DLL on Win32 threads, the rest of Boost as headers, GoogleTest static.
# The same imported targets as on Linux.

# What find_package and pkg-config find (Boost_DIR, glog_DIR, GTest_DIR, FFmpeg's flags) stays in
# the cache, so a build folder configured against one prefix would go on using it under another:
# it must be configured afresh, which `make windows` does when the prefix it gets is not this one.
if(DEFINED CACHE{OMBRIX_MINGW_PREFIX_FOUND} AND NOT OMBRIX_MINGW_PREFIX_FOUND STREQUAL OMBRIX_MINGW_PREFIX)
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} holds what was found in ${OMBRIX_MINGW_PREFIX_FOUND}, not in "
                      "OMBRIX_MINGW_PREFIX=${OMBRIX_MINGW_PREFIX}: configure it afresh (cmake --preset windows --fresh)")
endif()
set(OMBRIX_MINGW_PREFIX_FOUND ${OMBRIX_MINGW_PREFIX} CACHE INTERNAL "The prefix the cached find results come from")

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec>=58 libavformat>=58 libavutil>=56)
add_library(Ombrix::FFmpeg ALIAS PkgConfig::FFMPEG)
pkg_check_modules(FFMPEG_CODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(Ombrix::FFmpegCodec ALIAS PkgConfig::FFMPEG_CODEC)

find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS thread)
# Header only here: frames are collected with RtlCaptureStackBackTrace, and symbols come from the
# host's own reading of the export tables.
add_library(Boost::stacktrace_basic INTERFACE IMPORTED)
find_package(Threads REQUIRED)

find_package(glog 0.6 REQUIRED CONFIG)
add_library(Ombrix::glog INTERFACE IMPORTED)
target_link_libraries(Ombrix::glog INTERFACE glog::glog)

# Programs find their DLLs beside them: the runtime of the compiler and the dependencies are
# copied into bin/, where the tool and the plug-in are; the tests are run with bin/ on WINEPATH.
set(_runtime_dlls)
foreach(_dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "the compiler's ${_dll} was not found")
  endif()
  list(APPEND _runtime_dlls ${_path})
endforeach()
file(GLOB _dependency_dlls ${OMBRIX_MINGW_PREFIX}/bin/*.dll ${OMBRIX_MINGW_PREFIX}/lib/*.dll)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
foreach(_dll IN LISTS _runtime_dlls _dependency_dlls)
  get_filename_component(_name ${_dll} NAME)
  file(REAL_PATH ${_dll} _file)
  file(COPY_FILE ${_file} ${CMAKE_BINARY_DIR}/bin/${_name} ONLY_IF_DIFFERENT)
endforeach()

find_program(OMBRIX_WINE wine REQUIRED)
# Wine takes Windows paths on its search path; its Z: drive is the root of the file system.
string(REPLACE "/" "\\" OMBRIX_WINE_BIN "Z:${CMAKE_BINARY_DIR}/bin")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
