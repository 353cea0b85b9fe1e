// Tests of what the host and the bus's devices do to a running processor: stops
// that cost no bus cycle, NMI edges latched in every cycle, and the RDY line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "recording_bus.hpp"

namespace quarvel {
namespace {

using testing_bus::access;
using testing_bus::kind;
using testing_bus::recordingBus;

template <class Model>
class Lines : public testing::Test {};
using models = testing::Types<nmos6502Documented, nmos6502, ricoh2a03, wdc65c02>;
TYPED_TEST_SUITE(Lines, models);

constexpr std::uint16_t programStart = 0x0400;
constexpr std::uint16_t irqHandler = 0x0600;
constexpr std::uint16_t nmiHandler = 0x0700;
constexpr std::uint16_t acknowledge = 0xD000;  // reading it drops IRQ

void place(recordingBus& bus, std::uint16_t at, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), bus.memory.begin() + at);
}

void vectors(recordingBus& bus) {
  place(bus, 0xFFFA,
        {nmiHandler & 0xFF, nmiHandler >> 8, programStart & 0xFF, programStart >> 8,
         irqHandler & 0xFF, irqHandler >> 8});
}

// ---------------------------------------------------------------------------
// Stops. A machine whose devices count bus calls: IRQ every 41 calls until the
// handler reads the acknowledgement, a one-cycle NMI pulse every 173, and a
// stop asked for at chosen calls, which the host clears before it goes on.

struct stopMachine {
  cpu c;
  recordingBus memory;
  std::set<std::size_t> stopsAt;
  bool stop = false;

  // The bus the processor sees: the recording memory with a stop request.
  struct bus {
    stopMachine& m;
    std::uint8_t fetch(std::uint16_t a) { return m.memory.fetch(a); }
    std::uint8_t read(std::uint16_t a) { return m.memory.read(a); }
    void write(std::uint16_t a, std::uint8_t v) { m.memory.write(a, v); }
    [[nodiscard]] bool stopRequested() const { return m.stop; }
  };

  stopMachine() {
    // loop: LDA $10; ADC #7; STA $10; INC $11; LDX $11; LDA $0300,X; PHA; PLA;
    //       JSR sub; ASL A; CLI; JMP loop
    // sub:  ROL $12; RTS
    place(memory, programStart,
          {0xA5, 0x10, 0x69, 0x07, 0x85, 0x10, 0xE6, 0x11, 0xA6, 0x11, 0xBD, 0x00,
           0x03, 0x48, 0x68, 0x20, 0x40, 0x04, 0x0A, 0x58, 0x4C, 0x00, 0x04});
    place(memory, 0x0440, {0x26, 0x12, 0x60});
    place(memory, irqHandler, {0x48, 0xAD, acknowledge & 0xFF, acknowledge >> 8, 0x68, 0x40});
    place(memory, nmiHandler, {0xE6, 0xE1, 0x40});
    vectors(memory);
    c.registers.setPC(programStart);
    c.registers.setSP(0xFF);
    memory.onAccess = &onAccess;
    memory.context = this;
  }

  static void onAccess(void* context, std::size_t index) {
    auto& m = *static_cast<stopMachine*>(context);
    const access& a = m.memory.accesses.back();
    if (index % 41 == 40) m.c.irq = true;
    if (a.address == acknowledge && a.direction == kind::read) m.c.irq = false;
    m.c.nmi = index % 173 == 172;
    if (m.stopsAt.count(index) != 0) m.stop = true;
  }
};

TYPED_TEST(Lines, StopsAndResumesMakeTheAccessesOfAnUnstoppedRun) {
  using Model = TypeParam;
  constexpr std::uint64_t total = 30000;
  const auto reference = std::make_unique<stopMachine>();
  stopMachine::bus plain{*reference};
  run<Model>(reference->c, plain, static_cast<std::int64_t>(total));
  ASSERT_EQ(reference->c.cycles, reference->memory.accesses.size());

  std::mt19937 rng(2112);
  for (int round = 0; round < 8; ++round) {
    const auto m = std::make_unique<stopMachine>();
    for (int i = 0; i < 600; ++i) m->stopsAt.insert(rng() % total);
    stopMachine::bus bus{*m};
    int kept = 0;
    int stops = 0;
    while (m->c.cycles < reference->c.cycles || m->c.fetched) {
      const std::int64_t left = static_cast<std::int64_t>(reference->c.cycles - m->c.cycles);
      if (rng() % 5 == 0) {
        step<Model>(m->c, bus);
      } else {
        const std::int64_t budget =
            std::max<std::int64_t>(1, std::min<std::int64_t>(left, rng() % 300));
        const runResult r = run<Model>(m->c, bus, runLimits{.cycles = budget});
        if (r.reason == stopReason::stopRequest) ++stops;
        if (m->c.fetched) ++kept;
      }
      // Every cycle one call, whatever was stopped where.
      ASSERT_EQ(m->c.cycles, m->memory.accesses.size());
      m->stop = false;
    }
    EXPECT_GT(stops, 100);
    EXPECT_GT(kept, 10);  // stops asked for by an opcode read, which was kept
    ASSERT_EQ(m->memory.accesses, reference->memory.accesses);
    EXPECT_EQ(m->c.registers, reference->c.registers);
    EXPECT_EQ(m->c.cycles, reference->c.cycles);
  }
}

// An opcode read that a stop came after goes on wherever the processor does next.
struct continuation {
  const char* what;
  int (*go)(cpu& c, recordingBus& memory);
};

std::uint8_t deviceRead(void* context, std::uint16_t a) {
  return static_cast<recordingBus*>(context)->read(a);
}
void deviceWrite(void* context, std::uint16_t a, std::uint8_t v) {
  static_cast<recordingBus*>(context)->write(a, v);
}

template <class Model>
const std::vector<continuation>& continuations() {
  static const std::vector<continuation> all = {
      {"step", [](cpu& c, recordingBus& memory) { return step<Model>(c, memory); }},
      {"run", [](cpu& c, recordingBus& memory) { return int(run<Model>(c, memory, 1)); }},
      {"run on a mapped bus of devices",
       [](cpu& c, recordingBus& memory) {
         mappedBus bus;
         bus.mapDevice(0x0000, 0xFFFF, {&deviceRead, &deviceWrite, &memory});
         return int(run<Model>(c, bus, 1));
       }},
      {"step on a mapped bus of devices",
       [](cpu& c, recordingBus& memory) {
         mappedBus bus;
         bus.mapDevice(0x0000, 0xFFFF, {&deviceRead, &deviceWrite, &memory});
         return step<Model>(c, bus);
       }},
      {"run on a mapped bus of RAM",
       [](cpu& c, recordingBus& memory) {
         mappedBus bus;
         bus.mapRam(0x0000, 0xFFFF, memory.memory);
         return int(run<Model>(c, bus, 1));
       }},
  };
  return all;
}

TYPED_TEST(Lines, AKeptOpcodeReadIsNotMadeAgainOnAnyPath) {
  using Model = TypeParam;
  for (const bool interrupting : {false, true}) {
    for (const continuation& then : continuations<Model>()) {
      SCOPED_TRACE(then.what);
      SCOPED_TRACE(interrupting ? "an IRQ sequence" : "LDA abs");
      const auto m = std::make_unique<stopMachine>();
      m->memory.onAccess = nullptr;
      place(m->memory, programStart, {0xAD, 0x34, 0x12});  // LDA $1234
      m->memory.memory[0x1234] = 0x5A;
      if (interrupting) m->c.pending = interrupt::irq;
      m->memory.onAccess = [](void* context, std::size_t) {
        static_cast<stopMachine*>(context)->stop = true;
      };
      stopMachine::bus bus{*m};
      const runResult r = run<Model>(m->c, bus, runLimits{.cycles = 100});
      EXPECT_EQ(r.reason, stopReason::stopRequest);
      EXPECT_EQ(r.cycles, 1);
      EXPECT_TRUE(m->c.fetched);
      EXPECT_EQ(m->c.registers.getPC(), programStart);
      // Asked again before anything runs: nothing is read.
      EXPECT_EQ(run<Model>(m->c, bus, 100), 0);
      m->memory.onAccess = nullptr;
      m->stop = false;

      const int cycles = then.go(m->c, m->memory);
      const std::vector<access>& seen = m->memory.accesses;
      EXPECT_FALSE(m->c.fetched);
      EXPECT_EQ(m->c.cycles, interrupting ? 7U : 4U);
      if (interrupting) {
        EXPECT_EQ(cycles, 6);
        EXPECT_EQ(m->c.registers.getPC(), irqHandler);
      } else {
        EXPECT_EQ(cycles, 3);
        EXPECT_EQ(m->c.registers.getA(), 0x5A);
      }
      if (seen.size() > 1) {  // the mapped bus's RAM records nothing
        EXPECT_EQ(seen.size(), m->c.cycles);
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const access& a) { return a.address == programStart; }),
                  interrupting ? 2 : 1);
      }
    }
  }
}

TYPED_TEST(Lines, AKeptOpcodeReadIsDroppedWhenTheHostMovesPc) {
  using Model = TypeParam;
  const auto m = std::make_unique<stopMachine>();
  m->memory.onAccess = [](void* context, std::size_t) {
    static_cast<stopMachine*>(context)->stop = true;
  };
  stopMachine::bus bus{*m};
  place(m->memory, 0x0500, {0xA9, 0x77});  // LDA #$77
  EXPECT_EQ(run<Model>(m->c, bus, 10), 1);
  EXPECT_TRUE(m->c.fetched);
  m->memory.onAccess = nullptr;
  m->stop = false;
  m->c.registers.setPC(0x0500);
  EXPECT_EQ(step<Model>(m->c, bus), 2);
  EXPECT_EQ(m->c.registers.getA(), 0x77);
  EXPECT_EQ(m->memory.accesses.size(), 3U);
}

// ---------------------------------------------------------------------------
// NMI edges. Random programs of instructions that poll in their second-to-last
// cycle, NMI pulses of one to three cycles made inside bus calls, and a model of
// the edge detector written from the bus document: the line as it stands after
// each call is a sample; an edge (a sample asserted after one that was not) is
// latched; an instruction's poll sees the latch as it stands after its
// second-to-last cycle, and then the NMI sequence follows it; the sequence takes
// the latch at the end of its cycle 4.

// The instructions the programs are made of: opcode and length, with operands
// chosen so that every access lies in pages 0, 1 and $20.
const std::vector<std::vector<std::uint8_t>> pollingInstructions = {
    {0xEA},              // NOP
    {0xA9, 0x11},        // LDA #
    {0xA5, 0x20},        // LDA zp
    {0xAD, 0x00, 0x20},  // LDA abs
    {0xBD, 0xF0, 0x20},  // LDA abs,X (crossing when X > $0F)
    {0x85, 0x30},        // STA zp
    {0x8D, 0x10, 0x20},  // STA abs
    {0x9D, 0x00, 0x20},  // STA abs,X
    {0xE6, 0x40},        // INC zp
    {0xCE, 0x20, 0x20},  // DEC abs
    {0x0A},              // ASL A
    {0x48},              // PHA
    {0x68},              // PLA
    {0xAA},              // TAX
    {0xB1, 0x50},        // LDA (zp),Y
};

struct nmiMachine {
  cpu c;
  recordingBus memory;
  std::vector<bool> line;  // NMI after each call, by call index
  std::size_t deviceCalls = 0;

  static void onAccess(void* context, std::size_t index) {
    auto& m = *static_cast<nmiMachine*>(context);
    m.c.nmi = index < m.line.size() && m.line[index];
  }

  nmiMachine(std::mt19937& rng, std::size_t calls) {
    std::size_t at = programStart;
    for (int i = 0; i < 200; ++i) {
      const auto& bytes = pollingInstructions[rng() % pollingInstructions.size()];
      place(memory, static_cast<std::uint16_t>(at), bytes);
      at += bytes.size();
    }
    place(memory, static_cast<std::uint16_t>(at), {0x4C, programStart & 0xFF, programStart >> 8});
    place(memory, nmiHandler, {0xE6, 0xE1, 0x40});  // INC $E1; RTI
    place(memory, 0x0050, {0x00, 0x20});
    vectors(memory);
    c.registers.setPC(programStart);
    c.registers.setP(flagI);
    line.assign(calls, false);
    for (std::size_t k = 0; k < calls;) {
      if (rng() % 24 == 0) {
        const std::size_t length = 1 + rng() % 3;
        for (std::size_t j = k; j < std::min(calls, k + length); ++j) line[j] = true;
        k += length + 1;
      } else {
        ++k;
      }
    }
    memory.onAccess = &onAccess;
    memory.context = this;
  }
};

// Where the model takes an NMI: for each opcode fetch in the trace, whether an
// NMI sequence follows the instruction it starts.
std::vector<bool> modelledNmis(const std::vector<access>& trace, const std::vector<bool>& line) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].direction == kind::fetch) starts.push_back(i);
  }
  const auto isNmi = [&](std::size_t s) {
    return s + 6 < trace.size() && trace[s + 5].address == 0xFFFA &&
           trace[s + 6].address == 0xFFFB && trace[s + 5].direction == kind::read;
  };
  bool latch = false;
  bool before = false;  // the line at the last sample taken in
  std::size_t taken = 0;
  const auto sampleTo = [&](std::size_t last) {
    for (; taken <= last && taken < line.size(); ++taken) {
      if (line[taken] && !before) latch = true;
      before = line[taken];
    }
  };
  std::vector<bool> expected;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    const std::size_t s = starts[n];
    if (isNmi(s)) {
      sampleTo(s + 3);
      latch = false;
      continue;
    }
    const std::size_t length = starts[n + 1] - s;
    sampleTo(s + length - 2);
    expected.push_back(latch);
  }
  return expected;
}

std::vector<bool> takenNmis(const std::vector<access>& trace) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].direction == kind::fetch) starts.push_back(i);
  }
  const auto isNmi = [&](std::size_t s) {
    return s + 6 < trace.size() && trace[s + 5].address == 0xFFFA &&
           trace[s + 6].address == 0xFFFB && trace[s + 5].direction == kind::read;
  };
  std::vector<bool> taken;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    if (!isNmi(starts[n])) taken.push_back(isNmi(starts[n + 1]));
  }
  return taken;
}

TYPED_TEST(Lines, NmiPulsesAreTakenWhereTheEdgeDetectorSays) {
  using Model = TypeParam;
  std::mt19937 rng(1975);
  constexpr std::size_t calls = 20000;
  for (int round = 0; round < 6; ++round) {
    const auto m = std::make_unique<nmiMachine>(rng, calls);
    if (round % 2 == 0) {
      run<Model>(m->c, m->memory, static_cast<std::int64_t>(calls));
    } else {
      while (m->c.cycles < calls) step<Model>(m->c, m->memory);
    }
    const std::vector<bool> taken = takenNmis(m->memory.accesses);
    EXPECT_GT(std::count(taken.begin(), taken.end(), true), 100);
    ASSERT_EQ(taken, modelledNmis(m->memory.accesses, m->line));
  }
}

// The same on a mapped bus: every page a device (the slow path throughout), or
// only page $20, whose calls alone change the line (the run leaves its fast path
// for them). Each agrees access for access with a recording bus that changes
// the line at the same calls, which the model above checks.
TYPED_TEST(Lines, NmiPulsesFromMappedDevicesAreTakenAsOnAnyBus) {
  using Model = TypeParam;
  std::mt19937 rng(1976);
  constexpr std::size_t calls = 20000;
  for (const bool allDevices : {true, false}) {
    SCOPED_TRACE(allDevices ? "every page a device" : "page $20 a device");
    const auto mapped = std::make_unique<nmiMachine>(rng, calls);
    const auto plain = std::make_unique<nmiMachine>(*mapped);
    plain->memory.context = plain.get();
    const auto onDevicePage = [](void* context, std::size_t) {
      auto& m = *static_cast<nmiMachine*>(context);
      const access& a = m.memory.accesses.back();
      if ((a.address >> 8) != 0x20) return;
      std::size_t& count = m.deviceCalls;
      m.c.nmi = count < m.line.size() && m.line[count];
      ++count;
    };
    mappedBus bus;
    if (allDevices) {
      bus.mapDevice(0x0000, 0xFFFF, {&deviceRead, &deviceWrite, &mapped->memory});
    } else {
      mapped->memory.onAccess = onDevicePage;
      plain->memory.onAccess = onDevicePage;
      bus.mapRam(0x0000, 0xFFFF, mapped->memory.memory);
      bus.mapDevice(0x2000, 0x20FF, {&deviceRead, &deviceWrite, &mapped->memory});
    }
    run<Model>(mapped->c, bus, static_cast<std::int64_t>(calls));
    run<Model>(plain->c, plain->memory, static_cast<std::int64_t>(calls));

    std::vector<access> expected = plain->memory.accesses;
    if (!allDevices) {
      std::erase_if(expected, [](const access& a) { return (a.address >> 8) != 0x20; });
    }
    for (access& a : expected) {
      if (a.direction == kind::fetch) a.direction = kind::read;  // the mapped bus has no SYNC
    }
    EXPECT_GT(plain->memory.memory[0xE1], 0);  // the NMI handler's count
    ASSERT_EQ(mapped->memory.accesses, expected);
    EXPECT_EQ(mapped->c.registers, plain->c.registers);
    EXPECT_EQ(mapped->c.cycles, plain->c.cycles);
    EXPECT_EQ(mapped->memory.memory, plain->memory.memory);
    if (allDevices) {
      EXPECT_EQ(takenNmis(plain->memory.accesses),
                modelledNmis(plain->memory.accesses, plain->line));
    }
  }
}

// ---------------------------------------------------------------------------
// RDY. A device pulls RDY inside one bus call and releases it inside a later
// one. The NMOS part stops in the first read at or after the call that pulled
// it (a write goes through), the 65C02 in that call's access whatever it is;
// the stopped access is made again in every call up to the one that releases
// RDY, which completes it. So the trace is the unstopped one with that access
// repeated, which is what each row checks, for each class of cycle.

struct rdyRow {
  const char* what;
  std::vector<std::uint8_t> program;  // at $0400, NOPs after it
  bool irq;                           // asserted from the start
  std::size_t pull;                   // the call that pulls RDY
};

void PrintTo(const rdyRow& row, std::ostream* os) { *os << row.what; }

// clang-format off
const rdyRow rdyRows[] = {
    {"an operand read",                      {0xAD, 0x00, 0x20},       false, 3},  // LDA abs
    {"an operand fetch",                     {0xAD, 0x00, 0x20},       false, 1},
    {"an opcode read",                       {0xEA},                   false, 2},  // the next NOP's
    {"a dummy read of an index cycle",       {0xBD, 0xF0, 0x20},       false, 3},  // LDA abs,X across
    {"a dummy read of an implied instruction", {0xEA},                 false, 1},
    {"a write",                              {0x8D, 0x00, 0x20},       false, 3},  // STA abs
    {"the first write of a modify",          {0xEE, 0x00, 0x20},       false, 4},  // INC abs
    {"the last write of a modify",           {0xEE, 0x00, 0x20},       false, 5},
    {"a push",                               {0x48},                   false, 2},  // PHA
    {"a pull",                               {0x68},                   false, 3},  // PLA
    {"the stack read of a pull",             {0x68},                   false, 2},
    {"a push of an interrupt sequence",      {0xEA},                   true,  5},  // IRQ after NOP
    {"a vector read of an interrupt sequence", {0xEA},                 true,  7},
    {"the first read of an interrupt sequence", {0xEA},                true,  2},
};
// clang-format on

class Rdy : public testing::TestWithParam<rdyRow> {};

struct rdyMachine {
  cpu c;
  recordingBus memory;
  std::size_t pull = 0, release = 0;

  explicit rdyMachine(const rdyRow& row) {
    for (std::size_t a = 0x0400; a < 0x0500; ++a) memory.memory[a] = 0xEA;
    place(memory, programStart, row.program);
    place(memory, irqHandler, {0xEA});
    vectors(memory);
    c.registers.setPC(programStart);
    c.registers.setSP(0xFF);
    c.registers.setX(0x20);
    c.irq = row.irq;
    memory.context = this;
  }
  void pullAt(std::size_t at) {
    pull = at;
    release = at + 4;
    memory.onAccess = [](void* context, std::size_t index) {
      auto& m = *static_cast<rdyMachine*>(context);
      if (index == m.pull) m.c.rdy = false;
      if (index == m.release) m.c.rdy = true;
    };
  }
};

template <class Model>
void checkRdy(const rdyRow& row, bool stepping) {
  const auto unstopped = std::make_unique<rdyMachine>(row);
  run<Model>(unstopped->c, unstopped->memory, 20);
  const std::vector<access>& plain = unstopped->memory.accesses;

  std::size_t held = row.pull;
  if constexpr (!Model::cmos) {
    while (plain[held].direction == kind::write) ++held;
  }
  std::vector<access> expected(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(held));
  const std::size_t release = row.pull + 4;
  for (std::size_t i = held; i <= release; ++i) expected.push_back(plain[held]);
  expected.insert(expected.end(), plain.begin() + static_cast<std::ptrdiff_t>(held) + 1,
                  plain.end());

  const auto m = std::make_unique<rdyMachine>(row);
  m->pullAt(row.pull);
  if (stepping) {
    while (m->memory.accesses.size() < expected.size()) step<Model>(m->c, m->memory);
  } else {
    run<Model>(m->c, m->memory, static_cast<std::int64_t>(20 + release - held));
  }
  EXPECT_EQ(m->c.cycles, m->memory.accesses.size());
  m->memory.accesses.resize(std::min(m->memory.accesses.size(), expected.size()));
  EXPECT_EQ(m->memory.accesses,
            std::vector<access>(
                expected.begin(),
                expected.begin() + static_cast<std::ptrdiff_t>(m->memory.accesses.size())));
  EXPECT_GE(m->memory.accesses.size(), release + 2);
}

TEST_P(Rdy, StopsTheProcessorInTheRightCycleAndRepeatsItsAccess) {
  for (const bool stepping : {false, true}) {
    SCOPED_TRACE(stepping ? "step" : "run");
    {
      SCOPED_TRACE("nmos6502");
      checkRdy<nmos6502>(GetParam(), stepping);
    }
    {
      SCOPED_TRACE("ricoh2a03");
      checkRdy<ricoh2a03>(GetParam(), stepping);
    }
    {
      SCOPED_TRACE("wdc65c02");
      checkRdy<wdc65c02>(GetParam(), stepping);
    }
  }
}

std::string rdyName(const testing::TestParamInfo<rdyRow>& row) {
  std::string name;
  for (const char ch : std::string(row.param.what)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cycles, Rdy, testing::ValuesIn(rdyRows), rdyName);

TEST(Rdy, TheNmosPartFinishesAWriteAndTheWdc65c02HoldsIt) {
  const rdyRow sta{"STA abs", {0x8D, 0x00, 0x20}, false, 3};
  const auto nmos = std::make_unique<rdyMachine>(sta);
  nmos->pullAt(3);
  step<nmos6502>(nmos->c, nmos->memory);
  EXPECT_EQ(nmos->memory.accesses.size(), 4U);  // the write went through
  const auto cmos = std::make_unique<rdyMachine>(sta);
  cmos->pullAt(3);
  EXPECT_EQ(step<wdc65c02>(cmos->c, cmos->memory), 4 + 4);
  const std::vector<access>& seen = cmos->memory.accesses;
  ASSERT_EQ(seen.size(), 8U);
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(seen[i], testing_bus::write(0x2000, 0x00));
}

// RDY held low by the host: the processor stops in its next read, for the whole
// budget, a call a cycle on a bus whose calls could raise it, none on memory.
TYPED_TEST(Lines, RdyHeldByTheHostSpendsTheBudgetInTheNextRead) {
  using Model = TypeParam;
  const rdyRow nop{"NOP", {0xEA}, false, 0};
  const auto m = std::make_unique<rdyMachine>(nop);
  m->c.rdy = false;
  EXPECT_EQ(run<Model>(m->c, m->memory, 10), 10);
  EXPECT_EQ(step<Model>(m->c, m->memory), 1);
  EXPECT_EQ(m->memory.accesses, std::vector<access>(11, testing_bus::fetch(programStart, 0xEA)));
  EXPECT_EQ(m->c.registers.getPC(), programStart);
  m->c.rdy = true;
  EXPECT_EQ(step<Model>(m->c, m->memory), 2);
  EXPECT_EQ(m->c.cycles, 13U);

  const auto flat = std::make_unique<memory>();
  flat->cells[programStart] = 0xEA;
  cpu c;
  c.registers.setPC(programStart);
  c.rdy = false;
  EXPECT_EQ(run<Model>(c, *flat, 100), 100);
  EXPECT_EQ(step<Model>(c, *flat), 1);
  EXPECT_EQ(c.registers.getPC(), programStart);
  EXPECT_EQ(c.cycles, 101U);
  const runResult unbounded = run<Model>(c, *flat, runLimits{.instructions = 5});
  EXPECT_EQ(unbounded.reason, stopReason::waiting);
  EXPECT_EQ(unbounded.cycles, 0);

  // The mapped bus: plain memory holds the processor for the budget; a device's
  // page sees the read made again.
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, flat->cells);
  EXPECT_EQ(run<Model>(c, bus, 50), 50);
  EXPECT_EQ(c.registers.getPC(), programStart);
  const auto device = std::make_unique<rdyMachine>(nop);
  device->c.rdy = false;
  bus.mapDevice(0x0400, 0x04FF, {&deviceRead, &deviceWrite, &device->memory});
  EXPECT_EQ(run<Model>(device->c, bus, 6), 6);
  EXPECT_EQ(device->memory.accesses, std::vector<access>(6, testing_bus::read(programStart, 0xEA)));
}

// A device on a mapped bus that pulls RDY in a write: the processor stops in its
// next read, made again on the device's page while RDY is low, and the run goes
// on from its fast path once the device releases it.
TYPED_TEST(Lines, RdyFromAMappedDeviceStopsTheProcessorUntilTheDeviceReleasesIt) {
  using Model = TypeParam;
  struct dma {
    cpu* c = nullptr;
    int left = 0;
    int calls = 0;
    bool started = false;
    // Every call counts down a started transfer; the tenth releases RDY.
    static void tick(dma& d) {
      ++d.calls;
      if (d.left > 0 && --d.left == 0) d.c->rdy = true;
    }
    static std::uint8_t read(void* self, std::uint16_t) {
      tick(*static_cast<dma*>(self));
      return 0xEA;  // NOP
    }
    static void write(void* self, std::uint16_t, std::uint8_t) {
      auto& d = *static_cast<dma*>(self);
      if (d.started) {
        tick(d);  // the 65C02's held write, made again
        return;
      }
      ++d.calls;
      d.started = true;
      d.c->rdy = false;
      d.left = 10;
    }
  };
  std::array<std::uint8_t, 0x10000> ram{};
  // STA $D000, then the NOPs the device answers at $D003 on.
  ram[0xCFFD] = 0x8D;
  ram[0xCFFE] = 0x00;
  ram[0xCFFF] = 0xD0;
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram);
  dma d;
  cpu c;
  d.c = &c;
  bus.mapDevice(0xD000, 0xD0FF, {&dma::read, &dma::write, &d});
  c.registers.setPC(0xCFFD);
  const std::int64_t ran = run<Model>(c, bus, 30);
  EXPECT_TRUE(c.rdy);
  EXPECT_EQ(d.calls, static_cast<int>(c.cycles) - 3);  // every cycle after STA's reads
  EXPECT_EQ(ran, static_cast<std::int64_t>(c.cycles));
  EXPECT_GE(ran, 30);
  // 4 for STA (5 on the 65C02, whose write is held too), 9 held, then NOPs.
  const std::int64_t held = Model::cmos ? 10 : 9;
  EXPECT_EQ((ran - 4 - held) % 2, 0);
  EXPECT_EQ(c.registers.getPC(), 0xD000 + (ran - 4 - held) / 2);
}

}  // namespace
}  // namespace quarvel
