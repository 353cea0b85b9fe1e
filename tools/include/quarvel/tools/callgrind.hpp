// Profiles written in callgrind's format, for callgrind_annotate and KCachegrind.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/debug_info.hpp"
#include "quarvel/tools/routines.hpp"

namespace quarvel::tools {

// Writes the callgrind profile `path`: events Cycles and Instructions, each
// instruction's costs under its source file and line (fl=) and its routine (fn=,
// as routineMap tells it from `info`, `calls` and `entered`: a function's name,
// else its entry's by nameOfAddress, a label or "$ADDR"), and the calls with their
// inclusive costs (cfn=, calls=); the routines `entered` from outside the program
// as called by a function "(outside the program)". Written to a temporary file and
// renamed; throws std::runtime_error on an I/O error.
void writeCallgrind(const std::string& path, const debugInfo* info,
                    const std::function<std::string(std::uint16_t)>& nameOfAddress,
                    const executionCounts& counts, std::span<const callArc> calls,
                    std::span<const callArc> entered = {});

}  // namespace quarvel::tools
