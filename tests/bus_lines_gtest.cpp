// Tests of what the host and the bus's devices do to a running processor: stops
// that cost no bus cycle, NMI edges latched in every cycle, and the RDY line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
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

}  // namespace
}  // namespace quarvel
