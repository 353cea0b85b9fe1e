// The fetch-execute step and the interrupt sequences, on top of executeLine.
#include "quarvel/step.hpp"

#include <fmt/format.h>

#include <array>

#include "stack.hpp"

namespace quarvel {

namespace {

constexpr bool samePage(std::uint16_t a, std::uint16_t b) { return (a ^ b) < 0x100; }

// Whether an indexed read crosses a page: the high byte of base + index differs
// from that of the base (an access that wraps from 0xFFxx to 0x00xx counts).
bool crossesPage(const state& s, const opcode& op, const std::array<std::uint8_t, 3>& line) {
  const registers& r = s.registers;
  std::uint16_t base = 0;
  std::uint8_t index = 0;
  switch (op.addressMode) {
    case modeAbsoluteX:
      base = getWordInLine(line);
      index = r.getX();
      break;
    case modeAbsoluteY:
      base = getWordInLine(line);
      index = r.getY();
      break;
    case modeIndirectIndexedY:
      base = s.memory.getZeroPageWord(line[1]);
      index = r.getY();
      break;
    default:
      return false;
  }
  return !samePage(base, static_cast<std::uint16_t>(base + index));
}

// The IRQ and NMI sequences share everything but the vector.
int interrupt(state& s, std::uint16_t vector) {
  const std::uint8_t pushedP =
      static_cast<std::uint8_t>((s.registers.getP() & ~flagB) | detail::bit5);
  detail::enterInterrupt(s, s.registers.getPC(), pushedP, vector);
  return 7;
}

}  // namespace

int step(state& s) {
  registers& r = s.registers;
  const std::uint16_t pc = r.getPC();
  const opcode& op = opcodeAt(s.memory[pc]);
  if (op.bytes == 0) [[unlikely]] {
    throw lineError(fmt::format("opcode {:#04x} at {:#06x} has no instruction", s.memory[pc], pc));
  }
  const std::array<std::uint8_t, 3> line{s.memory[pc], s.memory[static_cast<std::uint16_t>(pc + 1)],
                                         s.memory[static_cast<std::uint16_t>(pc + 2)]};
  const auto next = static_cast<std::uint16_t>(pc + op.bytes);

  // What decides the extra cycles is read before the instruction changes it.
  int cycles = static_cast<int>(op.cycles);
  if (op.pageCrossingCycle && crossesPage(s, op, line)) ++cycles;
  const bool branchTaken = op.branchFlag != 0 && r.getFlag(op.branchFlag) == op.branchIfSet;

  r.setPC(next);
  executeLine(s, {line.data(), static_cast<std::size_t>(op.bytes)});
  if (branchTaken) cycles += samePage(r.getPC(), next) ? 1 : 2;
  return cycles;
}

int irq(state& s) {
  if (s.registers.getFlag(flagI)) return 0;
  return interrupt(s, vectorIRQ);
}

int nmi(state& s) { return interrupt(s, vectorNMI); }

int reset(state& s) {
  registers& r = s.registers;
  // The three pushes of the interrupt sequence happen as reads: SP moves, memory does not.
  r.setSP(static_cast<std::uint8_t>(r.getSP() - 3));
  r.setFlag(flagI);
  r.setPC(s.memory.getWord(vectorReset));
  return 7;
}

}  // namespace quarvel
