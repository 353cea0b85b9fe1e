# Builds the fuzz target beside the main build, with clang, as a project of its
# own: libFuzzer comes with clang only.

find_program(QUARVEL_CLANGXX NAMES clang++ clang++-14)
if(QUARVEL_CLANGXX)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz-probe.cpp)
  file(WRITE ${probe}
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${QUARVEL_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
      -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz-probe
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT QUARVEL_CLANGXX OR NOT probe_status EQUAL 0)
  message(FATAL_ERROR "QUARVEL_BUILD_FUZZ needs a clang++ that links libFuzzer "
                      "(Debian: clang and libclang-rt-14-dev); set QUARVEL_BUILD_FUZZ=OFF "
                      "to build without the fuzz target")
endif()

include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
set(fuzz_dir ${PROJECT_BINARY_DIR}/fuzz-clang)
set(fuzzers "")
foreach(target ${quarvel_fuzz_targets})
  list(APPEND fuzzers ${fuzz_dir}/fuzz/quarvel-fuzz-${target})
endforeach()
ExternalProject_Add(quarvel_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${fuzz_dir}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DQUARVEL_FUZZ_ONLY=ON
    -DQUARVEL_WERROR=${QUARVEL_WERROR}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DCMAKE_CXX_COMPILER=${QUARVEL_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${fuzzers})

# Each target a few seconds from its seeds (scripts/fuzz runs the same tests
# longer); they start after the tests that build the seeds have built them.
if(BUILD_TESTING)
  foreach(target ${quarvel_fuzz_targets})
    string(REPLACE "-" "_" key ${target})
    string(REPLACE ";" "|" seeds "${quarvel_fuzz_${key}_seeds}")
    add_test(NAME fuzz.${target}
      COMMAND ${CMAKE_COMMAND}
        -DFUZZER=${fuzz_dir}/fuzz/quarvel-fuzz-${target}
        -DTARGET=${target}
        -DCORPUS=${PROJECT_SOURCE_DIR}/fuzz/corpus/${target}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${target}
        -DSECONDS=4
        -DMAX_LEN=${quarvel_fuzz_${key}_max_len}
        -DSEEDS=${seeds}
        -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -P ${PROJECT_SOURCE_DIR}/fuzz/smoke.cmake)
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endforeach()
endif()
