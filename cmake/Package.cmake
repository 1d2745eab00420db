# `make deb`: Debian packages of the install tree (CPack's DEB generator), one per component, named
# and split the way Debian's policy asks, so that lintian finds nothing to say:
#   libombrixhost1       the host library (package name from its soname libOmbrixHost.so.1), with
#                        its shlibs file and the ldconfig trigger
#   lossless-remux       the tool, its plug-in, the man page; depends on libombrixhost1 of the
#                        same version and on what dpkg-shlibdeps reads from the binaries
#   libombrix-host-dev   headers, stream base, CMake package, pkg-config file; depends on
#                        libombrixhost1 of the same version and on the -dev packages the CMake
#                        package finds
#   *-dbgsym (.ddeb)     the debug symbols CPack strips from the first two, by build id
# Each package carries the copyright file and the changelog in /usr/share/doc/PACKAGE.
set(OMBRIX_PACKAGE_MAINTAINER "Ombrix EncoderLossless developers <maintainers@ombrix.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

# The packages' version is the newest entry of packaging/changelog, as with any Debian package; its
# upstream part must be the project's, so that a new release cannot ship without an entry. The
# revision is 0ombrix1, 0ombrix2, ...: packages of ours, not Debian's (whose first is -1).
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _ombrix_changelog_top LIMIT_COUNT 1)
if(NOT _ombrix_changelog_top MATCHES "^lossless-remux \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is no entry 'lossless-remux (VERSION-REVISION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: its newest entry is for ${CMAKE_MATCH_1}, the project is "
    "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-0ombrix1 on top")
endif()
set(OMBRIX_DEB_VERSION "${PROJECT_VERSION}-${CMAKE_MATCH_2}")

get_target_property(_ombrix_host_soversion OmbrixHost SOVERSION)
string(TOLOWER "libOmbrixHost${_ombrix_host_soversion}" OMBRIX_DEB_LIBRARY_PACKAGE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lossless-remux)
set(CPACK_PACKAGE_VENDOR "Ombrix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(CPACK_PACKAGE_CONTACT "${OMBRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL Library Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE lossless-remux)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every package states its own summary, the first line of its description.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${OMBRIX_DEB_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_LIBRARY_DEBUGINFO_PACKAGE ON)
# CPack's own shlibs (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS) holds for every package at once and
# pins the exact version; this one lets programs built against 1.0 run with any later 1.x.
configure_file(${CMAKE_SOURCE_DIR}/packaging/shlibs.in ${CMAKE_BINARY_DIR}/packaging/library/shlibs @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/triggers ${CMAKE_BINARY_DIR}/packaging/library/triggers COPYONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/library/shlibs ${CMAKE_BINARY_DIR}/packaging/library/triggers)
# CPack adds maintainer scripts that call ldconfig to any package with a library in /usr/lib; the
# trigger does that job, and policy wants it alone (packaging/finish-packages.cmake takes them out).
set(CPACK_OMBRIX_TRIGGER_ONLY_PACKAGES ${OMBRIX_DEB_LIBRARY_PACKAGE})
# Both can be installed for two architectures at once: a 32-bit host's plug-ins are built beside
# the 64-bit ones (packaging/finish-packages.cmake adds the field).
set(CPACK_OMBRIX_MULTIARCH_SAME_PACKAGES ${OMBRIX_DEB_LIBRARY_PACKAGE} libombrix-host-dev)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "stand-in for the Ombrix host framework's libraries
libOmbrixHost implements the host side that plug-ins and lossless-remux link
against: streams, packets, format codecs, properties, exceptions, reference
counting, the factory registry and the plug-in loader.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lossless-remux)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${OMBRIX_DEB_LIBRARY_PACKAGE} (= ${OMBRIX_DEB_VERSION})")
# libOmbrixHost is built here: dpkg-shlibdeps finds it in the build, and the dependency on its
# package is the one above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "lossless remuxing through the EncoderLossless plug-in
lossless-remux carries every stream of a media file into a new container
without re-encoding, through the EncoderLossless plug-in of the Ombrix host
framework, one file or many at a time.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libombrix-host-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${OMBRIX_DEB_LIBRARY_PACKAGE} (= ${OMBRIX_DEB_VERSION}), pkg-config, libavcodec-dev, libavutil-dev, libboost-dev, libboost-thread-dev, libgoogle-glog-dev")
# A plug-in is run by the tool, but building one needs only the library.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS lossless-remux)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "development files for plug-ins of the Ombrix host framework
Headers of the Ombrix host interfaces and of the stream base template, the
static helper library, a CMake package (find_package(OmbrixHost CONFIG)) and
a pkg-config file (ombrix-host), for building plug-ins the host and
lossless-remux load.")

# The copyright file and the changelog of each package; only a component install (CPack's) takes
# them, a plain `make install` does not. The Windows build makes no Debian package.
if(NOT WIN32)
  set(_ombrix_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(OUTPUT ${_ombrix_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_ombrix_changelog_gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    COMMENT "changelog.Debian.gz")
  add_custom_target(ombrix-deb-changelog ALL DEPENDS ${_ombrix_changelog_gz})
  foreach(_component Library Runtime Development)
    string(TOUPPER ${_component} _upper)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_ombrix_changelog_gz}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
      COMPONENT ${_component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lossless-remux.lintian-overrides RENAME lossless-remux
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT Runtime EXCLUDE_FROM_ALL)
endif()

# What dh_makeshlibs and dh_strip would do beyond CPack: see the file.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/finish-packages.cmake)

include(CPack)
