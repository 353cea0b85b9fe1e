# Installs quarvel into a fresh prefix, then configures, builds and runs the
# consumer project against it, found by its CMake package and by pkg-config.
# Given QUARVEL_SOURCE, it first configures and builds quarvel from there as a
# packager does (BUILD_TESTING=OFF and the options in QUARVEL_OPTIONS, separated
# by "|"), where a look for any package but those of QUARVEL_ALLOWED_PACKAGES is
# an error, and TOOLS says whether the tools are to be installed; otherwise it
# installs the build in BUILD_DIR, the tools included.
# Build folders are kept between runs, so that a rerun rebuilds only what changed.
foreach(var WORK_DIR SOURCE_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

function(step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

set(toolchain -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS}")

if(DEFINED QUARVEL_SOURCE)
  set(BUILD_DIR ${WORK_DIR}/quarvel)
  # A fresh cache, so that every option takes its default; the objects stay, and
  # ninja rebuilds only what changed.
  file(REMOVE ${BUILD_DIR}/CMakeCache.txt)
  string(REPLACE "|" ";" options "${QUARVEL_OPTIONS}")
  step(${CMAKE_COMMAND} -S ${QUARVEL_SOURCE} -B ${BUILD_DIR} ${toolchain} -DBUILD_TESTING=OFF
    -DCMAKE_PROJECT_INCLUDE_BEFORE=${CMAKE_CURRENT_LIST_DIR}/only_packages.cmake
    -DQUARVEL_ALLOWED_PACKAGES=${QUARVEL_ALLOWED_PACKAGES} ${options})
  # A plain configure imposes no warnings as errors, and builds neither tests nor
  # benchmarks when BUILD_TESTING is off.
  load_cache(${BUILD_DIR} READ_WITH_PREFIX plain_ QUARVEL_WERROR QUARVEL_BUILD_TESTS
    QUARVEL_BUILD_BENCH QUARVEL_BUILD_FUZZ)
  foreach(option WERROR BUILD_TESTS BUILD_BENCH BUILD_FUZZ)
    if(plain_QUARVEL_${option})
      message(FATAL_ERROR "a plain configure turned QUARVEL_${option} on")
    endif()
  endforeach()
  step(${CMAKE_COMMAND} --build ${BUILD_DIR})
endif()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/share/doc/quarvel/LICENSE)
  message(FATAL_ERROR "the licence is not installed with the package")
endif()
# quarvel-check and quarvel-run are installed unless they were turned off.
if(DEFINED QUARVEL_SOURCE AND NOT TOOLS)
  foreach(tool quarvel-check quarvel-run)
    if(EXISTS ${prefix}/bin/${tool})
      message(FATAL_ERROR "a build of the library alone installed ${tool}")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${prefix}/bin/quarvel-check OUTPUT_VARIABLE report
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT report STREQUAL "PASS\n")
    message(FATAL_ERROR "the installed quarvel-check said (${status}): ${report}")
  endif()
  execute_process(COMMAND ${prefix}/bin/quarvel-run --version OUTPUT_VARIABLE version
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^quarvel-run [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed quarvel-run said (${status}): ${version}")
  endif()
endif()

# A shared core exports its public API and nothing else of quarvel's.
load_cache(${BUILD_DIR} READ_WITH_PREFIX quarvel_ CMAKE_NM BUILD_SHARED_LIBS)
if(quarvel_BUILD_SHARED_LIBS)
  file(GLOB shared ${prefix}/lib*/libquarvel.so ${prefix}/lib/*/libquarvel.so)
  if(NOT shared)
    message(FATAL_ERROR "no libquarvel.so in ${prefix}")
  endif()
  execute_process(COMMAND ${quarvel_CMAKE_NM} -D -C --defined-only ${shared}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(api "quarvel::registers::String(\\[abi:cxx11\\])?\\(\\) const"
    "quarvel::operator<<\\(.*"
    "quarvel::resolveWithAddressMode\\(.*" "quarvel::opNOP\\(.*" "quarvel::opcodeAt\\(.*"
    "quarvel::detail::(opcodeTable|dispatchTable|rejectEmptyLine\\(\\)|refuseOpcode\\(.*)"
    "quarvel::(step|irq|nmi|reset)\\(quarvel::state&\\)" "quarvel::disassemble(\\[abi:cxx11\\])?\\(.*"
    "quarvel::(step|reset|run)\\(quarvel::cpu&, quarvel::mappedBus&, .*"
    "quarvel::(nameOf|modelNamed)\\(.*" "quarvel::mappedBus::.*"
    "(typeinfo|typeinfo name|vtable) for quarvel::lineError"
    "quarvel_[a-z_]+"  # the C interface
    # AddressSanitizer's marker beside each exported table
    "__odr_asan\\._ZN7quarvel6detail(11opcodeTable|13dispatchTable)E")
  list(JOIN api "|" api)
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "quarvel" AND NOT symbol MATCHES "^[0-9a-f]+ [A-Za-z] (${api})$")
      message(FATAL_ERROR "the shared core exports more than its API: ${symbol}")
    endif()
  endforeach()
endif()

# The prefix's pkg-config folder comes first, before any installed elsewhere.
file(GLOB_RECURSE pc ${prefix}/quarvel.pc)
if(NOT pc)
  message(FATAL_ERROR "no quarvel.pc in ${prefix}")
endif()
get_filename_component(pc_dir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build ${toolchain}
  -DCMAKE_PREFIX_PATH=${prefix})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/consumer)
step(${WORK_DIR}/build/consumer_pkgconfig)
step(${WORK_DIR}/build/consumer_host)
step(${WORK_DIR}/build/consumer_c)

# A C program compiled and linked with pkg-config's flags alone, as strictly as a
# C99 user compiles; a shared core is found at run time through an rpath.
find_program(C_COMPILER NAMES cc gcc REQUIRED)
execute_process(COMMAND pkg-config --cflags --libs quarvel OUTPUT_VARIABLE pc_flags
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND pkg-config --variable=libdir quarvel OUTPUT_VARIABLE pc_libdir
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
step(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${SOURCE_DIR}/main.c
  -o ${WORK_DIR}/build/consumer_c_pkgconfig ${pc_flags} -Wl,-rpath,${pc_libdir} ${link_flags})
step(${WORK_DIR}/build/consumer_c_pkgconfig)
