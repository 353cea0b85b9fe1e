// The descriptors that opcodeAt shows, made from a model's rows.
#pragma once

#include <array>
#include <cstddef>

#include "quarvel/detail/table.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::detail {

constexpr int busClassOf(const row& r) {
  switch (r.op.sequence) {
    case seqRead:
      return busRead;
    case seqWrite:
    case seqWriteHigh:
      return busWrite;
    case seqModify:
      return lineLength(r.addressMode) == 1 ? busNone : busModify;
    case seqBitBranch:
      return busModify;  // the byte is read and written back
    default:
      return busNone;
  }
}

constexpr opcode describe(const row& r, opFunc action) {
  const bool branch = r.op.sequence == seqBranch;
  return opcode{r.name,
                r.bytes,
                r.cycles,
                action,
                r.addressMode,
                r.pageCrossingCycle,
                branch ? r.op.flag : std::uint8_t{0},
                branch && r.op.ifSet,
                busClassOf(r),
                r.op.decimalCycle};
}

// The descriptors of a table with no line behaviours.
constexpr std::array<opcode, 256> describeAll(const table& t) {
  std::array<opcode, 256> d{};
  for (std::size_t code = 0; code < d.size(); ++code) d[code] = describe(t[code], nullptr);
  return d;
}

}  // namespace quarvel::detail
