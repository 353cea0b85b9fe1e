// Profiles written in callgrind's format, for callgrind_annotate and KCachegrind.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::tools {

// Writes the callgrind profile `path`: events Cycles and Instructions, each
// instruction's costs under its source file and line (fl=, fn= from `info`'s files
// and functions; where it has none, or with no `info`, under the routine entered
// last below it, named by nameOfAddress: a label or "$ADDR"), and the calls with
// their inclusive costs (cfn=, calls=). Written to a temporary file and renamed;
// throws std::runtime_error on an I/O error.
void writeCallgrind(const std::string& path, const debugInfo* info,
                    const std::function<std::string(std::uint16_t)>& nameOfAddress,
                    const executionCounts& counts, std::span<const callArc> calls);

}  // namespace quarvel::tools
