// Stops that cost no bus cycle: a run stopped and resumed makes the accesses of
// an unstopped one.
#include "bus_lines.hpp"

namespace quarvel {
namespace {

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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
        const std::int64_t budget = std::max<std::int64_t>(
            1, std::min<std::int64_t>(left, static_cast<std::int64_t>(rng() % 300)));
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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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

}  // namespace
}  // namespace quarvel
