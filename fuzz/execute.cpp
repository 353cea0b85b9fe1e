// libFuzzer target: any registers, a few memory cells and lines of 0 to 4 bytes,
// checked against the invariants every line must keep; then the input as a
// program, stepped, and every line disassembled; then the program on every
// model on a bus, with the lines driven from the input, and on a mapped bus with
// a device page, which must end where the plain bus does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"

namespace {

using quarvel::state;

[[noreturn]] void violated(const char* what, std::span<const std::uint8_t> line) {
  std::fprintf(stderr, "invariant violated: %s; line of %zu bytes:", what, line.size());
  for (const std::uint8_t b : line) std::fprintf(stderr, " %02x", b);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The 6502 encodes the conditional branches as xxy10000: xx picks the flag
// (N, V, C, Z) and y the value on which the branch is taken.
bool isBranch(std::uint8_t code) { return (code & 0x1F) == 0x10; }
bool branchTaken(std::uint8_t code, std::uint8_t p) {
  static constexpr std::uint8_t flags[] = {quarvel::flagN, quarvel::flagV, quarvel::flagC,
                                           quarvel::flagZ};
  const bool set = (p & flags[code >> 6]) != 0;
  return set == ((code & 0x20) != 0);
}

// What an instruction may change beyond registers: how many memory cells, whether
// only on the stack page, whether it sets PC and whether it loads P's bits 4 and 5.
struct effects {
  int cells = 1;
  bool onlyPageOne = false;
  bool setsPC = false;
  bool loadsBits4And5 = false;
};

effects allowedEffects(std::string_view name) {
  if (name == "JSR") return {2, true, true};
  if (name == "BRK") return {3, true, true};
  if (name == "PHA" || name == "PHP") return {1, true};
  if (name == "JMP" || name == "RTS") return {0, false, true};
  if (name == "RTI") return {0, false, true, true};
  if (name == "PLP") return {0, false, false, true};
  return {};
}

// Reads bytes from the front of the input; past its end there is nothing more.
struct reader {
  std::span<const std::uint8_t> rest;
  bool empty() const { return rest.empty(); }
  std::uint8_t next() {
    const std::uint8_t b = rest.front();
    rest = rest.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, rest.size());
    const auto taken = rest.first(n);
    rest = rest.subspan(n);
    return taken;
  }
};

// Calls `f` with the address of every cell that differs; chunk by chunk with
// memcmp, which stays fast under the sanitizers. Returns how many differ.
template <typename F>
int changedCells(const quarvel::memory& now, const quarvel::memory& then, F&& f) {
  constexpr std::size_t chunk = 256;
  if (std::memcmp(now.cells.data(), then.cells.data(), now.cells.size()) == 0) return 0;
  int changed = 0;
  for (std::size_t start = 0; start < now.cells.size(); start += chunk) {
    if (std::memcmp(&now.cells[start], &then.cells[start], chunk) == 0) continue;
    for (std::size_t a = start; a < start + chunk; ++a) {
      if (now.cells[a] == then.cells[a]) continue;
      ++changed;
      f(a);
    }
  }
  return changed;
}

void checkLine(state& s, state& before, std::span<const std::uint8_t> line) {
  std::memcpy(&before, &s, sizeof(state));
  bool accepted = true;
  try {
    quarvel::executeLine(s, line);
  } catch (const quarvel::lineError&) {
    accepted = false;
  }

  const quarvel::opcode* const op = line.empty() ? nullptr : &quarvel::opcodeAt(line[0]);
  const bool valid = op != nullptr && op->bytes > 0 && line.size() >= std::size_t(op->bytes);
  if (accepted != valid)
    violated(accepted ? "a bad line was accepted" : "a line was refused", line);
  if (!accepted) {
    if (std::memcmp(&s, &before, sizeof(state)) != 0)
      violated("a refused line changed state", line);
    return;
  }

  const effects allowed = allowedEffects(op->name);
  bool offStack = false;
  const int changed =
      changedCells(s.memory, before.memory, [&](std::size_t a) { offStack |= a >> 8 != 1; });
  if (changed > allowed.cells)
    violated("more memory cells changed than the instruction writes", line);
  if (allowed.onlyPageOne && offStack) violated("a push wrote outside page one", line);

  const quarvel::registers& r = s.registers;
  const quarvel::registers& old = before.registers;
  if (!allowed.loadsBits4And5 && (r.getP() & 0x30) != (old.getP() & 0x30))
    violated("P's bits 4 or 5 changed", line);
  if (r.data[3] != old.data[3]) violated("the unnamed register byte changed", line);

  if (!allowed.setsPC) {
    std::uint16_t expectedPC = old.getPC();
    if (isBranch(line[0]) && branchTaken(line[0], old.getP())) {
      expectedPC = static_cast<std::uint16_t>(expectedPC + static_cast<std::int8_t>(line[1]));
    }
    if (r.getPC() != expectedPC) violated("PC moved other than by a taken branch", line);
  }
}

// A step executes the instruction at PC as its line would, takes its documented
// cycles plus at most two, and refuses an opcode with no instruction unchanged.
void checkStep(state& s, state& before) {
  std::memcpy(&before, &s, sizeof(state));
  const std::uint16_t pc = s.registers.getPC();
  const quarvel::opcode& op = quarvel::opcodeAt(s.memory[pc]);
  std::array<std::uint8_t, 3> line{};
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = s.memory[static_cast<std::uint16_t>(pc + i)];
  const std::span<const std::uint8_t> shown{line.data(), op.bytes == 0 ? 1 : std::size_t(op.bytes)};
  if (quarvel::disassemble(shown, pc).empty()) violated("an empty disassembly", shown);
  try {
    const int cycles = quarvel::step(s);
    if (op.bytes == 0) violated("step executed an opcode with no instruction", shown);
    if (cycles < op.cycles || cycles > op.cycles + 2) violated("step counted odd cycles", shown);
  } catch (const quarvel::lineError&) {
    if (op.bytes != 0) violated("step refused an instruction", shown);
    if (std::memcmp(&s, &before, sizeof(state)) != 0)
      violated("a refused step changed state", shown);
  }
}

// Memory that counts its accesses: an instruction's cycles are its accesses.
struct countingBus {
  std::array<std::uint8_t, 0x10000> cells{};
  long accesses = 0;
  std::uint8_t read(std::uint16_t a) {
    ++accesses;
    return cells[a];
  }
  void write(std::uint16_t a, std::uint8_t v) {
    ++accesses;
    cells[a] = v;
  }
};

// A device page that forwards to a memory: the mapped bus's slow path.
std::uint8_t forwardRead(void* memory, std::uint16_t a) {
  return static_cast<std::array<std::uint8_t, 0x10000>*>(memory)->at(a);
}
void forwardWrite(void* memory, std::uint16_t a, std::uint8_t v) {
  static_cast<std::array<std::uint8_t, 0x10000>*>(memory)->at(a) = v;
}

// The program on one model: every step's cycles are its accesses and lie within
// its descriptor's bounds (an interrupt sequence takes 7); a halted processor
// does nothing; only the documented model refuses an opcode, and then changes no
// register. Then the same program from the same start on a mapped bus whose page
// of PC is a device: run, for as many instructions, ends where the last of them
// did (an interrupt sequence after it is not run).
template <class Model>
void checkModel(const state& s, std::uint8_t lines) {
  static const auto bus = std::make_unique<countingBus>();
  bus->cells = s.memory.cells;
  quarvel::cpu start;
  start.registers = s.registers;
  start.irq = (lines & 1) != 0;
  start.nmi = (lines & 2) != 0;
  quarvel::cpu c = start;
  std::uint64_t instructions = 0;
  quarvel::registers afterLast = start.registers;
  bool trailing = false;  // an interrupt sequence ran after the last instruction
  for (int steps = 0; steps < 32 && instructions < 12; ++steps) {
    const std::uint16_t pc = c.registers.getPC();
    const std::uint8_t code = bus->cells[pc];
    const quarvel::opcode& op = quarvel::opcodeAt(Model::id, code);
    // A waiting processor that a line wakes takes an interrupt, or with I set
    // goes on with the next instruction.
    bool interrupt = c.pending != quarvel::interrupt::none;
    if (c.execution == quarvel::runState::waiting) {
      const bool nmiEdge = c.nmiEdge || (c.nmi && !c.nmiSampled);
      interrupt = nmiEdge || (c.irq && !c.registers.getFlag(quarvel::flagI));
    }
    const quarvel::cpu at = c;
    const long before = bus->accesses;
    int cycles = 0;
    try {
      cycles = quarvel::step<Model>(c, *bus);
    } catch (const quarvel::lineError&) {
      if (op.bytes != 0) violated("a model refused an instruction", {&code, 1});
      if (c.registers != at.registers) violated("a refused opcode changed registers", {&code, 1});
      break;
    }
    if (cycles != bus->accesses - before) violated("cycles are not the accesses", {&code, 1});
    if (at.halted() && (cycles != 0 || c.registers != at.registers)) {
      violated("a halted processor ran", {&code, 1});
    }
    if (cycles == 0) break;  // halted, or waiting with nothing to wake it
    if (interrupt) {
      if (cycles != 7) violated("an interrupt sequence is not 7 cycles", {&code, 1});
      trailing = true;
      continue;
    }
    ++instructions;
    afterLast = c.registers;
    trailing = false;
    const bool woken = at.execution == quarvel::runState::waiting;
    if (!woken && (cycles < op.cycles || cycles > op.cycles + 3)) {
      violated("a model counted odd cycles", {&code, 1});
    }
  }

  static const auto ram = std::make_unique<std::array<std::uint8_t, 0x10000>>();
  *ram = s.memory.cells;
  static const auto mapped = std::make_unique<quarvel::mappedBus>();
  mapped->mapRam(0x0000, 0xFFFF, *ram);
  const std::uint16_t page = s.registers.getPC() & 0xFF00;
  mapped->mapDevice(page, static_cast<std::uint16_t>(page | 0xFF),
                    {&forwardRead, &forwardWrite, ram.get()});
  quarvel::cpu d = start;
  quarvel::run(d, *mapped, quarvel::runLimits{.instructions = instructions}, Model::id);
  const std::uint8_t first = s.memory[s.registers.getPC()];
  if (d.registers != afterLast) violated("the mapped bus ended elsewhere", {&first, 1});
  if (!trailing && *ram != bus->cells) violated("the mapped bus left other memory", {&first, 1});
  for (std::size_t i = 0; i < 3; ++i) {
    const auto pc = static_cast<std::uint16_t>(s.registers.getPC() + i);
    const std::array<std::uint8_t, 3> line{s.memory[pc],
                                           s.memory[static_cast<std::uint16_t>(pc + 1)],
                                           s.memory[static_cast<std::uint16_t>(pc + 2)]};
    if (quarvel::disassemble(line, pc, Model::id).empty()) violated("an empty disassembly", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto s = std::make_unique<state>();
  static const auto before = std::make_unique<state>();
  std::memset(s.get(), 0, sizeof(state));

  reader in{{data, size}};
  const auto regs = in.take(s->registers.data.size());
  std::memcpy(s->registers.data.data(), regs.data(), regs.size());
  for (int cells = in.empty() ? 0 : in.next() % 8; cells > 0 && in.rest.size() >= 3; --cells) {
    const std::uint8_t low = in.next();
    const std::uint8_t high = in.next();
    s->memory[static_cast<std::uint16_t>(low | high << 8)] = in.next();
  }

  while (!in.empty()) {
    const std::size_t length = in.next() % 5;
    const auto bytes = in.take(length);
    // A buffer of exactly the line's size: a read past the line is caught.
    const auto line = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(line.get(), bytes.data(), bytes.size());
    checkLine(*s, *before, {line.get(), bytes.size()});
    if (!bytes.empty()) (void)quarvel::disassemble({line.get(), bytes.size()}, 0xFFF0);
  }

  // The input as a program at PC, run a few steps.
  const std::uint16_t pc = s->registers.getPC();
  for (std::size_t i = 0; i < size && i < 64; ++i)
    s->memory[static_cast<std::uint16_t>(pc + i)] = data[i];
  std::memcpy(before.get(), s.get(), sizeof(state));
  static const auto program = std::make_unique<state>();
  std::memcpy(program.get(), s.get(), sizeof(state));
  for (int n = 0; n < 16; ++n) checkStep(*s, *before);

  const std::uint8_t lines = size > 0 ? data[size - 1] : 0;
  checkModel<quarvel::nmos6502Documented>(*program, lines);
  checkModel<quarvel::nmos6502>(*program, lines);
  checkModel<quarvel::ricoh2a03>(*program, lines);
  checkModel<quarvel::wdc65c02>(*program, lines);
  return 0;
}
