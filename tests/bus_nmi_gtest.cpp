// NMI edges latched in every cycle, against a model of the edge detector.
#include "bus_lines.hpp"

namespace quarvel {
namespace {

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

// Where each instruction's opcode is fetched in the trace.
std::vector<std::size_t> opcodeFetches(const std::vector<access>& trace) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].direction == kind::fetch) starts.push_back(i);
  }
  return starts;
}

// Whether the fetch at `s` starts an NMI sequence: its vector read in cycles 6 and 7.
bool nmiSequenceAt(const std::vector<access>& trace, std::size_t s) {
  return s + 6 < trace.size() && trace[s + 5].address == 0xFFFA && trace[s + 6].address == 0xFFFB &&
         trace[s + 5].direction == kind::read;
}

// Where the model takes an NMI: for each opcode fetch in the trace, whether an
// NMI sequence follows the instruction it starts.
std::vector<bool> modelledNmis(const std::vector<access>& trace, const std::vector<bool>& line) {
  const std::vector<std::size_t> starts = opcodeFetches(trace);
  const auto isNmi = [&](std::size_t s) { return nmiSequenceAt(trace, s); };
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
  const std::vector<std::size_t> starts = opcodeFetches(trace);
  const auto isNmi = [&](std::size_t s) { return nmiSequenceAt(trace, s); };
  std::vector<bool> taken;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    if (!isNmi(starts[n])) taken.push_back(isNmi(starts[n + 1]));
  }
  return taken;
}

TYPED_TEST(Lines, NmiPulsesAreTakenWhereTheEdgeDetectorSays) {
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
  using Model = TypeParam;  // NOLINT(readability-identifier-naming): a model, as elsewhere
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
