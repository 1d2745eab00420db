# Imported targets for the project's dependencies, all from Debian's packages:
#   Ombrix::FFmpeg (libavcodec, libavformat, libavutil) for the host side, Ombrix::FFmpegCodec
#   (libavcodec, libavutil) for what a plug-in builds from, Boost::thread, Boost::stacktrace_basic,
#   Ombrix::glog, GTest::gtest_main (tests only).
# Installed with the CMake package too, so that plug-ins built against it find them the same way.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
  return()
endif()
if(OMBRIX_FFMPEG_ROOT)
  # A build of the FFmpeg 4 series (scripts/build-ffmpeg4.sh): its pkg-config files come first, and
  # nothing older than the 4.3 libraries is accepted.
  set(ENV{PKG_CONFIG_PATH} "${OMBRIX_FFMPEG_ROOT}/lib/pkgconfig")
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec>=58.91 libavformat>=58.45 libavutil>=56.51)
  if(FFMPEG_libavcodec_VERSION VERSION_GREATER_EQUAL 59)
    message(FATAL_ERROR "OMBRIX_FFMPEG_ROOT=${OMBRIX_FFMPEG_ROOT} holds libavcodec ${FFMPEG_libavcodec_VERSION}, not the 4 series")
  endif()
else()
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec>=59 libavformat>=59 libavutil>=57)
endif()
add_library(Ombrix::FFmpeg ALIAS PkgConfig::FFMPEG)
# The same libavcodec and libavutil (the search above has checked their versions), without
# libavformat: a plug-in neither demuxes nor muxes.
pkg_check_modules(FFMPEG_CODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
# A target of its own name rather than an alias, so that the installed package's targets link
# Ombrix::FFmpegCodec, which its own dependency file makes (cmake/OmbrixHostSdkDependencies.cmake).
add_library(Ombrix::FFmpegCodec INTERFACE IMPORTED GLOBAL)
target_link_libraries(Ombrix::FFmpegCodec INTERFACE PkgConfig::FFMPEG_CODEC)

find_package(Boost 1.74 REQUIRED COMPONENTS thread stacktrace_basic)
find_package(Threads REQUIRED)

# glog: the system's, or for the i386 build an unpacked package under the build folder.
if(OMBRIX_GLOG_ROOT)
  set(_glog_hints ${OMBRIX_GLOG_ROOT}/usr/include)
  set(_glog_lib_hints ${OMBRIX_GLOG_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  find_path(GLOG_INCLUDE_DIR glog/logging.h HINTS ${_glog_hints} NO_DEFAULT_PATH REQUIRED)
  find_library(GLOG_LIBRARY glog HINTS ${_glog_lib_hints} NO_DEFAULT_PATH REQUIRED)
  find_library(GFLAGS_LIBRARY gflags HINTS ${_glog_lib_hints} NO_DEFAULT_PATH REQUIRED)
  # glog's own dependencies (gflags, libunwind) are found at run time through this RPATH.
  list(APPEND CMAKE_BUILD_RPATH ${_glog_lib_hints})
  # RPATH rather than RUNPATH: it also serves libglog's own search for libgflags.
  add_link_options(-Wl,-rpath-link,${_glog_lib_hints} -Wl,--disable-new-dtags)
else()
  find_path(GLOG_INCLUDE_DIR glog/logging.h REQUIRED)
  find_library(GLOG_LIBRARY glog REQUIRED)
  find_library(GFLAGS_LIBRARY gflags REQUIRED)
endif()
add_library(Ombrix::glog INTERFACE IMPORTED)
target_include_directories(Ombrix::glog INTERFACE ${GLOG_INCLUDE_DIR})
target_link_libraries(Ombrix::glog INTERFACE ${GLOG_LIBRARY} ${GFLAGS_LIBRARY})
