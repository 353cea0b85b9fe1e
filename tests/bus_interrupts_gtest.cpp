// Tests of the interrupt lines on a bus: where IRQ and NMI are polled, how CLI,
// SEI, PLP, RTI and branches move that point, NMI taking over a BRK or IRQ
// sequence, reset, and the 65C02's WAI and STP.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "recording_bus.hpp"

#include <fmt/format.h>

namespace quarvel {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing_bus::kind;
using testing_bus::recordingBus;

constexpr std::uint8_t I = flagI, Z = flagZ;

// The memory every test starts from: pages 3 to 5 full of NOPs with the
// program at $0400, an IRQ/BRK handler at $0600 and an NMI handler at $0700,
// each an INC of a page-zero cell (5 cycles) and an RTI.
constexpr std::uint16_t programStart = 0x0400;
constexpr std::uint16_t resetHandler = 0x0500;
constexpr std::uint16_t irqHandler = 0x0600;  // INC $E0; RTI
constexpr std::uint16_t nmiHandler = 0x0700;  // INC $E1; RTI
constexpr std::uint8_t stackStart = 0xFA;
constexpr std::uint8_t opNop = 0xEA;

struct cell {
  std::uint16_t address;
  std::uint8_t value;
};

struct machine {
  cpu c;
  recordingBus bus;
};

std::unique_ptr<machine> makeMachine(const bytes& program, std::uint8_t p) {
  auto m = std::make_unique<machine>();
  auto& memory = m->bus.memory;
  for (std::size_t a = 0x0300; a < 0x0600; ++a) memory[a] = opNop;
  for (std::size_t i = 0; i < program.size(); ++i) memory[programStart + i] = program[i];
  const bytes handler = {0xE6, 0xE0, 0x40};
  for (std::size_t i = 0; i < handler.size(); ++i) {
    memory[irqHandler + i] = handler[i];
    memory[nmiHandler + i] = handler[i];
  }
  memory[nmiHandler + 1] = 0xE1;
  memory[0xFFFA] = nmiHandler & 0xFF;
  memory[0xFFFB] = nmiHandler >> 8;
  memory[0xFFFC] = resetHandler & 0xFF;
  memory[0xFFFD] = resetHandler >> 8;
  memory[0xFFFE] = irqHandler & 0xFF;
  memory[0xFFFF] = irqHandler >> 8;
  m->c.registers.setPC(programStart);
  m->c.registers.setSP(stackStart);
  m->c.registers.setP(p);
  return m;
}

// One interrupt entry as the bus saw it: three pushes (PC high, PC low, P)
// followed by the two vector reads. BRK, IRQ and NMI all look like this; the
// vector and the B bit of the pushed P tell them apart.
struct entry {
  std::uint16_t vector;
  std::uint16_t returnAddress;
  std::uint8_t pushedP;
  friend bool operator==(const entry&, const entry&) = default;
};

std::ostream& operator<<(std::ostream& out, const entry& e) {
  return out << fmt::format("{{vector {:04X}, return {:04X}, P {:02X}}}", e.vector, e.returnAddress,
                            e.pushedP);
}

std::vector<entry> entriesIn(const std::vector<testing_bus::access>& accesses,
                             std::size_t from = 0) {
  const auto onStack = [&](std::size_t i) {
    return accesses[i].direction == kind::write && (accesses[i].address >> 8) == 0x01;
  };
  const auto vectorRead = [&](std::size_t i, std::uint16_t a) {
    return accesses[i].direction != kind::write && accesses[i].address == a;
  };
  std::vector<entry> found;
  for (std::size_t i = from; i + 5 <= accesses.size(); ++i) {
    if (!onStack(i) || !onStack(i + 1) || !onStack(i + 2)) continue;
    for (const std::uint16_t v : {std::uint16_t{0xFFFA}, std::uint16_t{0xFFFE}}) {
      if (vectorRead(i + 3, v) && vectorRead(i + 4, static_cast<std::uint16_t>(v + 1))) {
        found.push_back({v,
                         static_cast<std::uint16_t>(accesses[i].value << 8 | accesses[i + 1].value),
                         accesses[i + 2].value});
      }
    }
  }
  return found;
}

// A device that drives the processor's lines as a timer or a video chip would:
// it raises or drops IRQ and NMI from the bus cycle of a chosen access, counted
// from 0 for the first access after it is attached, so that the change is seen
// by a sample at the end of that cycle. A change at beforeStart is made at once.
enum class line : std::uint8_t { irq, nmi };
constexpr int beforeStart = -1;

struct lineChange {
  int at;  // access index, or beforeStart
  line which;
  bool asserted;
};

class lineDevice {
 public:
  lineDevice(cpu& c, recordingBus& bus, std::vector<lineChange> changes)
      : c_(c), changes_(std::move(changes)) {
    for (const lineChange& change : changes_) {
      if (change.at == beforeStart) apply(change);
    }
    bus.onAccess = &lineDevice::onAccess;
    bus.context = this;
  }

 private:
  static void onAccess(void* context, std::size_t index) {
    auto& self = *static_cast<lineDevice*>(context);
    for (const lineChange& change : self.changes_) {
      if (change.at >= 0 && static_cast<std::size_t>(change.at) == index) self.apply(change);
    }
  }
  void apply(const lineChange& change) {
    (change.which == line::irq ? c_.irq : c_.nmi) = change.asserted;
  }

  cpu& c_;
  std::vector<lineChange> changes_;
};

constexpr lineChange irqOn(int at) { return {at, line::irq, true}; }
constexpr lineChange irqOff(int at) { return {at, line::irq, false}; }
constexpr lineChange nmiOn(int at) { return {at, line::nmi, true}; }
constexpr lineChange nmiOff(int at) { return {at, line::nmi, false}; }

constexpr entry irqAt(std::uint16_t returnAddress, std::uint8_t p) {
  return {0xFFFE, returnAddress, p};
}
constexpr entry nmiAt(std::uint16_t returnAddress, std::uint8_t p) {
  return {0xFFFA, returnAddress, p};
}

template <class Row>
std::string testName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char c : std::string_view(info.param.what)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// ---------------------------------------------------------------------------
// Polling on the NMOS 6502. Each row runs `steps` steps from $0400 and lists every
// interrupt entry the bus saw, then the PC. Access indices in the comments count
// from 0 at the first opcode read; the IRQ sequence after an instruction of n
// cycles occupies indices n to n+6, and its cycle 4 is index n+3.

struct pollingRow {
  const char* what;
  bytes program;  // at $0400
  std::uint8_t p;
  std::vector<cell> cells;  // stack bytes for PLP and RTI
  std::vector<lineChange> changes;
  int steps;
  std::vector<entry> entries;
  std::uint16_t pcAfter;
};

void PrintTo(const pollingRow& row, std::ostream* os) { *os << row.what; }

// Pushed P: IRQ and NMI push B clear and bit 5 set, BRK pushes both set.
constexpr std::uint8_t clearP = 0x20, clearPWithI = 0x24, brkP = 0x30;

// clang-format off
const pollingRow pollingRows[] = {
    // The last cycle decides from the lines at the end of the one before: LDA abs
    // is indices 0-3 (it loads 0 and sets Z), INC zp 0-4.
    {"IRQ from LDA abs cycle 3 is taken after it", {0xAD, 0x00, 0x20}, 0, {}, {irqOn(2)},
     2, {irqAt(0x0403, clearP | Z)}, irqHandler},
    {"IRQ from LDA abs cycle 4 waits for the next instruction", {0xAD, 0x00, 0x20}, 0, {},
     {irqOn(3)}, 3, {irqAt(0x0404, clearP | Z)}, irqHandler},
    {"IRQ from INC zp cycle 4 is taken after it", {0xE6, 0x10}, 0, {}, {irqOn(3)},
     2, {irqAt(0x0402, clearP)}, irqHandler},
    {"IRQ from INC zp cycle 5 waits for the next instruction", {0xE6, 0x10}, 0, {}, {irqOn(4)},
     3, {irqAt(0x0403, clearP)}, irqHandler},
    {"IRQ dropped before the sample is not taken", {0xAD, 0x00, 0x20}, 0, {}, {irqOn(0), irqOff(1)},
     3, {}, 0x0405},

    // CLI and PLP change I after the sample; RTI before it.
    {"CLI with IRQ asserted runs one more instruction", {0x58}, I, {}, {irqOn(beforeStart)},
     3, {irqAt(0x0402, clearP)}, irqHandler},
    {"SEI with IRQ asserted still takes it once", {0x78}, 0, {}, {irqOn(beforeStart)},
     6, {irqAt(0x0401, clearPWithI)}, 0x0403},
    {"PLP clearing I runs one more instruction", {0x28}, I, {{0x01FB, 0x00}}, {irqOn(beforeStart)},
     3, {irqAt(0x0402, clearP)}, irqHandler},
    {"PLP setting I still takes the IRQ once", {0x28}, 0, {{0x01FB, 0x04}}, {irqOn(beforeStart)},
     5, {irqAt(0x0401, clearPWithI)}, 0x0402},
    {"RTI pulling I clear takes the IRQ at once", {0x40}, I,
     {{0x01FB, 0x00}, {0x01FC, 0x80}, {0x01FD, 0x04}}, {irqOn(beforeStart)},
     2, {irqAt(0x0480, clearP)}, irqHandler},
    {"RTI pulling I set leaves the IRQ masked", {0x40}, 0,
     {{0x01FB, 0x04}, {0x01FC, 0x80}, {0x01FD, 0x04}}, {irqOn(beforeStart)},
     2, {}, 0x0481},

    // Branches. BNE +2 is taken to $0404 in the same page (indices 0-2); BNE -4
    // is taken to $03FE across a page (indices 0-3); with Z set it is not taken
    // (indices 0-1).
    {"taken branch in a page sees an IRQ from cycle 1", {0xD0, 0x02}, 0, {}, {irqOn(0)},
     2, {irqAt(0x0404, clearP)}, irqHandler},
    {"taken branch in a page ignores an IRQ from cycle 2", {0xD0, 0x02}, 0, {}, {irqOn(1)},
     3, {irqAt(0x0405, clearP)}, irqHandler},
    {"taken branch across a page sees an IRQ from cycle 3", {0xD0, 0xFC}, 0, {}, {irqOn(2)},
     2, {irqAt(0x03FE, clearP)}, irqHandler},
    {"taken branch across a page sees an IRQ only in cycle 1", {0xD0, 0xFC}, 0, {},
     {irqOn(0), irqOff(1)}, 2, {irqAt(0x03FE, clearP)}, irqHandler},
    {"taken branch across a page ignores an IRQ from cycle 4", {0xD0, 0xFC}, 0, {}, {irqOn(3)},
     3, {irqAt(0x03FF, clearP)}, irqHandler},
    {"branch not taken sees an IRQ from cycle 1", {0xD0, 0x02}, Z, {}, {irqOn(0)},
     2, {irqAt(0x0402, clearP | Z)}, irqHandler},
    {"branch not taken ignores an IRQ from cycle 2", {0xD0, 0x02}, Z, {}, {irqOn(1)},
     3, {irqAt(0x0403, clearP | Z)}, irqHandler},

    // I masks the IRQ level; the level is taken again for as long as it is held.
    // After NOP (0-1) and the IRQ sequence (2-8) the handler's INC is 9-13 and
    // its RTI 14-19.
    {"IRQ masked by I is taken once CLI clears it", {opNop, opNop, 0x58}, I, {}, {irqOn(0)},
     5, {irqAt(0x0404, clearP)}, irqHandler},
    {"IRQ still held is taken again after RTI", {opNop}, 0, {}, {irqOn(beforeStart)},
     5, {irqAt(0x0401, clearP), irqAt(0x0401, clearP)}, irqHandler},
    {"IRQ dropped by the handler is not taken again", {opNop}, 0, {},
     {irqOn(beforeStart), irqOff(10)}, 5, {irqAt(0x0401, clearP)}, 0x0402},

    // NMI: an edge, whatever I holds.
    {"NMI is taken with I set", {opNop}, I, {}, {nmiOn(0)},
     2, {nmiAt(0x0401, clearPWithI)}, nmiHandler},
    {"NMI held asserted is taken once", {opNop}, 0, {}, {nmiOn(0)},
     7, {nmiAt(0x0401, clearP)}, 0x0404},
    {"NMI dropped and raised again is taken again", {opNop}, 0, {},
     {nmiOn(0), nmiOff(10), nmiOn(20)},
     6, {nmiAt(0x0401, clearP), nmiAt(0x0402, clearP)}, nmiHandler},
    {"NMI wins over IRQ and the IRQ follows", {opNop}, 0, {}, {irqOn(0), nmiOn(0)},
     5, {nmiAt(0x0401, clearP), irqAt(0x0401, clearP)}, irqHandler},

    // An NMI edge by the end of cycle 4 of BRK (indices 0-6) turns it into an NMI
    // that keeps BRK's B; the BRK is not repeated after the NMI handler's RTI. The
    // hardware's last such cycle is the least certain point here: it may be one
    // off from cycle 4.
    {"NMI from BRK cycle 2 takes it over", {0x00, opNop}, 0, {}, {nmiOn(1)},
     4, {nmiAt(0x0402, brkP)}, 0x0403},
    {"NMI from BRK cycle 4 takes it over", {0x00, opNop}, 0, {}, {nmiOn(3)},
     4, {nmiAt(0x0402, brkP)}, 0x0403},
    {"NMI from BRK cycle 5 follows the handlers first instruction", {0x00, opNop}, 0, {},
     {nmiOn(4)}, 3, {irqAt(0x0402, brkP), nmiAt(0x0602, clearPWithI)}, nmiHandler},
    {"NMI from BRK cycle 7 follows the handlers first instruction", {0x00, opNop}, 0, {},
     {nmiOn(6)}, 3, {irqAt(0x0402, brkP), nmiAt(0x0602, clearPWithI)}, nmiHandler},

    // The same for the IRQ sequence after NOP (indices 2-8, cycle 4 at 5). A held
    // IRQ is taken again once RTI clears I; a dropped one is not.
    {"NMI from IRQ cycle 1 takes it over", {opNop}, 0, {}, {irqOn(0), nmiOn(2), irqOff(10)},
     5, {nmiAt(0x0401, clearP)}, 0x0402},
    {"NMI from IRQ cycle 4 takes it over", {opNop}, 0, {}, {irqOn(0), nmiOn(5), irqOff(10)},
     5, {nmiAt(0x0401, clearP)}, 0x0402},
    {"NMI taking over a held IRQ lets the IRQ follow", {opNop}, 0, {}, {irqOn(0), nmiOn(5)},
     5, {nmiAt(0x0401, clearP), irqAt(0x0401, clearP)}, irqHandler},
    {"NMI from IRQ cycle 5 follows the handlers first instruction", {opNop}, 0, {},
     {irqOn(0), nmiOn(6)}, 4, {irqAt(0x0401, clearP), nmiAt(0x0602, clearPWithI)}, nmiHandler},
    {"NMI from IRQ cycle 7 follows the handlers first instruction", {opNop}, 0, {},
     {irqOn(0), nmiOn(8)}, 4, {irqAt(0x0401, clearP), nmiAt(0x0602, clearPWithI)}, nmiHandler},
};
// clang-format on

class Polling : public testing::TestWithParam<pollingRow> {};

TEST_P(Polling, TakesTheInterruptWhereTheLinesSay) {
  const pollingRow& row = GetParam();
  const auto m = makeMachine(row.program, row.p);
  for (const cell& c : row.cells) m->bus.memory[c.address] = c.value;
  const lineDevice device(m->c, m->bus, row.changes);

  for (int i = 0; i < row.steps; ++i) step(m->c, m->bus);

  EXPECT_EQ(entriesIn(m->bus.accesses), row.entries);
  EXPECT_EQ(m->c.registers.getPC(), row.pcAfter);
}

INSTANTIATE_TEST_SUITE_P(Lines, Polling, testing::ValuesIn(pollingRows), testName<pollingRow>);

TEST(Polling, AnInterruptSequenceIsSevenCyclesAndNoInstruction) {
  const auto m = makeMachine({opNop}, 0);
  const lineDevice device(m->c, m->bus, {irqOn(0)});
  EXPECT_EQ(step(m->c, m->bus), 2);
  cpu at = m->c;
  EXPECT_EQ(step(m->c, m->bus), 7);
  EXPECT_EQ(m->c.registers.getPC(), irqHandler);
  EXPECT_TRUE(m->c.registers.getFlag(flagI));
  // Counted by a run, the sequence is no instruction: one instruction more is
  // the handler's first, after the sequence.
  const runResult r = run(at, m->bus, runLimits{.instructions = 1});
  EXPECT_EQ(r.instructions, 1U);
  EXPECT_EQ(r.cycles, 7 + 5);  // the sequence, then INC $E0
  EXPECT_EQ(at.registers.getPC(), irqHandler + 2);
}

// ---------------------------------------------------------------------------
// Reset: it drops a polled interrupt and ends a halt or a wait. A halted
// processor ignores both lines until then.

int stepAs(model which, cpu& c, recordingBus& bus) {
  switch (which) {
    case model::nmos6502:
      return step<nmos6502>(c, bus);
    case model::wdc65c02:
      return step<wdc65c02>(c, bus);
    default:
      return step<nmos6502Documented>(c, bus);
  }
}

int resetAs(model which, cpu& c, recordingBus& bus) {
  switch (which) {
    case model::nmos6502:
      return reset<nmos6502>(c, bus);
    case model::wdc65c02:
      return reset<wdc65c02>(c, bus);
    default:
      return reset<nmos6502Documented>(c, bus);
  }
}

struct resetRow {
  const char* what;
  model which;
  bytes program;
  bool irq;  // asserted from the start, and through the reset
  runState after;
};

void PrintTo(const resetRow& row, std::ostream* os) { *os << row.what; }

// clang-format off
const resetRow resetRows[] = {
    {"a polled IRQ",  model::nmos6502Documented, {opNop}, true,  runState::running},
    {"JAM",           model::nmos6502,           {0x02},  false, runState::jammed},
    {"65C02 STP",     model::wdc65c02,           {0xDB},  false, runState::stopped},
    {"65C02 WAI",     model::wdc65c02,           {0xCB},  false, runState::waiting},
};
// clang-format on

class Reset : public testing::TestWithParam<resetRow> {};

TEST_P(Reset, ClearsWhatTheProcessorKept) {
  const resetRow& row = GetParam();
  const auto m = makeMachine(row.program, 0);
  cpu& c = m->c;
  recordingBus& bus = m->bus;
  c.irq = row.irq;

  stepAs(row.which, c, bus);
  EXPECT_EQ(c.execution, row.after);
  if (c.halted()) {
    c.irq = true;
    c.nmi = true;
    const registers before = c.registers;
    const std::size_t accesses = bus.accesses.size();
    EXPECT_EQ(stepAs(row.which, c, bus), 0);
    EXPECT_EQ(stepAs(row.which, c, bus), 0);
    EXPECT_EQ(c.registers, before);
    EXPECT_EQ(bus.accesses.size(), accesses);
    c.irq = false;
    c.nmi = false;
  }

  EXPECT_EQ(resetAs(row.which, c, bus), 7);
  EXPECT_EQ(c.execution, runState::running);
  EXPECT_FALSE(c.halted());
  EXPECT_EQ(c.registers.getPC(), resetHandler);
  EXPECT_TRUE(c.registers.getFlag(flagI));

  // The NOP at the reset vector runs, not an interrupt sequence.
  const std::size_t mark = bus.accesses.size();
  EXPECT_EQ(stepAs(row.which, c, bus), 2);
  EXPECT_EQ(c.registers.getPC(), resetHandler + 1);
  EXPECT_EQ(entriesIn(bus.accesses, mark), std::vector<entry>{});
}

INSTANTIATE_TEST_SUITE_P(Sequences, Reset, testing::ValuesIn(resetRows), testName<resetRow>);

// ---------------------------------------------------------------------------
// The 65C02's WAI: three cycles, then nothing until a line wakes it. The lines
// are raised while it waits.

struct waiRow {
  const char* what;
  std::uint8_t p;
  bool irq, nmi;
  std::vector<entry> entries;  // taken when the wait ends
  std::uint16_t pcAfterWake;   // after the step that ends the wait
};

void PrintTo(const waiRow& row, std::ostream* os) { *os << row.what; }

// clang-format off
const waiRow waiRows[] = {
    {"IRQ with I clear is taken",        0, true,  false, {irqAt(0x0401, clearP)},      irqHandler},
    {"IRQ with I set goes on after WAI", I, true,  false, {},                           0x0402},
    {"NMI with I set is taken",          I, false, true,  {nmiAt(0x0401, clearPWithI)}, nmiHandler},
};
// clang-format on

class Wai : public testing::TestWithParam<waiRow> {};

TEST_P(Wai, EndsWhenALineIsRaised) {
  const waiRow& row = GetParam();
  const auto m = makeMachine({0xCB}, row.p);
  cpu& c = m->c;
  recordingBus& bus = m->bus;

  EXPECT_EQ(step<wdc65c02>(c, bus), 3);
  EXPECT_EQ(c.execution, runState::waiting);
  EXPECT_EQ(c.registers.getPC(), 0x0401);
  const std::size_t waited = bus.accesses.size();
  EXPECT_EQ(step<wdc65c02>(c, bus), 0);
  EXPECT_EQ(bus.accesses.size(), waited);

  c.irq = row.irq;
  c.nmi = row.nmi;
  const int cycles = step<wdc65c02>(c, bus);
  EXPECT_EQ(c.execution, runState::running);
  EXPECT_EQ(entriesIn(bus.accesses), row.entries);
  EXPECT_EQ(c.registers.getPC(), row.pcAfterWake);
  if (!row.entries.empty()) {
    EXPECT_EQ(cycles, 7);
    // The handler's INC and RTI: back to the instruction after WAI.
    c.irq = false;
    step<wdc65c02>(c, bus);
    step<wdc65c02>(c, bus);
    EXPECT_EQ(c.registers.getPC(), 0x0401);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Wai, testing::ValuesIn(waiRows), testName<waiRow>);

TEST(Wai, WithNoLineRaisedRunSpendsItsBudgetWaiting) {
  const auto m = makeMachine({0xCB}, 0);
  cpu& c = m->c;
  recordingBus& bus = m->bus;
  EXPECT_EQ(step<wdc65c02>(c, bus), 3);
  EXPECT_EQ(step<wdc65c02>(c, bus), 0);
  EXPECT_EQ(run<wdc65c02>(c, bus, 100), 100);
  EXPECT_EQ(c.execution, runState::waiting);
  EXPECT_EQ(c.registers.getPC(), 0x0401);
}

TEST(Stp, StopsForThreeCyclesAndIgnoresTheLines) {
  const auto m = makeMachine({0xDB}, 0);
  cpu& c = m->c;
  recordingBus& bus = m->bus;
  EXPECT_EQ(step<wdc65c02>(c, bus), 3);
  EXPECT_TRUE(c.halted());
  c.irq = true;
  c.nmi = true;
  EXPECT_EQ(step<wdc65c02>(c, bus), 0);
  EXPECT_EQ(run<wdc65c02>(c, bus, 100), 0);
  EXPECT_EQ(c.execution, runState::stopped);
  EXPECT_EQ(entriesIn(bus.accesses), std::vector<entry>{});
}

}  // namespace
}  // namespace quarvel
