# What `make install` / `cmake --install` puts where, and the package other plug-ins build against.
#
# Every destination is relative to the prefix, so an install tree can be moved or installed with
# `cmake --install BUILD --prefix P`. Components, one Debian package each (cmake/Package.cmake):
# Library (the host stand-in library), Runtime (the tool, the plug-in, the man page) and Development
# (headers, the stream base, the CMake package and the pkg-config file). ManPage is the man page of
# a plain install; the packages carry it compressed instead.
#
#   bin/lossless-remux
#   LIBDIR/libOmbrixHost.so.1                    the host stand-in
#   LIBDIR/ombrix/plugins/libEncoderLossless.so  where the tool finds its plug-in by default
#   include/ombrix/{host,Proc/...}/              host interfaces and the stream base template
#   LIBDIR/libOmbrixProcCore.a                   error helpers and FFmpeg owners the base uses
#   LIBDIR/cmake/OmbrixHost/                     find_package(OmbrixHost CONFIG)
#   LIBDIR/pkgconfig/ombrix-host.pc
#   share/man/man1/lossless-remux.1

include(CMakePackageConfigHelpers)

# Folders an install or a package makes are 0755 whatever the builder's umask (files already get
# their modes from install() itself): under umask 000 they would be writable by everyone.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(OMBRIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/OmbrixHost)
set(OMBRIX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ombrix)

# The host library is a public shared library now: it carries an ABI version in its name.
set_target_properties(OmbrixHost PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME Host)
set_target_properties(OmbrixProcCore PROPERTIES EXPORT_NAME ProcCore)
set_target_properties(OmbrixStreamTemplates PROPERTIES EXPORT_NAME StreamTemplates)

# Installed binaries find the host library relative to themselves, wherever the prefix is.
file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH _plugins_to_lib ${CMAKE_INSTALL_FULL_LIBDIR}/${OMBRIX_PLUGIN_INSTALL_DIR_IN_LIBDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(lossless-remux PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
install(TARGETS lossless-remux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

if(TARGET EncoderLossless)
  set_target_properties(EncoderLossless PROPERTIES INSTALL_RPATH "$ORIGIN/${_plugins_to_lib}")
  install(TARGETS EncoderLossless LIBRARY DESTINATION ${OMBRIX_PLUGIN_INSTALL_DIR} COMPONENT Runtime NAMELINK_SKIP)
endif()

install(TARGETS OmbrixHost OmbrixProcCore OmbrixStreamTemplates EXPORT OmbrixHostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${OMBRIX_INSTALL_INCLUDEDIR})

# Headers, by the paths plug-ins include them with ("host/IEncoder.h",
# "Proc/StreamTemplates/StreamBaseImpl.h"). Host sources and the encoder's own headers stay out, and
# so do the owners of libavformat's contexts (FormatOwners.h): a plug-in links no libavformat.
install(DIRECTORY host/ DESTINATION ${OMBRIX_INSTALL_INCLUDEDIR}/host COMPONENT Development
  FILES_MATCHING PATTERN "*.h" PATTERN "src" EXCLUDE PATTERN "FormatOwners.h" EXCLUDE)
foreach(_dir Errors Wrappers StreamTemplates)
  install(DIRECTORY Proc/${_dir}/ DESTINATION ${OMBRIX_INSTALL_INCLUDEDIR}/Proc/${_dir} COMPONENT Development
    FILES_MATCHING PATTERN "*.h")
endforeach()

# The CMake package: targets Ombrix::Host, Ombrix::ProcCore, Ombrix::StreamTemplates; FFmpeg, Boost
# and glog are found by the same file the build itself uses.
install(EXPORT OmbrixHostTargets NAMESPACE Ombrix:: DESTINATION ${OMBRIX_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(cmake/OmbrixHostConfig.cmake.in ${CMAKE_BINARY_DIR}/cmake/OmbrixHostConfig.cmake
  INSTALL_DESTINATION ${OMBRIX_INSTALL_CMAKEDIR}
  PATH_VARS OMBRIX_PLUGIN_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/OmbrixHostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/OmbrixHostConfig.cmake ${CMAKE_BINARY_DIR}/cmake/OmbrixHostConfigVersion.cmake
  DESTINATION ${OMBRIX_INSTALL_CMAKEDIR} COMPONENT Development)
if(WIN32)
  install(FILES cmake/Dependencies.cmake RENAME OmbrixHostDependencies.cmake
    DESTINATION ${OMBRIX_INSTALL_CMAKEDIR} COMPONENT Development)
  install(FILES cmake/DependenciesWindows.cmake DESTINATION ${OMBRIX_INSTALL_CMAKEDIR} COMPONENT Development)
else()
  install(FILES cmake/OmbrixHostSdkDependencies.cmake RENAME OmbrixHostDependencies.cmake
    DESTINATION ${OMBRIX_INSTALL_CMAKEDIR} COMPONENT Development)
endif()

# pkg-config: the same libraries for builds without CMake. Paths relative to ${prefix}, so the file
# stays right after `cmake --install --prefix`.
file(RELATIVE_PATH OMBRIX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OMBRIX_PC_TO_PREFIX "${OMBRIX_PC_TO_PREFIX}")
file(RELATIVE_PATH OMBRIX_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH OMBRIX_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR}/ombrix)
file(RELATIVE_PATH OMBRIX_PC_PLUGINDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR}/${OMBRIX_PLUGIN_INSTALL_DIR_IN_LIBDIR})
# The FFmpeg libraries this build was made against, at least: their ABI is the host's. Only those a
# plug-in links: one linked without --as-needed would otherwise need libavformat, which it never calls.
foreach(_lib avcodec avutil)
  string(TOUPPER ${_lib} _upper)
  set(OMBRIX_PC_${_upper} "${FFMPEG_lib${_lib}_VERSION}")
  if(NOT OMBRIX_PC_${_upper})
    set(OMBRIX_PC_${_upper} 0)
  endif()
endforeach()
configure_file(cmake/ombrix-host.pc.in ${CMAKE_BINARY_DIR}/cmake/ombrix-host.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/ombrix-host.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The man page, made from the tool's own --help and --version. The i386 build's binary runs here
# too; without help2man (it comes with the install script) there is no page, and a note says so.
find_program(HELP2MAN help2man)
if(WIN32)
  # The cross-built program does not run on the build machine.
elseif(HELP2MAN)
  set(_man ${CMAKE_BINARY_DIR}/share/man/man1/lossless-remux.1)
  add_custom_command(OUTPUT ${_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
    # --version-string: the page names the tool's version only, not the FFmpeg it was built with
    # (--version's further lines would land under REPORTING BUGS).
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string ${PROJECT_VERSION}
            --name "remux media files without loss through the EncoderLossless plug-in"
            --include ${CMAKE_SOURCE_DIR}/packaging/lossless-remux.h2m
            --output ${_man} $<TARGET_FILE:lossless-remux>
    DEPENDS lossless-remux ${CMAKE_SOURCE_DIR}/packaging/lossless-remux.h2m
    COMMENT "Man page lossless-remux.1 from --help and --version"
    VERBATIM)
  # Debian's packages carry man pages compressed, without a name or time stamp in the gzip header.
  add_custom_command(OUTPUT ${_man}.gz
    COMMAND gzip -9nkf ${_man}
    DEPENDS ${_man}
    VERBATIM)
  add_custom_target(lossless-remux-man ALL DEPENDS ${_man} ${_man}.gz)
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ManPage)
  # Only a component install (as CPack makes) takes this one.
  install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime EXCLUDE_FROM_ALL)
else()
  message(STATUS "help2man not found: no man page")
endif()

# Shell completion, written from the option table by lossless-remux-completion (options, and the
# values of --format, --progress, --split, and files); where bash-completion and zsh look.
if(NOT WIN32)
  set(_bash_completion ${CMAKE_BINARY_DIR}/share/bash-completion/completions/lossless-remux)
  set(_zsh_completion ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions/_lossless-remux)
  add_custom_command(OUTPUT ${_bash_completion} ${_zsh_completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/bash-completion/completions
            ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions
    # By its path: a cross build (i386) would otherwise look the name up on PATH. The i386
    # program runs here; Windows builds none.
    COMMAND $<TARGET_FILE:lossless-remux-completion> bash > ${_bash_completion}
    COMMAND $<TARGET_FILE:lossless-remux-completion> zsh > ${_zsh_completion}
    DEPENDS lossless-remux-completion
    COMMENT "Shell completion of lossless-remux from its option table")
  add_custom_target(lossless-remux-completions ALL DEPENDS ${_bash_completion} ${_zsh_completion})
  install(FILES ${_bash_completion} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    COMPONENT Runtime)
  install(FILES ${_zsh_completion} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions
    COMPONENT Runtime)
  # What a user of the tool reads: the README (the recipes for many machines, the Kubernetes Job
  # among them), the report's schema, and the scripts of the recipes as examples.
  install(FILES README.md docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lossless-remux
    COMPONENT Runtime)
  install(PROGRAMS scripts/slurm/remux-array.sh scripts/slurm/remux-one.sh
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lossless-remux/examples COMPONENT Runtime)
endif()
