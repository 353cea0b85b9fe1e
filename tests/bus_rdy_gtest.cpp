// The RDY line: which cycle it stops in, for each class of cycle and model.
#include "bus_lines.hpp"

namespace quarvel {
namespace {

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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
