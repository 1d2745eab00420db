# What a plug-in built against the installed package links, and nothing more: libavcodec and
# libavutil (pkg-config), Boost.Thread, glog, threads; never libavformat, which is the host's.
#
# Installed as OmbrixHostDependencies.cmake and read by OmbrixHostConfig.cmake. It behaves as
# find_package expects of a package: quiet under find_package(OmbrixHost QUIET), and a missing
# dependency makes OmbrixHost not found (OmbrixHost_FOUND false, the reason in
# OmbrixHost_NOT_FOUND_MESSAGE) instead of stopping the caller's configure step. Everything is
# looked up inside a function under names of its own, so none of the caller's variables (its own
# FFMPEG_*, GLOG_*) changes; only the imported targets the package's targets link are made.
function(_ombrix_host_find_dependencies)
  set(quiet "")
  if(OmbrixHost_FIND_QUIETLY)
    set(quiet QUIET)
  endif()
  set(missing "")
  find_package(Threads ${quiet})
  if(NOT Threads_FOUND)
    list(APPEND missing "threads")
  endif()

  if(NOT TARGET Ombrix::FFmpegCodec)
    find_package(PkgConfig ${quiet})
    if(PKG_CONFIG_FOUND)
      if(OMBRIX_FFMPEG_ROOT)
        set(ENV{PKG_CONFIG_PATH} "${OMBRIX_FFMPEG_ROOT}/lib/pkgconfig")
      endif()
      pkg_check_modules(_OmbrixHost_FFMPEG ${quiet} IMPORTED_TARGET libavcodec libavutil)
    endif()
    if(TARGET PkgConfig::_OmbrixHost_FFMPEG)
      add_library(Ombrix::FFmpegCodec INTERFACE IMPORTED)
      target_link_libraries(Ombrix::FFmpegCodec INTERFACE PkgConfig::_OmbrixHost_FFMPEG)
    else()
      list(APPEND missing "libavcodec and libavutil (pkg-config)")
    endif()
  endif()

  find_package(Boost 1.74 ${quiet} COMPONENTS thread)
  if(NOT Boost_FOUND OR NOT TARGET Boost::thread)
    list(APPEND missing "Boost.Thread")
  endif()

  if(NOT TARGET Ombrix::glog)
    set(hints "")
    set(lib_hints "")
    if(OMBRIX_GLOG_ROOT)
      set(hints HINTS ${OMBRIX_GLOG_ROOT}/usr/include NO_DEFAULT_PATH)
      set(lib_hints HINTS ${OMBRIX_GLOG_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
    endif()
    find_path(_OmbrixHost_GLOG_INCLUDE_DIR glog/logging.h ${hints})
    find_library(_OmbrixHost_GLOG_LIBRARY glog ${lib_hints})
    find_library(_OmbrixHost_GFLAGS_LIBRARY gflags ${lib_hints})
    mark_as_advanced(_OmbrixHost_GLOG_INCLUDE_DIR _OmbrixHost_GLOG_LIBRARY _OmbrixHost_GFLAGS_LIBRARY)
    if(_OmbrixHost_GLOG_INCLUDE_DIR AND _OmbrixHost_GLOG_LIBRARY AND _OmbrixHost_GFLAGS_LIBRARY)
      add_library(Ombrix::glog INTERFACE IMPORTED)
      target_include_directories(Ombrix::glog INTERFACE ${_OmbrixHost_GLOG_INCLUDE_DIR})
      target_link_libraries(Ombrix::glog INTERFACE ${_OmbrixHost_GLOG_LIBRARY} ${_OmbrixHost_GFLAGS_LIBRARY})
    else()
      list(APPEND missing "glog")
    endif()
  endif()

  if(missing)
    list(JOIN missing ", " missing)
    set(OmbrixHost_FOUND FALSE PARENT_SCOPE)
    set(OmbrixHost_NOT_FOUND_MESSAGE "OmbrixHost needs ${missing}, not found" PARENT_SCOPE)
  endif()
endfunction()
_ombrix_host_find_dependencies()
