# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): what Debian's own tools
# (dh_makeshlibs, dh_strip) would have done and CPack's DEB generator cannot be asked to do. Each
# package it changes is unpacked, changed and packed again with dpkg-deb.
#
# - A package named in CPACK_OMBRIX_TRIGGER_ONLY_PACKAGES loses the postinst and postrm that run
#   ldconfig: CPack adds them to any package with a shared library in /usr/lib, while a library
#   package runs ldconfig through its "activate-noawait ldconfig" trigger and has no maintainer
#   script (policy 8.1.1).
# - A debug symbols package (.ddeb) gets its md5sums with paths inside the package (CPack writes
#   the paths of its staging folder there) and /usr/share/doc/NAME-dbgsym as a link to the folder of
#   the package it belongs to, as dh_strip makes it: the copyright file and the changelog are that
#   package's. Its .debug files are 0644, as dh_strip leaves them (they are read, never run).
# - A package named in CPACK_OMBRIX_MULTIARCH_SAME_PACKAGES gets "Multi-Arch: same", so that the
#   packages of two architectures (a 32-bit host beside a 64-bit one) install side by side.
# - The library package gets a symbols file made by dpkg-gensymbols (as dh_makeshlibs does), so a
#   program built against it depends on the oldest version that has every symbol it uses.

function(ombrix_repack deb tree)
  execute_process(COMMAND dpkg-deb -Zxz --root-owner-group --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

function(ombrix_multiarch_same tree)
  file(READ ${tree}/DEBIAN/control _control)
  string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" _control "${_control}")
  file(WRITE ${tree}/DEBIAN/control "${_control}")
endfunction()

function(ombrix_write_md5sums tree)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(SORT _files)
  set(_sums "")
  foreach(_file IN LISTS _files)
    if(_file MATCHES "^DEBIAN/" OR IS_SYMLINK ${tree}/${_file})
      continue()
    endif()
    file(MD5 ${tree}/${_file} _md5)
    string(APPEND _sums "${_md5}  ${_file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${_sums}")
endfunction()

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_file ${_deb} NAME)
  if(NOT _file MATCHES "^([^_]+)_[^_]+_[^_]+\\.(deb|ddeb)$")
    continue()
  endif()
  set(_package ${CMAKE_MATCH_1})
  set(_kind ${CMAKE_MATCH_2})
  set(_tree ${_deb}.unpacked)

  if(_kind STREQUAL "ddeb")
    string(REGEX REPLACE "-dbgsym$" "" _owner ${_package})
    file(REMOVE_RECURSE ${_tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${_deb} ${_tree} COMMAND_ERROR_IS_FATAL ANY)
    ombrix_write_md5sums(${_tree})
    file(MAKE_DIRECTORY ${_tree}/usr/share/doc)
    file(CREATE_LINK ${_owner} ${_tree}/usr/share/doc/${_package} SYMBOLIC)
    file(GLOB_RECURSE _debug_files ${_tree}/usr/lib/debug/*.debug)
    foreach(_debug_file IN LISTS _debug_files)
      file(CHMOD ${_debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    ombrix_repack(${_deb} ${_tree})
    continue()
  endif()

  list(FIND CPACK_OMBRIX_TRIGGER_ONLY_PACKAGES ${_package} _trigger_only)
  list(FIND CPACK_OMBRIX_MULTIARCH_SAME_PACKAGES ${_package} _multiarch_same)
  if(_trigger_only LESS 0 AND _multiarch_same LESS 0)
    continue()
  endif()
  file(REMOVE_RECURSE ${_tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${_deb} ${_tree} COMMAND_ERROR_IS_FATAL ANY)
  if(_trigger_only GREATER_EQUAL 0)
    if(NOT EXISTS ${_tree}/DEBIAN/triggers)
      message(FATAL_ERROR "${_file} has no triggers file: its ldconfig scripts are all it has")
    endif()
    file(REMOVE ${_tree}/DEBIAN/postinst ${_tree}/DEBIAN/postrm)
    file(GLOB_RECURSE _libraries ${_tree}/usr/lib/*.so.*)
    set(_gensymbols_args "")
    foreach(_library IN LISTS _libraries)
      if(NOT IS_SYMLINK ${_library})
        list(APPEND _gensymbols_args -e${_library})
      endif()
    endforeach()
    execute_process(COMMAND dpkg-gensymbols -q -p${_package} -v${CPACK_PACKAGE_VERSION} -P${_tree}
      ${_gensymbols_args} -O${_tree}/DEBIAN/symbols -c0
      WORKING_DIRECTORY ${_tree} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(_multiarch_same GREATER_EQUAL 0)
    ombrix_multiarch_same(${_tree})
  endif()
  ombrix_repack(${_deb} ${_tree})
endforeach()
