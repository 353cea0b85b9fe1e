// Building the opcode table, for the core itself and for measuring what it costs.
#pragma once

#include <array>

#include "quarvel/execute.hpp"

namespace quarvel::detail {

// A complete table: the 87 filled slots with their behaviours, the rest unfilled.
std::array<opcode, 256> buildOpcodeTable();

}  // namespace quarvel::detail
