# cmake -DLIBRARY=<plug-in> -DNM=<nm> -P CheckExports.cmake: fails unless the library's dynamic
# symbol table defines exactly one symbol, Registrator.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "Registrator")
  message(FATAL_ERROR "${LIBRARY} must export Registrator only; it defines:\n${symbols}")
endif()
message(STATUS "${LIBRARY} exports: ${names}")
