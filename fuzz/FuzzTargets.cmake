# The fuzz harnesses, shared by the libFuzzer build (fuzz/CMakeLists.txt) and by the replay ctest
# (tests/fuzz/CMakeLists.txt), so both run exactly the same harness code.
#
# OMBRIX_FUZZ_TARGETS: the harnesses whose pieces exist in this tree.
# ombrix_add_fuzz_harness(NAME HARNESS [SOURCES...]): an executable NAME built from HARNESS's
# sources plus the given ones (the replay driver, for instance), with its libraries.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})

set(OMBRIX_FUZZ_TARGETS "")
if(TARGET EncoderLosslessCore AND EXISTS ${CMAKE_SOURCE_DIR}/tests/common/FakeParentStream.cpp)
  list(APPEND OMBRIX_FUZZ_TARGETS ProbeFuzzer)
endif()
# The remux harness keeps its input in a memfd and its output on /dev/shm: Linux only.
if(TARGET EncoderLossless AND TARGET LosslessRemuxCore AND EXISTS ${_fuzz_dir}/RemuxFuzzer.cpp AND NOT WIN32)
  list(APPEND OMBRIX_FUZZ_TARGETS RemuxFuzzer)
endif()

function(ombrix_add_fuzz_harness name harness)
  if(harness STREQUAL "ProbeFuzzer")
    add_executable(${name} ${_fuzz_dir}/ProbeFuzzer.cpp ${CMAKE_SOURCE_DIR}/tests/common/FakeParentStream.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE EncoderLosslessCore OmbrixHost Ombrix::FFmpeg)
  elseif(harness STREQUAL "RemuxFuzzer")
    add_executable(${name} ${_fuzz_dir}/RemuxFuzzer.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE LosslessRemuxCore OmbrixHost Ombrix::FFmpeg)
    # The chain loads the plug-in as a host does; it must be built first.
    add_dependencies(${name} EncoderLossless)
    target_compile_definitions(${name} PRIVATE OMBRIX_PLUGIN_PATH="$<TARGET_FILE:EncoderLossless>")
  else()
    message(FATAL_ERROR "unknown fuzz harness ${harness}")
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
