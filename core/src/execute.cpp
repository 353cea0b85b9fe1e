// executeLine, the table's read-only view, and operand resolution by a mode given at run time.
#include "quarvel/execute.hpp"

#include <fmt/format.h>

#include "opcode_table.hpp"

namespace quarvel {

namespace {

using namespace detail;

[[noreturn, gnu::cold]] void rejectEmptyLine() {
  throw lineError("the line is empty: it has no opcode byte");
}

}  // namespace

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

const opcode& opcodeAt(std::uint8_t code) { return opcodes[code]; }

void executeLine(state& s, std::span<const std::uint8_t> line) {
  if (line.empty()) [[unlikely]] {
    rejectEmptyLine();
  }
  const std::uint8_t code = line[0];
  // A tail call: the behaviour returns straight to the caller.
  dispatch[code](s, line, opcodes[code]);
}

}  // namespace quarvel
