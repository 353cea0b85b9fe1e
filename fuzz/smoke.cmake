# A bounded run of one fuzz target: SECONDS (or the environment's
# QUARVEL_FUZZ_SECONDS) from the committed corpus and the seeds the tests built
# (SEEDS: globs joined by |, in BUILD_DIR or, after SOURCE:, in SOURCE_DIR). New
# inputs go to WORK_DIR (QUARVEL_FUZZ_WORK/TARGET when set, kept between runs),
# the committed corpus is only read. libFuzzer's final figures end the output.
foreach(var FUZZER TARGET CORPUS WORK_DIR SECONDS MAX_LEN BUILD_DIR SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "smoke.cmake needs -D${var}=...")
  endif()
endforeach()
if(DEFINED ENV{QUARVEL_FUZZ_SECONDS})
  set(SECONDS $ENV{QUARVEL_FUZZ_SECONDS})
endif()
set(seed_flag -seed=1)
if(DEFINED ENV{QUARVEL_FUZZ_WORK})
  set(WORK_DIR $ENV{QUARVEL_FUZZ_WORK}/${TARGET})
  set(seed_flag "")
else()
  file(REMOVE_RECURSE ${WORK_DIR})
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/found ${WORK_DIR}/seeds ${WORK_DIR}/artifacts)

string(REPLACE "|" ";" globs "${SEEDS}")
foreach(glob ${globs})
  if(glob MATCHES "^SOURCE:(.*)$")
    file(GLOB files ${SOURCE_DIR}/${CMAKE_MATCH_1})
  else()
    file(GLOB files ${BUILD_DIR}/${glob})
  endif()
  foreach(f ${files})
    if(NOT IS_DIRECTORY ${f})
      file(RELATIVE_PATH name ${BUILD_DIR} ${f})
      string(REGEX REPLACE "[/ ]" "_" name "${name}")
      configure_file(${f} ${WORK_DIR}/seeds/${name} COPYONLY)
    endif()
  endforeach()
endforeach()

set(corpora ${WORK_DIR}/found ${WORK_DIR}/seeds)
if(IS_DIRECTORY ${CORPUS})
  list(APPEND corpora ${CORPUS})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} ${seed_flag} -max_len=${MAX_LEN} -timeout=10
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${WORK_DIR}/artifacts/ ${corpora}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer ${TARGET} failed (${status}); its input is in ${WORK_DIR}/artifacts")
endif()
