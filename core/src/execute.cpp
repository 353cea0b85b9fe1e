// Instruction lines: the sequences of the documented model run on a line's bytes,
// the tables behind executeLine, and operand resolution by a mode given at run time.
#include "quarvel/execute.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <utility>

#include "descriptors.hpp"
#include "quarvel/detail/dispatch.hpp"
#include "quarvel/models.hpp"

namespace quarvel {

namespace detail {

using lineBytes = std::span<const std::uint8_t>;

// The refusals, out of line so that a line's own path keeps only a compare and
// a jump.
[[noreturn, gnu::cold]] void rejectShortLine(const opcode& op, lineBytes line);
[[noreturn, gnu::cold]] void rejectUnfilled(state& s, lineBytes line);

namespace {

// The context of the sequences on a line. The instruction's bytes come from the
// line, memory is the state's, and the cycles that only show on a bus (the
// discarded accesses, the polls) are nothing. PC counts through the line as if it
// lay just before PC, which leaves PC as the address of the instruction after it:
// a branch adds to that, JSR pushes that minus one, and nothing else moves it.
struct lineContext {
  state& s;
  registers& r;
  lineBytes line;
  std::size_t next;
  std::uint16_t pc;

  std::uint8_t fetchOperand() {
    ++pc;
    return line[next++];
  }
  [[nodiscard]] std::uint8_t read(std::uint16_t a) const { return s.memory[a]; }
  void write(std::uint16_t a, std::uint8_t v) { s.memory[a] = v; }
  void dummyRead(std::uint16_t) {}
  void dummyReadPC() {}
  void dummyWrite(std::uint16_t, std::uint8_t) {}
  void willRead(std::uint16_t) {}
  static constexpr bool abandoned() { return false; }
  void branchTaken(std::uint16_t) {}
  void poll() {}
  std::uint16_t interruptVector(std::uint16_t vector) { return vector; }
  void halt(runState) {}
  void refuse() {}
};

lineContext onLine(state& s, lineBytes line, std::size_t length) {
  return {s, s.registers, line, 1, static_cast<std::uint16_t>(s.registers.getPC() - length + 1)};
}

// What executeLine runs for a documented opcode. The descriptor is a constant
// here, so the caller passes none.
template <std::uint8_t Code>
[[gnu::noinline]] void lineEntry(state& s, lineBytes line) {
  constexpr row r = nmos6502Documented::rows[Code];
  constexpr auto length = static_cast<std::size_t>(r.bytes);
  if constexpr (length > 1) {
    if (line.size() < length) [[unlikely]]
      rejectShortLine(opcodeTable[Code], line);
  }
  lineContext c = onLine(s, line, length);
  execute<nmos6502Documented, Code>(c);
  if constexpr (setsPC(r.op.sequence)) s.registers.setPC(c.pc);
}

// The same as the slot's behaviour, for callers of opcode::action.
template <std::uint8_t Code>
void lineSlot(state& s, lineBytes line, const opcode&) {
  lineEntry<Code>(s, line);
}

template <std::size_t Code>
constexpr opFunc lineActionOf() {
  if constexpr (nmos6502Documented::rows[Code].op.sequence != seqNone) {
    return &lineSlot<static_cast<std::uint8_t>(Code)>;
  } else {
    return nullptr;
  }
}

template <std::size_t... Code>
constexpr std::array<opcode, 256> lineTable(std::index_sequence<Code...>) {
  return {describe(nmos6502Documented::rows[Code], lineActionOf<Code>())...};
}

constexpr std::array<opcode, 256> lineOpcodes = lineTable(std::make_index_sequence<256>{});

}  // namespace

// What the dispatch array holds in the unfilled slots.
void rejectUnfilled(state&, lineBytes line) {
  throw lineError(fmt::format("opcode {:#04x} has no instruction", line[0]));
}

void rejectShortLine(const opcode& op, lineBytes line) {
  throw lineError(
      fmt::format("{} needs {} bytes, the line has {}", op.name, op.bytes, line.size()));
}

void rejectEmptyLine() { throw lineError("the line is empty: it has no opcode byte"); }

namespace {

template <std::size_t Code>
constexpr lineFunc lineEntryOf() {
  if constexpr (nmos6502Documented::rows[Code].op.sequence != seqNone) {
    return &lineEntry<static_cast<std::uint8_t>(Code)>;
  } else {
    return &rejectUnfilled;
  }
}

template <std::size_t... Code>
constexpr std::array<lineFunc, 256> lineEntries(std::index_sequence<Code...>) {
  return {lineEntryOf<Code>()...};
}

}  // namespace

// The descriptors with their line behaviours, and what executeLine calls, kept
// apart so that dispatch reads one dense array: every filled slot's entry, and a
// refusal in the others. Both are constant-initialised.
constinit const std::array<opcode, 256> opcodeTable = lineOpcodes;
constinit const std::array<lineFunc, 256> dispatchTable =
    lineEntries(std::make_index_sequence<256>{});

}  // namespace detail

namespace {

template <typename F>
decltype(auto) withOperandMode(int mode, F&& f) {
  using detail::intConstant;
  switch (mode) {
    case modeImmediate:
      return f(intConstant<modeImmediate>{});
    case modeZeroPage:
      return f(intConstant<modeZeroPage>{});
    case modeAbsolute:
      return f(intConstant<modeAbsolute>{});
    case modeZeroPageX:
      return f(intConstant<modeZeroPageX>{});
    case modeAbsoluteX:
      return f(intConstant<modeAbsoluteX>{});
    case modeAbsoluteY:
      return f(intConstant<modeAbsoluteY>{});
    case modeZeroPageY:
      return f(intConstant<modeZeroPageY>{});
    case modeIndexedIndirectX:
      return f(intConstant<modeIndexedIndirectX>{});
    case modeIndirectIndexedY:
      return f(intConstant<modeIndirectIndexedY>{});
    case modeAccumulator:
      return f(intConstant<modeAccumulator>{});
    case modeRegisterX:
      return f(intConstant<modeRegisterX>{});
    case modeRegisterY:
      return f(intConstant<modeRegisterY>{});
    case modeZeroPageIndirect:
      return f(intConstant<modeZeroPageIndirect>{});
    case modeImplied:
    case modeRelative:
    case modeIndirect:
    case modeAbsoluteIndexedIndirect:
    case modeZeroPageRelative:
    case modeNone:
      throw std::invalid_argument(fmt::format("addressing mode {} has no operand", mode));
    default:
      throw std::invalid_argument(fmt::format("addressing mode {} does not exist", mode));
  }
}

}  // namespace

operand resolveWithAddressMode(state& s, std::span<const std::uint8_t> line, int addressMode) {
  return withOperandMode(addressMode, [&](auto mode) -> operand {
    constexpr int m = decltype(mode)::value;
    constexpr std::size_t length = detail::lineLength(m);
    if (line.size() < length) {
      throw lineError(fmt::format("addressing mode {} needs {} bytes, the line has {}", m, length,
                                  line.size()));
    }
    if constexpr (m == modeImmediate) {
      return {line[1], {false, s, 0, regNone}};
    } else if constexpr (m == modeAccumulator || m == modeRegisterX || m == modeRegisterY) {
      constexpr int reg = m == modeAccumulator ? regA : m == modeRegisterX ? regX : regY;
      return {s.registers.getRegister(reg), {false, s, 0, reg}};
    } else {
      // The addressing cycles on the line; the registers are only read.
      detail::lineContext c = detail::onLine(s, line, length);
      const std::uint16_t address = detail::effectiveAddress<m, false, false>(c);
      return {s.memory[address], {true, s, address, regNone}};
    }
  });
}

void opNOP(state&, std::span<const std::uint8_t>, const opcode&) {}

const opcode& opcodeAt(std::uint8_t code) { return detail::opcodeTable[code]; }

}  // namespace quarvel
