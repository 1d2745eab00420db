# cmake -DLIBRARY=<plug-in> -DNM=<nm> -DREADELF=<readelf> -P CheckImports.cmake: fails when the
# plug-in needs an FFmpeg library other than libavcodec and libavutil, or imports an FFmpeg function
# outside the list of those it calls. A new call goes into the list with the change that makes it; a
# function the list names that the plug-in no longer calls is reported, so the list stays the calls.
cmake_minimum_required(VERSION 3.25)

# What the plug-in calls: the owners of Proc/Wrappers/FfmpegOwners.h (allocations and frees) and the
# frame-size probe's decoder (Proc/Wrappers/SafeTypes.*).
set(allowed
  av_frame_alloc av_frame_free av_frame_unref
  avcodec_alloc_context3 avcodec_free_context avcodec_open2 avcodec_find_decoder
  avcodec_parameters_alloc avcodec_parameters_free avcodec_parameters_to_context
  avcodec_send_packet avcodec_receive_frame)
set(allowed_libraries avcodec avutil)

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\[lib(av[a-z]*|sw[a-z]*|postproc)\\.so[^]]*\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "^\\[lib([a-z]+)\\..*$" "\\1" library "${entry}")
  if(NOT library IN_LIST allowed_libraries)
    message(FATAL_ERROR "${LIBRARY} links lib${library} (${entry}); a plug-in links libavcodec and libavutil only")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(imported "")
set(unexpected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" symbol "${line}")
  # FFmpeg's functions by their version tag (LIBAVCODEC_59, LIBAVFORMAT_58, ...) or, in a build
  # without symbol versions, by FFmpeg's prefixes.
  string(REGEX REPLACE "@.*$" "" name "${symbol}")
  if(symbol MATCHES "@+(LIBAV|LIBSW|LIBPOSTPROC)" OR name MATCHES "^(av|avcodec|avformat|avio|avutil|avfilter|avdevice|swr|sws|swscale|swresample)_")
    list(APPEND imported ${name})
    if(NOT name IN_LIST allowed)
      list(APPEND unexpected "${symbol}")
    endif()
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
