# Every test name and parameter that the GoogleTest programs list reads as what it
# tests: a row type without a PrintTo shows as a byte dump that changes between builds.
if(NOT DEFINED PROGRAMS)
  message(FATAL_ERROR "names.cmake needs -DPROGRAMS=a|b|...")
endif()
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE listing
    COMMAND_ERROR_IS_FATAL ANY)
  if(listing MATCHES "[^\n]*[0-9]+-byte object[^\n]*")
    message(FATAL_ERROR "${program} lists a raw byte dump:\n${CMAKE_MATCH_0}")
  endif()
endforeach()
