# A bounded fuzzing run: new inputs go to a scratch folder, the committed seed
# corpus is only read.
foreach(var FUZZER CORPUS WORK_DIR RUNS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "smoke.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=256 ${WORK_DIR} ${CORPUS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer failed (${status})")
endif()
