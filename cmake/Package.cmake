# `make deb`: Debian packages of the install tree (CPack's DEB generator), one per component:
#   lossless-remux       the tool, its plug-in, the host stand-in library, the man page; its
#                        dependencies are read from the binaries (dpkg-shlibdeps)
#   libombrix-host-dev   headers, stream base, CMake package, pkg-config file; depends on the
#                        first and on the -dev packages the CMake package finds
set(OMBRIX_PACKAGE_MAINTAINER "Ombrix EncoderLossless developers <maintainers@ombrix.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lossless-remux)
set(CPACK_PACKAGE_VENDOR "Ombrix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless remuxing through the EncoderLossless plug-in")
set(CPACK_PACKAGE_CONTACT "${OMBRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lossless-remux)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libOmbrixHost and the ldconfig trigger that comes with it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
# libOmbrixHost comes with the package itself: dpkg-shlibdeps finds it there, not in another package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "lossless-remux carries every stream of a media file into a new container without re-encoding,\n\
through the EncoderLossless plug-in of the Ombrix host framework, one file or many at a time.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libombrix-host-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "lossless-remux (= ${PROJECT_VERSION}), pkg-config, libavcodec-dev, libavformat-dev, libavutil-dev, libboost-dev, libboost-thread-dev, libboost-stacktrace-dev, libgoogle-glog-dev, libgflags-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Headers of the Ombrix host interfaces and of the stream base template, the static helper library,\n\
a CMake package (find_package(OmbrixHost CONFIG)) and a pkg-config file (ombrix-host), for building\n\
plug-ins the host and lossless-remux load.")

include(CPack)
