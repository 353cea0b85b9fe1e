// A processor model's opcode table: 256 rows of descriptor columns and the
// instruction each runs, filled at compile time from rows that read like the
// part's datasheet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "quarvel/detail/instructions.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

// How many instruction bytes a mode has, opcode byte included.
constexpr std::size_t lineLength(int mode) {
  switch (mode) {
    case modeAccumulator:
    case modeRegisterX:
    case modeRegisterY:
    case modeImplied:
      return 1;
    case modeAbsolute:
    case modeAbsoluteX:
    case modeAbsoluteY:
    case modeIndirect:
    case modeAbsoluteIndexedIndirect:
    case modeZeroPageRelative:
      return 3;
    default:
      return 2;
  }
}

// One slot of a model: its descriptor columns and its instruction. An unfilled
// slot (seqNone) is refused.
struct row {
  std::string_view name;
  std::int64_t bytes = 0;
  std::int64_t cycles = 0;
  bool pageCrossingCycle = false;
  int addressMode = modeNone;
  instruction op;
  bool documented = false;  // one of the 151 of the NMOS part's datasheet
};

using table = std::array<row, 256>;

// Column values of the tables: whether an indexed read into another page costs
// one more cycle (and so makes its index cycle only then).
inline constexpr bool cross1 = true;
inline constexpr bool cross0 = false;

// Writes the rows of a table: slot(code, name, bytes, cycles, pageCrossingCycle,
// mode, instruction...), where the instruction is a plain one, or a builder
// followed by its parameters; a builder whose first parameter is the addressing
// mode gets the row's mode. A row that contradicts itself (a length that is not
// its mode's, a slot filled twice, a family without that mode) stops the build.
struct rowWriter {
  table& t;
  bool documented;

  template <typename Make, typename... Parameters>
  constexpr void operator()(std::uint8_t code, std::string_view name, std::int64_t bytes,
                            std::int64_t cycles, bool pageCrossingCycle, int mode, Make make,
                            Parameters... parameters) const {
    instruction op;
    if constexpr (std::is_invocable_r_v<instruction, Make, int, Parameters...>) {
      op = make(mode, parameters...);
    } else if constexpr (sizeof...(parameters) > 0) {
      op = make(parameters...);
    } else {
      op = make;
    }
    if (t[code].bytes != 0) throw std::logic_error("a slot is filled twice");
    if (bytes != static_cast<std::int64_t>(lineLength(mode))) {
      throw std::logic_error("a slot's length is not its mode's");
    }
    t[code] = row{name, bytes, cycles, pageCrossingCycle, mode, op, documented};
  }
};

constexpr int filledSlots(const table& t) {
  int n = 0;
  for (const row& r : t) n += r.op.sequence != seqNone ? 1 : 0;
  return n;
}

// The rows of the NMOS datasheet alone: the undocumented ones emptied.
constexpr table documentedOnly(table t) {
  for (row& r : t) {
    if (!r.documented) r = row{};
  }
  return t;
}

}  // namespace quarvel::detail
