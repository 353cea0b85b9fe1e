// The fetch-execute step and the interrupt sequences, on top of the opcode table.
#include "quarvel/step.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "opcode_table.hpp"
#include "stack.hpp"

namespace quarvel {

namespace {

using detail::lineBytes;

constexpr bool samePage(std::uint16_t a, std::uint16_t b) { return (a ^ b) < 0x100; }

// Whether an indexed read crosses a page: the high byte of base + index differs
// from that of the base (an access that wraps from 0xFFxx to 0x00xx counts).
template <int Mode>
bool crossesPage(const state& s, lineBytes line) {
  const std::uint16_t base = detail::baseOf<Mode>(s, line);
  const std::uint8_t index = Mode == modeAbsoluteX ? s.registers.getX() : s.registers.getY();
  return !samePage(base, static_cast<std::uint16_t>(base + index));
}

// The step of one opcode, made at compile time from its slot: the line is read
// in place, PC advanced, the slot's behaviour run exactly as executeLine runs it
// (here inlined), and the cycles counted by the slot's rules.
template <std::uint8_t Code>
int stepOpcode(state& s, std::uint16_t pc) {
  static constexpr opcode op = detail::opcodes[Code];
  constexpr auto length = static_cast<std::size_t>(op.bytes);
  registers& r = s.registers;

  // The line is read in place; only one that runs past 0xFFFF is gathered from
  // both ends of memory.
  std::array<std::uint8_t, length> wrapped;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  lineBytes line = wrapped;
  if (length == 1 || pc <= 0x10000 - length) [[likely]] {
    line = lineBytes{&s.memory.cells[pc], length};
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      wrapped[i] = s.memory[static_cast<std::uint16_t>(pc + i)];
    }
  }
  const auto next = static_cast<std::uint16_t>(pc + length);

  // What decides the extra cycles is read before the instruction changes it.
  int cycles = static_cast<int>(op.cycles);
  if constexpr (op.pageCrossingCycle) cycles += crossesPage<op.addressMode>(s, line) ? 1 : 0;
  int taken = 0;
  if constexpr (op.branchFlag != 0) taken = r.getFlag(op.branchFlag) == op.branchIfSet ? 1 : 0;

  r.setPC(next);
  constexpr opFunc behaviour = op.action;
  behaviour(s, line, op);
  if constexpr (op.branchFlag != 0) {
    // Added without a jump: whether a program's branch is taken is hard to predict.
    cycles += taken * (samePage(r.getPC(), next) ? 1 : 2);
  }
  return cycles;
}

[[noreturn, gnu::cold]] int refuse(state& s, std::uint16_t pc) {
  throw lineError(fmt::format("opcode {:#04x} at {:#06x} has no instruction", s.memory[pc], pc));
}

using stepFunc = int (*)(state&, std::uint16_t pc);

template <std::size_t... Code>
constexpr std::array<stepFunc, 256> makeSteps(std::index_sequence<Code...>) {
  return {(detail::opcodes[Code].bytes != 0 ? &stepOpcode<static_cast<std::uint8_t>(Code)>
                                            : &refuse)...};
}

constexpr std::array<stepFunc, 256> steps = makeSteps(std::make_index_sequence<256>{});

// The IRQ and NMI sequences share everything but the vector.
int interrupt(state& s, std::uint16_t vector) {
  const auto pushedP = static_cast<std::uint8_t>((s.registers.getP() & ~flagB) | detail::bit5);
  detail::enterInterrupt(s, s.registers.getPC(), pushedP, vector);
  return 7;
}

}  // namespace

int step(state& s) {
  const std::uint16_t pc = s.registers.getPC();
  return steps[s.memory[pc]](s, pc);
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
