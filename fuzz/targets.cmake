# The fuzz targets: each one's libraries, the longest input it is given, and the
# tests' own files it starts from (globs in the main build, beside the committed
# corpus fuzz/corpus/TARGET).
set(quarvel_fuzz_targets execute debug-info labels image state c-call expression dap dap-session
  lcov assembler c-types)

set(quarvel_fuzz_execute_libraries quarvel::core)
set(quarvel_fuzz_execute_max_len 256)
set(quarvel_fuzz_execute_seeds "")

set(quarvel_fuzz_debug_info_libraries quarvel::tools)
set(quarvel_fuzz_debug_info_max_len 65536)
set(quarvel_fuzz_debug_info_seeds tests/programs/*.dbg tests/sim6502/*.dbg tests/tools/*.dbg
  tests/dap/*.dbg tests/front_ends/*.dbg)

set(quarvel_fuzz_labels_libraries quarvel::machine)
set(quarvel_fuzz_labels_max_len 8192)
set(quarvel_fuzz_labels_seeds tests/programs/*.lbl tests/sim6502/*.lbl tests/dap/*.lbl
  SOURCE:tests/labels/good/* SOURCE:tests/labels/bad/*)

set(quarvel_fuzz_image_libraries quarvel::machine)
set(quarvel_fuzz_image_max_len 8192)
set(quarvel_fuzz_image_seeds tests/programs/*.bin tests/dap/*.bin tests/sim6502/args
  tests/sim6502/calls tests/tools/cover tests/dap/calls)

set(quarvel_fuzz_state_libraries quarvel::core)
set(quarvel_fuzz_state_max_len 512)
set(quarvel_fuzz_state_seeds "")

set(quarvel_fuzz_c_call_libraries quarvel::machine)
set(quarvel_fuzz_c_call_max_len 256)
set(quarvel_fuzz_c_call_seeds "")

set(quarvel_fuzz_expression_libraries quarvel::debugger)
set(quarvel_fuzz_expression_max_len 512)
set(quarvel_fuzz_expression_seeds "")

set(quarvel_fuzz_dap_libraries quarvel::debugger)
set(quarvel_fuzz_dap_max_len 4096)
set(quarvel_fuzz_dap_seeds "")

set(quarvel_fuzz_dap_session_libraries quarvel::debugger)
set(quarvel_fuzz_dap_session_max_len 4096)
set(quarvel_fuzz_dap_session_seeds "")

set(quarvel_fuzz_lcov_libraries quarvel::tools)
set(quarvel_fuzz_lcov_max_len 4096)
set(quarvel_fuzz_lcov_seeds "")

set(quarvel_fuzz_assembler_libraries quarvel::machine)
set(quarvel_fuzz_assembler_max_len 4096)
set(quarvel_fuzz_assembler_seeds SOURCE:tests/programs/*.s SOURCE:tests/dap/*.s
  SOURCE:tests/front_ends/*.s)

set(quarvel_fuzz_c_types_libraries quarvel::machine)
set(quarvel_fuzz_c_types_max_len 4096)
set(quarvel_fuzz_c_types_seeds SOURCE:tests/dap/*.c SOURCE:tests/front_ends/*.c
  SOURCE:tests/sim6502/*.c SOURCE:bench/*.c)
