// Benchmarks of the core: the cost of one line per family, of mixed streams
// against the bare cost of dispatching them and against a reference switch
// interpreter written here, of step on a real program against the same floor,
// and of one whole self-check run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel.h"
#include "quarvel/execute.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

extern char** environ;

namespace {

using quarvel::state;

std::unique_ptr<state> randomState(std::uint32_t seed) {
  auto s = std::make_unique<state>();
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < s->memory.cells.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(rng());
    std::memcpy(&s->memory.cells[i], &word, 4);
  }
  return s;
}

// One line per iteration, executed on a state with random memory.
void oneLine(benchmark::State& bench, std::vector<std::uint8_t> line, std::uint8_t p) {
  const auto s = randomState(1);
  s->registers.setP(p);
  s->registers.setY(0x10);
  for (auto _ : bench) {
    quarvel::executeLine(*s, line);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}

using quarvel::flagZ;
BENCHMARK_CAPTURE(oneLine, LDA_immediate, {0xA9, 0x42}, 0);
BENCHMARK_CAPTURE(oneLine, LDA_indirect_indexed_Y, {0xB1, 0x86}, 0);
BENCHMARK_CAPTURE(oneLine, STA_absolute_X, {0x9D, 0x08, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, INC_zero_page, {0xE6, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, ROL_accumulator, {0x2A}, 0);
BENCHMARK_CAPTURE(oneLine, BIT_absolute, {0x2C, 0x00, 0x20}, 0);
BENCHMARK_CAPTURE(oneLine, BEQ_taken, {0xF0, 0x02}, flagZ);
BENCHMARK_CAPTURE(oneLine, BEQ_not_taken, {0xF0, 0x02}, 0);
BENCHMARK_CAPTURE(oneLine, TAX, {0xAA}, 0);
BENCHMARK_CAPTURE(oneLine, CLC, {0x18}, 0);
BENCHMARK_CAPTURE(oneLine, NOP, {0xEA}, 0);

BENCHMARK_CAPTURE(oneLine, ADC_immediate, {0x69, 0x42}, 0);
BENCHMARK_CAPTURE(oneLine, SBC_decimal, {0xE9, 0x19}, quarvel::flagD);
BENCHMARK_CAPTURE(oneLine, CMP_absolute_Y, {0xD9, 0x00, 0x20}, 0);
BENCHMARK_CAPTURE(oneLine, JMP_indirect, {0x6C, 0xFF, 0x10}, 0);
BENCHMARK_CAPTURE(oneLine, JSR, {0x20, 0x00, 0xC0}, 0);
BENCHMARK_CAPTURE(oneLine, PHA, {0x48}, 0);

// Streams of valid lines with random operands, from a fixed seed: over the 87
// opcodes of loads, stores, transfers, shifts, flags, branches, BIT and NOP, and
// over all 151 documented opcodes.
struct encodedLine {
  std::array<std::uint8_t, 3> bytes;
  std::size_t length;
};

constexpr std::size_t streamLength = 1 << 14;

bool inFirst87(std::string_view name) {
  for (const std::string_view later :
       {"ADC", "SBC", "AND", "ORA", "EOR", "CMP", "CPX", "CPY", "JMP", "JSR", "RTS", "BRK", "RTI",
        "PHA", "PHP", "PLA", "PLP"}) {
    if (name == later) return false;
  }
  return true;
}

std::vector<encodedLine> makeStream(bool all) {
  std::vector<std::uint8_t> filled;
  for (int code = 0; code < 256; ++code) {
    const quarvel::opcode& op = quarvel::opcodeAt(static_cast<std::uint8_t>(code));
    if (op.bytes > 0 && (all || inFirst87(op.name)))
      filled.push_back(static_cast<std::uint8_t>(code));
  }
  std::mt19937 rng(6502);
  std::uniform_int_distribution<std::size_t> pick(0, filled.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<encodedLine> lines(streamLength);
  for (encodedLine& l : lines) {
    l.bytes = {filled[pick(rng)], static_cast<std::uint8_t>(byte(rng)),
               static_cast<std::uint8_t>(byte(rng))};
    l.length = static_cast<std::size_t>(quarvel::opcodeAt(l.bytes[0]).bytes);
  }
  return lines;
}

const std::vector<encodedLine>& mixedStream(int opcodes) {
  static const std::vector<encodedLine> first87 = makeStream(false);
  static const std::vector<encodedLine> all151 = makeStream(true);
  return opcodes == 87 ? first87 : all151;
}

void mixedStreamOfLines(benchmark::State& bench, int opcodes) {
  const auto& stream = mixedStream(opcodes);
  const auto s = randomState(2);
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    quarvel::executeLine(*s, {l.bytes.data(), l.length});
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK_CAPTURE(mixedStreamOfLines, 87, 87);
BENCHMARK_CAPTURE(mixedStreamOfLines, 151, 151);

// The floor: the same stream dispatched through 256 distinct functions that do
// nothing, with the behaviours' signature. What the core adds to this is its own work.
template <int N>
[[gnu::noinline]] void doNothing(state&, std::span<const std::uint8_t>, const quarvel::opcode&) {
  // Distinct bodies keep the compiler from folding the 256 into one function,
  // which would let the branch predictor see a single target.
  asm volatile("# %0" ::"i"(N));
}

template <std::size_t... N>
std::array<quarvel::opFunc, 256> emptyTable(std::index_sequence<N...>) {
  return {&doNothing<static_cast<int>(N)>...};
}

void dispatchFloor(benchmark::State& bench, int opcodes) {
  const auto& stream = mixedStream(opcodes);
  const auto s = randomState(2);
  static std::array<quarvel::opFunc, 256> table = emptyTable(std::make_index_sequence<256>{});
  benchmark::DoNotOptimize(table.data());
  const quarvel::opcode descriptor;
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    const std::span<const std::uint8_t> line{l.bytes.data(), l.length};
    table[line[0]](*s, line, descriptor);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK_CAPTURE(dispatchFloor, 87, 87);
BENCHMARK_CAPTURE(dispatchFloor, 151, 151);

// A reference for the line rows, not part of the core and used by nothing else:
// a plain switch interpreter of the 151 documented instructions, written as a
// hand-written emulator is, a case per opcode with its mode spelled out, on the
// same state and under executeLine's contract (the line's length checked before
// anything changes, an opcode with no instruction refused, PC the address after
// the line). It measures what the core's one definition of each instruction
// costs against the obvious way of writing them; the benchmark first checks
// that both leave the same state after the whole stream.
namespace reference {

using quarvel::registers;

// Each opcode's length, 0 for none.
const std::array<std::uint8_t, 256> lengths = [] {
  std::array<std::uint8_t, 256> t{};
  for (int code = 0; code < 256; ++code) {
    t[static_cast<std::size_t>(code)] =
        static_cast<std::uint8_t>(quarvel::opcodeAt(static_cast<std::uint8_t>(code)).bytes);
  }
  return t;
}();

// Any integer, cut to a byte or a word.
template <typename T>
std::uint8_t u8(T v) {
  return static_cast<std::uint8_t>(v);
}
template <typename T>
std::uint16_t u16(T v) {
  return static_cast<std::uint16_t>(v);
}

template <typename T>
void setNZC(registers& r, T result) {
  const auto v9 = static_cast<unsigned>(result);
  r.setP(u8((r.getP() & ~(quarvel::flagN | quarvel::flagZ | quarvel::flagC)) | (v9 & 0x80U) |
            (u8(v9) == 0 ? quarvel::flagZ : 0) | (v9 >> 8 & 1U)));
}

void adc(registers& r, std::uint8_t m) {
  const unsigned a = r.getA();
  const unsigned c = r.getFlagBit(quarvel::flagC);
  const unsigned binary = a + m + c;
  if (r.getFlag(quarvel::flagD)) {
    unsigned low = (a & 0x0FU) + (m & 0x0FU) + c;
    if (low >= 0x0A) low = ((low + 0x06U) & 0x0FU) + 0x10U;
    unsigned sum = (a & 0xF0U) + (m & 0xF0U) + low;
    r.updateFlag(quarvel::flagN, (sum & 0x80U) != 0);
    r.updateFlag(quarvel::flagV, (~(a ^ m) & (a ^ sum) & 0x80U) != 0);
    r.updateFlag(quarvel::flagZ, u8(binary) == 0);
    if (sum >= 0xA0) sum += 0x60;
    r.updateFlag(quarvel::flagC, sum >= 0x100);
    r.setA(u8(sum));
    return;
  }
  r.updateFlag(quarvel::flagV, (~(a ^ m) & (a ^ binary) & 0x80U) != 0);
  setNZC(r, binary);
  r.setA(u8(binary));
}

void sbc(registers& r, std::uint8_t m) {
  if (r.getFlag(quarvel::flagD)) {
    const int a = r.getA();
    const int c = r.getFlagBit(quarvel::flagC);
    int low = (a & 0x0F) - (m & 0x0F) + c - 1;
    if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
    int difference = (a & 0xF0) - (m & 0xF0) + low;
    if (difference < 0) difference -= 0x60;
    const unsigned binary = static_cast<unsigned>(a) + u8(~m) + static_cast<unsigned>(c);
    r.updateFlag(quarvel::flagV, (~(static_cast<unsigned>(a) ^ u8(~m)) &
                                  (static_cast<unsigned>(a) ^ binary) & 0x80U) != 0);
    setNZC(r, binary);
    r.setA(u8(static_cast<unsigned>(difference)));
    return;
  }
  const unsigned a = r.getA();
  const unsigned binary = a + u8(~m) + r.getFlagBit(quarvel::flagC);
  r.updateFlag(quarvel::flagV, (~(a ^ u8(~m)) & (a ^ binary) & 0x80U) != 0);
  setNZC(r, binary);
  r.setA(u8(binary));
}

void compare(registers& r, std::uint8_t reg, std::uint8_t m) { setNZC(r, reg + u8(~m) + 1U); }

void push(quarvel::state& s, std::uint8_t v) {
  s.memory[u16(0x100U | s.registers.getSP())] = v;
  s.registers.setSP(u8(s.registers.getSP() - 1U));
}

std::uint8_t pull(quarvel::state& s) {
  s.registers.setSP(u8(s.registers.getSP() + 1U));
  return s.memory[u16(0x100U | s.registers.getSP())];
}

[[gnu::noinline]] void executeBySwitch(state& s, std::span<const std::uint8_t> line) {
  if (line.empty() || line.size() < lengths[line[0]]) {
    throw quarvel::lineError("the line cannot be executed");
  }
  registers& r = s.registers;
  quarvel::memory& m = s.memory;
  const auto b1 = [&] { return line[1]; };
  const auto zp = [&] { return u16(line[1]); };
  const auto zpx = [&] { return u16(u8(line[1] + r.getX())); };
  const auto zpy = [&] { return u16(u8(line[1] + r.getY())); };
  const auto ab = [&] { return u16(line[1] | line[2] << 8); };
  const auto abx = [&] { return u16(ab() + r.getX()); };
  const auto aby = [&] { return u16(ab() + r.getY()); };
  const auto inx = [&] { return m.getZeroPageWord(u8(line[1] + r.getX())); };
  const auto iny = [&] { return u16(m.getZeroPageWord(line[1]) + r.getY()); };
  const auto lda = [&](std::uint8_t v) { r.setA(v), r.updateFlagZN(v); };
  const auto ldx = [&](std::uint8_t v) { r.setX(v), r.updateFlagZN(v); };
  const auto ldy = [&](std::uint8_t v) { r.setY(v), r.updateFlagZN(v); };
  const auto ora = [&](std::uint8_t v) { lda(u8(r.getA() | v)); };
  const auto andA = [&](std::uint8_t v) { lda(u8(r.getA() & v)); };
  const auto eor = [&](std::uint8_t v) { lda(u8(r.getA() ^ v)); };
  const auto asl = [&](std::uint8_t v) { return setNZC(r, v << 1U), u8(v << 1U); };
  const auto lsr = [&](std::uint8_t v) {
    const auto out = u8(v >> 1U);
    r.updateFlag(quarvel::flagC, (v & 1U) != 0);
    r.updateFlagZN(out);
    return out;
  };
  const auto rol = [&](std::uint8_t v) {
    const unsigned out = static_cast<unsigned>(v << 1U) | r.getFlagBit(quarvel::flagC);
    setNZC(r, out);
    return u8(out);
  };
  const auto ror = [&](std::uint8_t v) {
    const auto out = u8((v >> 1U) | (r.getFlagBit(quarvel::flagC) << 7U));
    r.updateFlag(quarvel::flagC, (v & 1U) != 0);
    r.updateFlagZN(out);
    return out;
  };
  const auto inc = [&](std::uint8_t v) { return r.updateFlagZN(u8(v + 1U)), u8(v + 1U); };
  const auto dec = [&](std::uint8_t v) { return r.updateFlagZN(u8(v - 1U)), u8(v - 1U); };
  const auto bit = [&](std::uint8_t v) {
    r.setP(u8((r.getP() & 0x3DU) | (v & 0xC0U) | ((v & r.getA()) == 0 ? quarvel::flagZ : 0)));
  };
  const auto branch = [&](bool taken) {
    if (taken) r.setPC(u16(r.getPC() + static_cast<std::int8_t>(line[1])));
  };
  const auto modify = [&](std::uint16_t a, auto op) { m[a] = op(m[a]); };
  // clang-format off
  switch (line[0]) {
    // Loads and stores
    case 0xA9: lda(b1()); break;       case 0xA5: lda(m[zp()]); break;
    case 0xB5: lda(m[zpx()]); break;   case 0xAD: lda(m[ab()]); break;
    case 0xBD: lda(m[abx()]); break;   case 0xB9: lda(m[aby()]); break;
    case 0xA1: lda(m[inx()]); break;   case 0xB1: lda(m[iny()]); break;
    case 0xA2: ldx(b1()); break;       case 0xA6: ldx(m[zp()]); break;
    case 0xB6: ldx(m[zpy()]); break;   case 0xAE: ldx(m[ab()]); break;
    case 0xBE: ldx(m[aby()]); break;
    case 0xA0: ldy(b1()); break;       case 0xA4: ldy(m[zp()]); break;
    case 0xB4: ldy(m[zpx()]); break;   case 0xAC: ldy(m[ab()]); break;
    case 0xBC: ldy(m[abx()]); break;
    case 0x85: m[zp()] = r.getA(); break;   case 0x95: m[zpx()] = r.getA(); break;
    case 0x8D: m[ab()] = r.getA(); break;   case 0x9D: m[abx()] = r.getA(); break;
    case 0x99: m[aby()] = r.getA(); break;  case 0x81: m[inx()] = r.getA(); break;
    case 0x91: m[iny()] = r.getA(); break;
    case 0x86: m[zp()] = r.getX(); break;   case 0x96: m[zpy()] = r.getX(); break;
    case 0x8E: m[ab()] = r.getX(); break;
    case 0x84: m[zp()] = r.getY(); break;   case 0x94: m[zpx()] = r.getY(); break;
    case 0x8C: m[ab()] = r.getY(); break;
    // Transfers
    case 0xAA: ldx(r.getA()); break;   case 0xA8: ldy(r.getA()); break;
    case 0x8A: lda(r.getX()); break;   case 0x98: lda(r.getY()); break;
    case 0xBA: ldx(r.getSP()); break;  case 0x9A: r.setSP(r.getX()); break;
    // Increments, decrements, shifts and rotates
    case 0xE6: modify(zp(), inc); break;   case 0xF6: modify(zpx(), inc); break;
    case 0xEE: modify(ab(), inc); break;   case 0xFE: modify(abx(), inc); break;
    case 0xC6: modify(zp(), dec); break;   case 0xD6: modify(zpx(), dec); break;
    case 0xCE: modify(ab(), dec); break;   case 0xDE: modify(abx(), dec); break;
    case 0xE8: r.setX(inc(r.getX())); break;  case 0xC8: r.setY(inc(r.getY())); break;
    case 0xCA: r.setX(dec(r.getX())); break;  case 0x88: r.setY(dec(r.getY())); break;
    case 0x0A: r.setA(asl(r.getA())); break;  case 0x06: modify(zp(), asl); break;
    case 0x16: modify(zpx(), asl); break;     case 0x0E: modify(ab(), asl); break;
    case 0x1E: modify(abx(), asl); break;
    case 0x4A: r.setA(lsr(r.getA())); break;  case 0x46: modify(zp(), lsr); break;
    case 0x56: modify(zpx(), lsr); break;     case 0x4E: modify(ab(), lsr); break;
    case 0x5E: modify(abx(), lsr); break;
    case 0x2A: r.setA(rol(r.getA())); break;  case 0x26: modify(zp(), rol); break;
    case 0x36: modify(zpx(), rol); break;     case 0x2E: modify(ab(), rol); break;
    case 0x3E: modify(abx(), rol); break;
    case 0x6A: r.setA(ror(r.getA())); break;  case 0x66: modify(zp(), ror); break;
    case 0x76: modify(zpx(), ror); break;     case 0x6E: modify(ab(), ror); break;
    case 0x7E: modify(abx(), ror); break;
    // Flags, branches, BIT and NOP
    case 0x18: r.clearFlag(quarvel::flagC); break;  case 0x38: r.setFlag(quarvel::flagC); break;
    case 0x58: r.clearFlag(quarvel::flagI); break;  case 0x78: r.setFlag(quarvel::flagI); break;
    case 0xD8: r.clearFlag(quarvel::flagD); break;  case 0xF8: r.setFlag(quarvel::flagD); break;
    case 0xB8: r.clearFlag(quarvel::flagV); break;
    case 0x10: branch(!r.getFlag(quarvel::flagN)); break;
    case 0x30: branch(r.getFlag(quarvel::flagN)); break;
    case 0x50: branch(!r.getFlag(quarvel::flagV)); break;
    case 0x70: branch(r.getFlag(quarvel::flagV)); break;
    case 0x90: branch(!r.getFlag(quarvel::flagC)); break;
    case 0xB0: branch(r.getFlag(quarvel::flagC)); break;
    case 0xD0: branch(!r.getFlag(quarvel::flagZ)); break;
    case 0xF0: branch(r.getFlag(quarvel::flagZ)); break;
    case 0x24: bit(m[zp()]); break;  case 0x2C: bit(m[ab()]); break;
    case 0xEA: break;
    // Arithmetic, logic and compares
    case 0x69: adc(r, b1()); break;       case 0x65: adc(r, m[zp()]); break;
    case 0x75: adc(r, m[zpx()]); break;   case 0x6D: adc(r, m[ab()]); break;
    case 0x7D: adc(r, m[abx()]); break;   case 0x79: adc(r, m[aby()]); break;
    case 0x61: adc(r, m[inx()]); break;   case 0x71: adc(r, m[iny()]); break;
    case 0xE9: sbc(r, b1()); break;       case 0xE5: sbc(r, m[zp()]); break;
    case 0xF5: sbc(r, m[zpx()]); break;   case 0xED: sbc(r, m[ab()]); break;
    case 0xFD: sbc(r, m[abx()]); break;   case 0xF9: sbc(r, m[aby()]); break;
    case 0xE1: sbc(r, m[inx()]); break;   case 0xF1: sbc(r, m[iny()]); break;
    case 0x29: andA(b1()); break;         case 0x25: andA(m[zp()]); break;
    case 0x35: andA(m[zpx()]); break;     case 0x2D: andA(m[ab()]); break;
    case 0x3D: andA(m[abx()]); break;     case 0x39: andA(m[aby()]); break;
    case 0x21: andA(m[inx()]); break;     case 0x31: andA(m[iny()]); break;
    case 0x09: ora(b1()); break;          case 0x05: ora(m[zp()]); break;
    case 0x15: ora(m[zpx()]); break;      case 0x0D: ora(m[ab()]); break;
    case 0x1D: ora(m[abx()]); break;      case 0x19: ora(m[aby()]); break;
    case 0x01: ora(m[inx()]); break;      case 0x11: ora(m[iny()]); break;
    case 0x49: eor(b1()); break;          case 0x45: eor(m[zp()]); break;
    case 0x55: eor(m[zpx()]); break;      case 0x4D: eor(m[ab()]); break;
    case 0x5D: eor(m[abx()]); break;      case 0x59: eor(m[aby()]); break;
    case 0x41: eor(m[inx()]); break;      case 0x51: eor(m[iny()]); break;
    case 0xC9: compare(r, r.getA(), b1()); break;
    case 0xC5: compare(r, r.getA(), m[zp()]); break;
    case 0xD5: compare(r, r.getA(), m[zpx()]); break;
    case 0xCD: compare(r, r.getA(), m[ab()]); break;
    case 0xDD: compare(r, r.getA(), m[abx()]); break;
    case 0xD9: compare(r, r.getA(), m[aby()]); break;
    case 0xC1: compare(r, r.getA(), m[inx()]); break;
    case 0xD1: compare(r, r.getA(), m[iny()]); break;
    case 0xE0: compare(r, r.getX(), b1()); break;
    case 0xE4: compare(r, r.getX(), m[zp()]); break;
    case 0xEC: compare(r, r.getX(), m[ab()]); break;
    case 0xC0: compare(r, r.getY(), b1()); break;
    case 0xC4: compare(r, r.getY(), m[zp()]); break;
    case 0xCC: compare(r, r.getY(), m[ab()]); break;
    // Jumps, subroutines, the stack and interrupts
    case 0x4C: r.setPC(ab()); break;
    case 0x6C: r.setPC(u16(m[ab()] | m[u16((ab() & 0xFF00U) | u8(ab() + 1U))] << 8)); break;
    case 0x20: {
      const auto back = u16(r.getPC() - 1U);
      push(s, u8(back >> 8U));
      push(s, u8(back));
      r.setPC(ab());
      break;
    }
    case 0x60: {
      const std::uint8_t low = pull(s);
      r.setPC(u16(static_cast<unsigned>(low | pull(s) << 8U) + 1U));
      break;
    }
    case 0x00: {
      const auto back = u16(r.getPC() + 1U);
      push(s, u8(back >> 8U));
      push(s, u8(back));
      push(s, u8(r.getP() | 0x30U));
      r.setFlag(quarvel::flagI);
      r.setPC(m.getWord(quarvel::vectorIRQ));
      break;
    }
    case 0x40: {
      r.setP(u8((pull(s) & ~0x10U) | 0x20U));
      const std::uint8_t low = pull(s);
      r.setPC(u16(low | pull(s) << 8U));
      break;
    }
    case 0x48: push(s, r.getA()); break;
    case 0x08: push(s, u8(r.getP() | 0x30U)); break;
    case 0x68: lda(pull(s)); break;
    case 0x28: r.setP(u8((pull(s) & ~0x10U) | 0x20U)); break;
    default: throw quarvel::lineError("the opcode has no instruction");
  }
  // clang-format on
}

}  // namespace reference

// The mixed streams through the reference switch interpreter above.
void switchInterpreter(benchmark::State& bench, int opcodes) {
  const auto& stream = mixedStream(opcodes);
  {
    const auto core = randomState(2);
    const auto byReference = randomState(2);
    for (const encodedLine& l : stream) {
      quarvel::executeLine(*core, {l.bytes.data(), l.length});
      reference::executeBySwitch(*byReference, {l.bytes.data(), l.length});
    }
    if (core->registers != byReference->registers ||
        core->memory.cells != byReference->memory.cells) {
      bench.SkipWithError("the reference and the core end the stream in different states");
      return;
    }
  }
  const auto s = randomState(2);
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = stream[i++ % streamLength];
    reference::executeBySwitch(*s, {l.bytes.data(), l.length});
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK_CAPTURE(switchInterpreter, 87, 87);
BENCHMARK_CAPTURE(switchInterpreter, 151, 151);

#if defined(QUARVEL_SIEVE_IMAGE) && defined(QUARVEL_FUNCTIONAL_IMAGE)
// Real programs of tests/programs: the sieve of primes, a loop over a small
// part of the instruction set, and the functional test, which uses all of it.
// Their pass count at $0000 is set to 65536 passes, so that they run far longer
// than any measurement; at the success trap they start again.
constexpr std::uint16_t successTrap = 0xF000;

// An image as assembled, at reset: its own pass count.
std::unique_ptr<state> imageAtReset(const char* image) {
  auto s = std::make_unique<state>();
  std::ifstream in(image, std::ios::binary);
  in.read(reinterpret_cast<char*>(s->memory.cells.data()), 0x10000);
  quarvel::reset(*s);
  return s;
}

std::unique_ptr<state> programAtReset(const char* image) {
  auto s = imageAtReset(image);
  s->memory[0x0000] = 0;
  s->memory[0x0001] = 0;
  return s;
}

// step on a state: one call an instruction.
void stepProgram(benchmark::State& bench, const char* image) {
  const auto start = programAtReset(image);
  if (start->registers.getPC() == 0) {
    bench.SkipWithError("the image did not load");
    return;
  }
  const auto s = std::make_unique<state>(*start);
  std::uint64_t cycles = 0;
  for (auto _ : bench) {
    cycles += static_cast<std::uint64_t>(quarvel::step(*s));
    if (s->registers.getPC() == successTrap) [[unlikely]]
      *s = *start;
  }
  bench.SetItemsProcessed(bench.iterations());
  benchmark::DoNotOptimize(cycles);
}

// The instructions of one pass, recorded as step runs them.
std::vector<encodedLine> onePass(const char* image) {
  const auto s = programAtReset(image);
  s->memory[0x0000] = 1;  // one pass, then the success trap
  std::vector<encodedLine> lines;
  while (s->registers.getPC() != successTrap && lines.size() < (1U << 22)) {
    const std::uint16_t pc = s->registers.getPC();
    encodedLine& l = lines.emplace_back();
    l.length = static_cast<std::size_t>(quarvel::opcodeAt(s->memory[pc]).bytes);
    for (std::size_t i = 0; i < l.bytes.size(); ++i) {
      l.bytes[i] = s->memory[static_cast<std::uint16_t>(pc + i)];
    }
    quarvel::step(*s);
  }
  return lines;
}

// step's floor: the lines of one pass dispatched through the empty table.
void stepProgramFloor(benchmark::State& bench, const char* image) {
  const std::vector<encodedLine> lines = onePass(image);
  const auto s = programAtReset(image);
  static std::array<quarvel::opFunc, 256> table = emptyTable(std::make_index_sequence<256>{});
  benchmark::DoNotOptimize(table.data());
  const quarvel::opcode descriptor;
  std::size_t i = 0;
  for (auto _ : bench) {
    const encodedLine& l = lines[i];
    i = i + 1 == lines.size() ? 0 : i + 1;
    const std::span<const std::uint8_t> line{l.bytes.data(), l.length};
    table[line[0]](*s, line, descriptor);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations());
}

// run: one call per iteration, a budget of a few thousand cycles as an emulator
// gives per scan line, on flat memory and on a mapped bus.
constexpr std::int64_t runBudget = 4096;

struct programMachine {
  std::unique_ptr<quarvel::memory> ram = std::make_unique<quarvel::memory>();
  quarvel::cpu cpu;
  quarvel::cpu start;

  explicit programMachine(const char* image) {
    ram->cells = programAtReset(image)->memory.cells;
    quarvel::reset(start, *ram);
    cpu = start;
  }
};

// The emulator's run counts cycles, not instructions: the instructions of a
// budget come from a tool's run of the same program, which counts them.
template <class Model, typename Bus>
double instructionsPerCycle(const quarvel::cpu& start, Bus& bus) {
  quarvel::cpu c = start;
  const quarvel::runResult r = quarvel::run<Model>(c, bus, quarvel::runLimits{.cycles = 1 << 22});
  return static_cast<double>(r.instructions) / static_cast<double>(r.cycles);
}

template <class Model = quarvel::nmos6502Documented, typename Bus>
void runOn(benchmark::State& bench, programMachine& m, Bus& bus) {
  if (m.cpu.registers.getPC() == 0) {
    bench.SkipWithError("the image did not load");
    return;
  }
  const double rate = instructionsPerCycle<Model>(m.start, bus);
  std::uint64_t before = m.cpu.cycles;
  std::uint64_t ran = 0;
  for (auto _ : bench) {
    quarvel::run<Model>(m.cpu, bus, runBudget);
    if (m.cpu.registers.getPC() == successTrap) [[unlikely]] {
      // The passes start again, and the cpu's count of cycles with them.
      ran += m.cpu.cycles - before;
      m.cpu = m.start;
      before = m.cpu.cycles;
    }
  }
  ran += m.cpu.cycles - before;
  bench.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(ran) * rate));
}

void runProgram(benchmark::State& bench, const char* image) {
  programMachine m(image);
  runOn(bench, m, *m.ram);
}

// The same on the other models: what a model's table costs over the documented one's.
template <class Model>
void runProgramOn(benchmark::State& bench, const char* image) {
  programMachine m(image);
  runOn<Model>(bench, m, *m.ram);
}
void runProgramNmos6502(benchmark::State& bench, const char* image) {
  runProgramOn<quarvel::nmos6502>(bench, image);
}
void runProgramWdc65c02(benchmark::State& bench, const char* image) {
  runProgramOn<quarvel::wdc65c02>(bench, image);
}

void runProgramMapped(benchmark::State& bench, const char* image) {
  programMachine m(image);
  quarvel::mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, m.ram->cells);
  bus.mapDevice(0xD000, 0xD0FF, {});  // compiled in, never touched
  runOn(bench, m, bus);
}

// The same program through the C interface, on a machine of flat RAM, with the
// budget of runProgramMapped: what an emulator written in C pays over C++.
void runProgramThroughC(benchmark::State& bench, const char* image) {
  programMachine m(image);
  quarvel_machine* machine = nullptr;
  if (m.cpu.registers.getPC() == 0 ||
      quarvel_create("nmos6502-documented", m.ram->cells.data(), &machine) != QUARVEL_OK) {
    bench.SkipWithError("the image did not load");
    return;
  }
  const quarvel::registers& r = m.start.registers;
  const quarvel_registers start{r.getA(), r.getX(), r.getY(), r.getP(), r.getSP(), r.getPC()};
  quarvel_set_registers(machine, &start);
  const double rate = instructionsPerCycle<quarvel::nmos6502Documented>(m.start, *m.ram);
  std::uint64_t ran = 0;
  quarvel_registers now{};
  for (auto _ : bench) {
    std::int64_t cycles = 0;
    quarvel_run(machine, runBudget, &cycles);
    ran += static_cast<std::uint64_t>(cycles);
    quarvel_get_registers(machine, &now);
    if (now.pc == successTrap) [[unlikely]]
      quarvel_set_registers(machine, &start);
  }
  quarvel_destroy(machine);
  bench.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(ran) * rate));
}

// The floor of a switch interpreter on the same instructions: the opcodes of one
// pass through a 256-case switch of empty cases.
void runProgramFloor(benchmark::State& bench, const char* image) {
  std::vector<std::uint8_t> opcodes;
  for (const encodedLine& l : onePass(image)) opcodes.push_back(l.bytes[0]);
  std::size_t i = 0;
  std::uint64_t executed = 0;
  for (auto _ : bench) {
    for (int n = 0; n < 1000; ++n) {
      switch (opcodes[i]) {
// clang-format lays these out anew on every run, so it leaves them alone.
// clang-format off
#define QUARVEL_EMPTY_CASE(k) \
  case k: \
    asm volatile("# %0" ::"i"(k)); \
    break;
#define QUARVEL_EMPTY_16(h) \
  QUARVEL_EMPTY_CASE((h) + 0) QUARVEL_EMPTY_CASE((h) + 1) QUARVEL_EMPTY_CASE((h) + 2) \
  QUARVEL_EMPTY_CASE((h) + 3) QUARVEL_EMPTY_CASE((h) + 4) QUARVEL_EMPTY_CASE((h) + 5) \
  QUARVEL_EMPTY_CASE((h) + 6) QUARVEL_EMPTY_CASE((h) + 7) QUARVEL_EMPTY_CASE((h) + 8) \
  QUARVEL_EMPTY_CASE((h) + 9) QUARVEL_EMPTY_CASE((h) + 10) QUARVEL_EMPTY_CASE((h) + 11) \
  QUARVEL_EMPTY_CASE((h) + 12) QUARVEL_EMPTY_CASE((h) + 13) QUARVEL_EMPTY_CASE((h) + 14) \
  QUARVEL_EMPTY_CASE((h) + 15)
        QUARVEL_EMPTY_16(0) QUARVEL_EMPTY_16(16) QUARVEL_EMPTY_16(32) QUARVEL_EMPTY_16(48)
        QUARVEL_EMPTY_16(64) QUARVEL_EMPTY_16(80) QUARVEL_EMPTY_16(96) QUARVEL_EMPTY_16(112)
        QUARVEL_EMPTY_16(128) QUARVEL_EMPTY_16(144) QUARVEL_EMPTY_16(160) QUARVEL_EMPTY_16(176)
        QUARVEL_EMPTY_16(192) QUARVEL_EMPTY_16(208) QUARVEL_EMPTY_16(224) QUARVEL_EMPTY_16(240)
#undef QUARVEL_EMPTY_16
#undef QUARVEL_EMPTY_CASE
        default:
          break;
        // clang-format on
      }
      i = i + 1 == opcodes.size() ? 0 : i + 1;
    }
    executed += 1000;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(executed));
}

// The reference switch interpreter above on the same program, each instruction
// read at PC from the program's memory: what the run loop's time is set against.
void switchStep(state& s, const state& start) {
  if (s.registers.getPC() == successTrap) [[unlikely]]
    s = start;
  const std::uint16_t at = s.registers.getPC();
  const std::array<std::uint8_t, 3> bytes{s.memory[at], s.memory[reference::u16(at + 1)],
                                          s.memory[reference::u16(at + 2)]};
  // The line's contract: PC is already past it.
  s.registers.setPC(reference::u16(at + reference::lengths[bytes[0]]));
  reference::executeBySwitch(s, bytes);
}

// Checked first to follow step through the program's first million instructions.
void runProgramSwitch(benchmark::State& bench, const char* image) {
  const auto start = programAtReset(image);
  const auto s = std::make_unique<state>(*start);
  {
    const auto byStep = std::make_unique<state>(*start);
    for (int n = 0; n < 1 << 20; ++n) {
      quarvel::step(*byStep);
      switchStep(*s, *start);
    }
    if (byStep->registers != s->registers || byStep->memory.cells != s->memory.cells) {
      bench.SkipWithError("the reference and step run the program differently");
      return;
    }
    *s = *start;
  }
  std::uint64_t executed = 0;
  for (auto _ : bench) {
    for (int n = 0; n < 1000; ++n) switchStep(*s, *start);
    executed += 1000;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(executed));
}

// Named by program: stepSieve, runSieveMapped, runFunctionalFloor, ...
#define QUARVEL_PROGRAM_BENCHMARKS(Program, image)                                    \
  BENCHMARK_CAPTURE(stepProgram, Program, image)->Name("step" #Program);              \
  BENCHMARK_CAPTURE(stepProgramFloor, Program, image)->Name("step" #Program "Floor"); \
  BENCHMARK_CAPTURE(runProgram, Program, image)->Name("run" #Program);                \
  BENCHMARK_CAPTURE(runProgramMapped, Program, image)->Name("run" #Program "Mapped"); \
  BENCHMARK_CAPTURE(runProgramFloor, Program, image)->Name("run" #Program "Floor");   \
  BENCHMARK_CAPTURE(runProgramSwitch, Program, image)->Name("run" #Program "Switch")
QUARVEL_PROGRAM_BENCHMARKS(Sieve, QUARVEL_SIEVE_IMAGE);
BENCHMARK_CAPTURE(runProgramThroughC, Sieve, QUARVEL_SIEVE_IMAGE)->Name("runSieveThroughC");
BENCHMARK_CAPTURE(runProgramNmos6502, Sieve, QUARVEL_SIEVE_IMAGE)->Name("runSieveNmos6502");
BENCHMARK_CAPTURE(runProgramWdc65c02, Sieve, QUARVEL_SIEVE_IMAGE)->Name("runSieveWdc65c02");
QUARVEL_PROGRAM_BENCHMARKS(Functional, QUARVEL_FUNCTIONAL_IMAGE);
#undef QUARVEL_PROGRAM_BENCHMARKS

#ifdef QUARVEL_RUN_PATH
// quarvel-run on the functional test, as a user starts it: the process, the
// loading and the summary included, against run on the same program. The image,
// assembled for 4096 passes, runs about 10 million instructions; with --profile,
// the cost of the profile, in its table or callgrind's format, and with
// --coverage, of the coverage (each with the image's debug file, which alone costs
// its reading).
// Where the coverage and callgrind benchmarks write: a scratch file each.
const std::string benchScratch = "/tmp/quarvel-bench-" + std::to_string(getpid());

// quarvel-run on the functional test at reset with `options`, over and over; what
// went wrong, when it did not end with `status`.
void spawnRuns(benchmark::State& bench, const std::vector<std::string>& options, int status) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = QUARVEL_RUN_PATH;
  std::vector<std::string> words{program, QUARVEL_FUNCTIONAL_4096_IMAGE, "--reset", "--expect",
                                 "0xF000"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : bench) {
    pid_t pid = 0;
    int result = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &result, 0) != pid || !WIFEXITED(result) || WEXITSTATUS(result) != status) {
      bench.SkipWithError("quarvel-run did not end its run as it should");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// The instructions and the cycles (the reset sequence's too) of the functional
// test from reset, up to `limit` instructions or its success trap, counted by run.
quarvel::cpu countedRun(std::uint64_t limit, quarvel::runResult& counted) {
  auto image = imageAtReset(QUARVEL_FUNCTIONAL_4096_IMAGE);
  quarvel::cpu c;
  quarvel::reset(c, image->memory);
  counted =
      quarvel::run(c, image->memory, quarvel::runLimits{.instructions = limit, .stopAtTrap = true});
  return c;
}

void runTool(benchmark::State& bench, const std::vector<std::string>& options) {
  quarvel::runResult counted;
  countedRun(std::uint64_t{1} << 32, counted);
  spawnRuns(bench, options, 0);
  for (const char* suffix : {".callgrind", ".info"}) unlink((benchScratch + suffix).c_str());
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(counted.instructions));
}

// quarvel-run's traces of the functional test's first million instructions to a
// file, their lines a second: the instruction trace (with the debug file's labels
// and source lines for `options` of --debug-info), or the bus trace, a line a cycle.
constexpr std::uint64_t tracedInstructions = 1'000'000;
void traceTool(benchmark::State& bench, const std::vector<std::string>& options, bool bus) {
  quarvel::runResult counted;
  const quarvel::cpu after = countedRun(tracedInstructions, counted);
  const std::string file = benchScratch + ".trace";
  std::vector<std::string> words{bus ? "--bus-trace=" + file : "--trace=" + file,
                                 "--max-instructions", std::to_string(tracedInstructions)};
  words.insert(words.end(), options.begin(), options.end());
  spawnRuns(bench, words, 3);  // the instruction limit's status
  unlink(file.c_str());
  const std::uint64_t lines = bus ? after.cycles : counted.instructions;
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(lines));
}
const std::string debugOption = std::string("--debug-info=") + QUARVEL_FUNCTIONAL_4096_DEBUG;

BENCHMARK_CAPTURE(runTool, plain, {})
    ->Name("quarvelRun")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, debugInfo, {debugOption})
    ->Name("quarvelRunDebugInfo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, profile, {"--profile=/dev/null"})
    ->Name("quarvelRunProfile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, callgrind, {debugOption, "--profile=" + benchScratch + ".callgrind"})
    ->Name("quarvelRunProfileCallgrind")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(runTool, coverage, {debugOption, "--coverage=" + benchScratch + ".info"})
    ->Name("quarvelRunCoverage")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(traceTool, plain, {}, false)
    ->Name("quarvelRunTrace")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(traceTool, debugInfo, {debugOption}, false)
    ->Name("quarvelRunTraceDebugInfo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(traceTool, bus, {}, true)
    ->Name("quarvelRunBusTrace")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same instructions by run in one process, one call, on quarvel-run's model:
// what quarvel-run is measured against.
void runFunctionalPasses(benchmark::State& bench) {
  auto image = imageAtReset(QUARVEL_FUNCTIONAL_4096_IMAGE);
  quarvel::mappedBus bus;
  std::uint64_t instructions = 0;
  for (auto _ : bench) {
    auto ram = std::make_unique<quarvel::memory>();
    ram->cells = image->memory.cells;
    bus.mapRam(0x0000, 0xFFFF, ram->cells);
    quarvel::cpu c;
    quarvel::reset(c, bus, quarvel::model::nmos6502);
    instructions +=
        quarvel::run(c, bus,
                     quarvel::runLimits{.instructions = std::uint64_t{1} << 32, .stopAtTrap = true},
                     quarvel::model::nmos6502)
            .instructions;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}
BENCHMARK(runFunctionalPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The cost of a device access: a loop that reads one address, on a mapped bus
// where that page is a device, against the same loop where it is RAM.
void deviceReads(benchmark::State& bench, bool device) {
  const auto ram = std::make_unique<quarvel::memory>();
  // $0400: LDA $D000; JMP $0400
  const std::array<std::uint8_t, 6> loop{0xAD, 0x00, 0xD0, 0x4C, 0x00, 0x04};
  std::copy(loop.begin(), loop.end(), &ram->cells[0x0400]);
  quarvel::mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram->cells);
  std::uint8_t deviceRegister = 0x42;
  if (device) {
    bus.mapDevice(
        0xD000, 0xD0FF,
        {[](void* context, std::uint16_t) { return *static_cast<std::uint8_t*>(context); }, nullptr,
         &deviceRegister});
  }
  quarvel::cpu c;
  c.registers.setPC(0x0400);
  const std::uint64_t before = c.cycles;
  for (auto _ : bench) quarvel::run(c, bus, runBudget);
  // Items: loop passes of 7 cycles, one device read each.
  bench.SetItemsProcessed(static_cast<std::int64_t>((c.cycles - before) / 7));
}
BENCHMARK_CAPTURE(deviceReads, ram, false);
BENCHMARK_CAPTURE(deviceReads, device, true);
#endif

// One whole self-check run, as a user starts it: process start-up (the opcode
// table included), the twelve cases and the report.
void selfCheckRun(benchmark::State& bench) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = QUARVEL_CHECK_PATH;
  char* const argv[] = {program, nullptr};
  for (auto _ : bench) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bench.SkipWithError("quarvel-check did not run and pass");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(selfCheckRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
