# cmake -DLIBRARY=<plug-in> -DNM=<nm> -DREADELF=<readelf> -P CheckImports.cmake (a shared object), or
# cmake -DLIBRARY=<plug-in DLL> -DOBJDUMP=<objdump> -P CheckImports.cmake (a Windows DLL): fails when
# the plug-in needs an FFmpeg library other than libavcodec and libavutil, or imports an FFmpeg
# function outside the list of those it calls. A new call goes into the list with the change that
# makes it; a function the list names that the plug-in no longer calls is reported, so the list
# stays the calls.
cmake_minimum_required(VERSION 3.25)

# What the plug-in calls: the owners of Proc/Wrappers/FfmpegOwners.h (allocations and frees) and the
# frame-size probe's decoder (Proc/Wrappers/SafeTypes.*).
set(allowed
  av_frame_alloc av_frame_free av_frame_unref
  avcodec_alloc_context3 avcodec_free_context avcodec_open2 avcodec_find_decoder
  avcodec_parameters_alloc avcodec_parameters_free avcodec_parameters_to_context
  avcodec_send_packet avcodec_receive_frame)
set(allowed_libraries avcodec avutil)
# FFmpeg's libraries by their file name: libavcodec.so.59, avcodec-58.dll.
set(ffmpeg_library "(av[a-z]*|sw[a-z]*|postproc)")

function(check_library library entry)
  if(NOT library IN_LIST allowed_libraries)
    message(FATAL_ERROR "${LIBRARY} links ${entry}; a plug-in links libavcodec and libavutil only")
  endif()
endfunction()

# imported: every FFmpeg function the plug-in imports, as FFmpeg names it.
set(imported "")
if(DEFINED OBJDUMP)
  # A DLL's import tables: a "DLL Name: NAME" line, then one line per function it takes from NAME
  # (the entry's address, the hint, the name). Functions are found by the library they come from.
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
  endif()
  string(FIND "${dump}" "The Import Tables" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} has no import table")
  endif()
  string(SUBSTRING "${dump}" ${start} -1 dump)
  string(FIND "${dump}" "The Export Tables" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${dump}" 0 ${end} dump)
  endif()
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(from_ffmpeg FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "DLL Name: (.+)$")
      set(dll "${CMAKE_MATCH_1}")
      set(from_ffmpeg FALSE)
      if(dll MATCHES "^${ffmpeg_library}-[0-9]+\\.dll$")
        check_library(${CMAKE_MATCH_1} ${dll})
        set(from_ffmpeg TRUE)
      endif()
    elseif(from_ffmpeg AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND imported ${CMAKE_MATCH_1})
    elseif(from_ffmpeg AND line MATCHES "^\t[0-9a-fA-F]+\t +<none> +([0-9a-fA-F]+)")
      message(FATAL_ERROR "${LIBRARY} imports ordinal ${CMAKE_MATCH_1} of ${dll}: name the FFmpeg function instead")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "\\[lib${ffmpeg_library}\\.so[^]]*\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "^\\[lib([a-z]+)\\..*$" "\\1" library "${entry}")
    check_library(${library} "lib${library} (${entry})")
  endforeach()

  execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
  endif()
  string(REGEX REPLACE "\n$" "" symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" symbol "${line}")
    # FFmpeg's functions by their version tag (LIBAVCODEC_59, LIBAVFORMAT_58, ...) or, in a build
    # without symbol versions, by FFmpeg's prefixes.
    string(REGEX REPLACE "@.*$" "" name "${symbol}")
    if(symbol MATCHES "@+(LIBAV|LIBSW|LIBPOSTPROC)" OR name MATCHES "^(av|avcodec|avformat|avio|avutil|avfilter|avdevice|swr|sws|swscale|swresample)_")
      list(APPEND imported ${name})
    endif()
  endforeach()
endif()

set(unexpected "")
foreach(name IN LISTS imported)
  if(NOT name IN_LIST allowed)
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "${LIBRARY} imports FFmpeg functions it is not known to call:\n  ${text}\n"
                      "(a call the plug-in does not make comes from code it links but never runs)")
endif()
set(unused "")
foreach(name IN LISTS allowed)
  if(NOT name IN_LIST imported)
    list(APPEND unused ${name})
  endif()
endforeach()
if(unused)
  message(FATAL_ERROR "${LIBRARY} no longer imports: ${unused}; take them off the list in CheckImports.cmake")
endif()
message(STATUS "${LIBRARY} imports from FFmpeg: ${imported}")
