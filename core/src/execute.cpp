// The tables behind executeLine, their read-only view, and operand resolution by a
// mode given at run time.
#include "quarvel/execute.hpp"

#include <fmt/format.h>

#include "opcode_table.hpp"

namespace quarvel {

using namespace detail;

// Copies of the constant table for executeLine, which callers inline: the
// behaviours' addresses are the same, and both are constant-initialised.
constinit const std::array<opcode, 256> detail::opcodeTable = opcodes;
constinit const std::array<opFunc, 256> detail::dispatchTable = dispatch;

void detail::rejectEmptyLine() { throw lineError("the line is empty: it has no opcode byte"); }

void detail::rejectUnfilled(state&, lineBytes line, const opcode&) {
  throw lineError(fmt::format("opcode {:#04x} has no instruction", line[0]));
}

void detail::rejectShortLine(const opcode& op, lineBytes line) {
  throw lineError(
      fmt::format("{} needs {} bytes, the line has {}", op.name, op.bytes, line.size()));
}

operand resolveWithAddressMode(state& s, std::span<const std::uint8_t> line, int addressMode) {
  return withMode(addressMode, [&](auto mode) {
    constexpr int m = decltype(mode)::value;
    if (line.size() < lineLength(m)) {
      throw lineError(fmt::format("addressing mode {} needs {} bytes, the line has {}", m,
                                  lineLength(m), line.size()));
    }
    return resolve<m>(s, line);
  });
}

void opNOP(state&, std::span<const std::uint8_t>, const opcode&) {}

const opcode& opcodeAt(std::uint8_t code) { return opcodeTable[code]; }

}  // namespace quarvel
