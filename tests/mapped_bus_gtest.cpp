// Tests of the mapped bus: its RAM, ROM, unmapped and device pages, and the
// library's step, reset and run over it, which make plain accesses themselves
// and must leave every device access to the device, in the order a bus of one
// call a cycle sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "recording_bus.hpp"

namespace quarvel {

// Names in failure messages, not byte dumps.
void PrintTo(stopReason reason, std::ostream* os) {
  constexpr std::array<const char*, 7> names = {"cycles",      "instructions", "halted", "waiting",
                                                "stopRequest", "breakpoint",   "trap"};
  const auto i = static_cast<std::size_t>(reason);
  *os << (i < names.size() ? names[i] : "?");
}

void PrintTo(runState execution, std::ostream* os) {
  constexpr std::array<const char*, 4> names = {"running", "waiting", "stopped", "jammed"};
  const auto i = static_cast<std::size_t>(execution);
  *os << (i < names.size() ? names[i] : "?");
}

namespace {

using testing_bus::access;
using testing_bus::read;
using testing_bus::recordingBus;
using testing_bus::write;
using bytes = std::vector<std::uint8_t>;
using memory64k = std::array<std::uint8_t, 0x10000>;

// A test name from a row's `what`: its letters and digits.
std::string alphanumeric(std::string_view what) {
  std::string name;
  for (const char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

template <class Row>
std::string testName(const testing::TestParamInfo<Row>& p) {
  return alphanumeric(p.param.what);
}

// Bytes to place at an address.
struct chunk {
  std::uint16_t address;
  bytes content;
};

void place(std::span<std::uint8_t> memory, const std::vector<chunk>& chunks) {
  for (const chunk& c : chunks) {
    for (std::size_t i = 0; i < c.content.size(); ++i) memory[c.address + i] = c.content[i];
  }
}

// 64 KiB behind device pages that log every access. A device cannot tell an
// opcode fetch from a read, so both log as reads.
struct loggedMemory {
  memory64k memory{};
  std::vector<access> accesses;
};

std::uint8_t loggedRead(void* context, std::uint16_t address) {
  auto& m = *static_cast<loggedMemory*>(context);
  m.accesses.push_back(read(address, m.memory[address]));
  return m.memory[address];
}

void loggedWrite(void* context, std::uint16_t address, std::uint8_t value) {
  auto& m = *static_cast<loggedMemory*>(context);
  m.memory[address] = value;
  m.accesses.push_back(write(address, value));
}

mappedBus::device loggedDevice(loggedMemory& m) { return {&loggedRead, &loggedWrite, &m}; }

// A recording bus's accesses as a device sees them: fetches are reads. With a
// page, only the accesses there.
std::vector<access> asDeviceSees(const std::vector<access>& recorded, int page = -1) {
  std::vector<access> seen;
  for (access a : recorded) {
    if (page >= 0 && a.address >> 8 != page) continue;
    if (a.direction == testing_bus::kind::fetch) a.direction = testing_bus::kind::read;
    seen.push_back(a);
  }
  return seen;
}

// ---------------------------------------------------------------------------
// The bus on its own.

TEST(MappedBus, ReadsAndWritesRamInPlace) {
  std::vector<std::uint8_t> ram(0x2000);
  mappedBus bus;
  bus.mapRam(0x2000, 0x3FFF, ram);
  ram[0x0100] = 0x5A;
  EXPECT_EQ(bus.read(0x2100), 0x5A);
  bus.write(0x3FFF, 0xC3);
  EXPECT_EQ(ram[0x1FFF], 0xC3);
  bus.write(0x2000, 0x11);
  EXPECT_EQ(ram[0x0000], 0x11);
  EXPECT_EQ(bus.fetch(0x2000), 0x11);
  EXPECT_EQ(bus.readPage(0x2345), ram.data() + 0x0300);
  EXPECT_EQ(bus.writePage(0x2345), ram.data() + 0x0300);
  EXPECT_EQ(bus.fetchPage(0x2345), ram.data() + 0x0300);
}

TEST(MappedBus, RomPagesReadTheirBytesAndIgnoreWrites) {
  std::vector<std::uint8_t> rom(0x0200);
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::vector<std::uint8_t> original = rom;
  mappedBus bus;
  bus.mapRom(0xFE00, 0xFFFF, rom);
  EXPECT_EQ(bus.read(0xFE00), original[0x000]);
  EXPECT_EQ(bus.read(0xFFFF), original[0x1FF]);
  for (const std::uint16_t a : std::array<std::uint16_t, 4>{0xFE00, 0xFE80, 0xFF00, 0xFFFF}) {
    bus.write(a, static_cast<std::uint8_t>(~bus.read(a)));
  }
  EXPECT_EQ(rom, original);
  EXPECT_EQ(bus.read(0xFE80), original[0x080]);
  EXPECT_EQ(bus.readPage(0xFF10), rom.data() + 0x100);
  EXPECT_EQ(bus.fetchPage(0xFF10), rom.data() + 0x100);
}

TEST(MappedBus, UnmappedPagesReadFFAndDropWrites) {
  std::vector<std::uint8_t> ram(0x0100, 0x42);
  mappedBus bus;
  for (const std::uint16_t a : std::array<std::uint16_t, 3>{0x0000, 0x1234, 0xFFFF}) {
    bus.write(a, 0x00);
    EXPECT_EQ(bus.read(a), 0xFF) << a;
  }
  bus.mapRam(0x8000, 0x80FF, ram);
  bus.unmap(0x8000, 0x80FF);
  bus.write(0x8010, 0x00);
  EXPECT_EQ(bus.read(0x8010), 0xFF);
  EXPECT_EQ(ram[0x10], 0x42);
}

TEST(MappedBus, DeviceFunctionsSeeTheAddressesAndValues) {
  loggedMemory m;
  m.memory[0xC0FF] = 0x99;
  m.memory[0xC100] = 0x98;
  mappedBus bus;
  bus.mapDevice(0xC000, 0xC1FF, loggedDevice(m));
  bus.write(0xC012, 0x34);
  EXPECT_EQ(bus.read(0xC0FF), 0x99);
  EXPECT_EQ(bus.fetch(0xC100), 0x98);
  bus.write(0xC1FF, 0x56);
  EXPECT_EQ(m.accesses, (std::vector<access>{write(0xC012, 0x34), read(0xC0FF, 0x99),
                                             read(0xC100, 0x98), write(0xC1FF, 0x56)}));
  EXPECT_EQ(bus.readPage(0xC000), nullptr);
  EXPECT_EQ(bus.writePage(0xC1FF), nullptr);
  EXPECT_EQ(bus.fetchPage(0xC000), nullptr);
}

TEST(MappedBus, ADeviceWithoutAReadFunctionReadsFF) {
  loggedMemory m;
  mappedBus bus;
  bus.mapDevice(0xD000, 0xD0FF, {nullptr, &loggedWrite, &m});
  bus.mapDevice(0xD100, 0xD1FF, {});
  EXPECT_EQ(bus.read(0xD000), 0xFF);
  bus.write(0xD001, 0x12);
  EXPECT_EQ(m.accesses, (std::vector<access>{write(0xD001, 0x12)}));
  EXPECT_EQ(bus.read(0xD100), 0xFF);
  bus.write(0xD100, 0x12);  // nowhere to go
  EXPECT_EQ(bus.read(0xD100), 0xFF);
}

TEST(MappedBus, ARemappedPageTakesEffectFromTheNextAccess) {
  std::vector<std::uint8_t> bank0(0x0100, 0x00);
  std::vector<std::uint8_t> bank1(0x0100, 0x11);
  loggedMemory m;
  mappedBus bus;
  bus.mapRam(0x8000, 0x80FF, bank0);
  bus.write(0x8001, 0xA0);
  bus.mapRam(0x8000, 0x80FF, bank1);
  EXPECT_EQ(bus.read(0x8001), 0x11);
  bus.write(0x8002, 0xB1);
  EXPECT_EQ(bank1[0x02], 0xB1);
  EXPECT_EQ(bank0[0x01], 0xA0);
  EXPECT_EQ(bank0[0x02], 0x00);
  bus.mapDevice(0x8000, 0x80FF, loggedDevice(m));
  EXPECT_EQ(bus.read(0x8001), 0x00);
  EXPECT_EQ(m.accesses, (std::vector<access>{read(0x8001, 0x00)}));
  bus.mapRom(0x8000, 0x80FF, bank0);
  EXPECT_EQ(bus.read(0x8001), 0xA0);
  EXPECT_EQ(m.accesses.size(), 1U);
}

TEST(MappedBus, BreakpointsLeaveFetchesToTheSlowPathOfTheirPageOnly) {
  std::vector<std::uint8_t> ram(0x10000);
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram);
  bus.setBreakpoint(0x1234);
  bus.setBreakpoint(0x1280);
  EXPECT_TRUE(bus.breakpointAt(0x1234));
  EXPECT_FALSE(bus.breakpointAt(0x1235));
  EXPECT_EQ(bus.fetchPage(0x1200), nullptr);
  EXPECT_EQ(bus.readPage(0x1200), ram.data() + 0x1200);
  EXPECT_EQ(bus.fetchPage(0x1300), ram.data() + 0x1300);
  bus.clearBreakpoint(0x1234);
  EXPECT_EQ(bus.fetchPage(0x1200), nullptr);  // $1280 still waits
  bus.clearBreakpoints();
  EXPECT_FALSE(bus.breakpointAt(0x1280));
  EXPECT_EQ(bus.fetchPage(0x1200), ram.data() + 0x1200);
}

// Ranges that are not whole pages, and memories that do not cover them.
struct badRangeRow {
  const char* what;
  std::uint16_t first, last;
  std::size_t bytes;   // of the memory given
  bool badForDevices;  // the range alone is wrong: mapDevice and unmap refuse it too
};

void PrintTo(const badRangeRow& row, std::ostream* os) { *os << row.what; }

const badRangeRow badRanges[] = {
    {"first not at a page start", 0x2001, 0x20FF, 0x0100, true},
    {"last not at a page end", 0x2000, 0x20FE, 0x0100, true},
    {"last below first", 0x3000, 0x20FF, 0x1100, true},
    {"a single byte", 0x2000, 0x2000, 0x0100, true},
    {"memory a byte short", 0x2000, 0x21FF, 0x01FF, false},
    {"memory a byte short of all 64 KiB", 0x0000, 0xFFFF, 0xFFFF, false},
    {"no memory", 0x2000, 0x20FF, 0, false},
};

class BadRange : public testing::TestWithParam<badRangeRow> {};

// The pages as run sees them, to show that a refused mapping changed none.
struct pageTables {
  std::array<const std::uint8_t*, 256> reads{}, fetches{};
  std::array<std::uint8_t*, 256> writes{};
  friend bool operator==(const pageTables&, const pageTables&) = default;
};

pageTables tablesOf(const mappedBus& bus) {
  pageTables t;
  for (std::size_t page = 0; page < 256; ++page) {
    const auto a = static_cast<std::uint16_t>(page << 8);
    t.reads[page] = bus.readPage(a);
    t.writes[page] = bus.writePage(a);
    t.fetches[page] = bus.fetchPage(a);
  }
  return t;
}

TEST_P(BadRange, ThrowsAndMapsNothing) {
  const badRangeRow& row = GetParam();
  std::vector<std::uint8_t> ram(0x10000, 0x77);
  std::vector<std::uint8_t> memory(row.bytes, 0x55);
  loggedMemory m;
  m.memory[0x2080] = 0x66;
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, ram);
  bus.mapDevice(0x2000, 0x20FF, loggedDevice(m));
  bus.mapRom(0x2100, 0x21FF, std::span(ram).subspan(0x8000, 0x100));
  const pageTables before = tablesOf(bus);

  EXPECT_THROW(bus.mapRam(row.first, row.last, memory), std::invalid_argument);
  EXPECT_THROW(bus.mapRom(row.first, row.last, memory), std::invalid_argument);
  if (row.badForDevices) {
    EXPECT_THROW(bus.mapDevice(row.first, row.last, {}), std::invalid_argument);
    EXPECT_THROW(bus.unmap(row.first, row.last), std::invalid_argument);
  }
  EXPECT_TRUE(tablesOf(bus) == before);
  EXPECT_EQ(bus.read(0x2080), 0x66);  // still the device
  EXPECT_EQ(m.accesses, (std::vector<access>{read(0x2080, 0x66)}));
  bus.write(0x2100, 0x00);  // still the ROM
  EXPECT_EQ(ram[0x8000], 0x77);
  EXPECT_EQ(bus.read(0x3000), 0x77);
  EXPECT_EQ(memory, std::vector<std::uint8_t>(row.bytes, 0x55));
}

INSTANTIATE_TEST_SUITE_P(Ranges, BadRange, testing::ValuesIn(badRanges), testName<badRangeRow>);

// ---------------------------------------------------------------------------
// Documented NMOS bus cycles as a device sees them, one step at a time.

struct sequenceRow {
  const char* what;
  bytes instruction;  // at $0300
  std::uint8_t a, x, p;
  std::vector<chunk> cells;
  std::vector<access> expected;  // every page a device
};

void PrintTo(const sequenceRow& row, std::ostream* os) { *os << row.what; }

// clang-format off
const sequenceRow sequenceRows[] = {
    {"JSR pushes before it reads its target high byte", {0x20, 0x00, 0x05}, 0, 0, 0x20, {},
     {read(0x0300, 0x20), read(0x0301, 0x00), read(0x01FD, 0x00), write(0x01FD, 0x03),
      write(0x01FC, 0x02), read(0x0302, 0x05)}},
    {"BRK pushes then reads the vector", {0x00, 0xEA}, 0, 0, 0x20, {{0xFFFE, {0x10, 0x06}}},
     {read(0x0300, 0x00), read(0x0301, 0xEA), write(0x01FD, 0x03), write(0x01FC, 0x02),
      write(0x01FB, 0x30), read(0xFFFE, 0x10), read(0xFFFF, 0x06)}},
    {"INC abs writes the old value then the new", {0xEE, 0x10, 0xC0}, 0, 0, 0x20,
     {{0xC010, {0x5A}}},
     {read(0x0300, 0xEE), read(0x0301, 0x10), read(0x0302, 0xC0), read(0xC010, 0x5A),
      write(0xC010, 0x5A), write(0xC010, 0x5B)}},
    {"ASL abs,X reads the uncarried address first", {0x1E, 0xF0, 0xC0}, 0, 0x20, 0x20,
     {{0xC010, {0x01}}, {0xC110, {0x81}}},
     {read(0x0300, 0x1E), read(0x0301, 0xF0), read(0x0302, 0xC0), read(0xC010, 0x01),
      read(0xC110, 0x81), write(0xC110, 0x81), write(0xC110, 0x02)}},
    {"LDA abs,X across a page reads the uncarried address first", {0xBD, 0xF0, 0xC0}, 0, 0x20,
     0x20, {{0xC010, {0x11}}, {0xC110, {0x22}}},
     {read(0x0300, 0xBD), read(0x0301, 0xF0), read(0x0302, 0xC0), read(0xC010, 0x11),
      read(0xC110, 0x22)}},
    {"STA abs,X reads its target before writing it", {0x9D, 0x00, 0xC0}, 0x77, 0x10, 0x20,
     {{0xC010, {0x33}}},
     {read(0x0300, 0x9D), read(0x0301, 0x00), read(0x0302, 0xC0), read(0xC010, 0x33),
      write(0xC010, 0x77)}},
    {"PHA reads the next byte then pushes", {0x48, 0xEA}, 0x42, 0, 0x20, {},
     {read(0x0300, 0x48), read(0x0301, 0xEA), write(0x01FD, 0x42)}},
};
// clang-format on

class DocumentedSequence : public testing::TestWithParam<sequenceRow> {};

TEST_P(DocumentedSequence, IsWhatADeviceSees) {
  const sequenceRow& row = GetParam();
  auto m = std::make_unique<loggedMemory>();
  place(m->memory, {{0x0300, row.instruction}});
  place(m->memory, row.cells);
  mappedBus bus;
  bus.mapDevice(0x0000, 0xFFFF, loggedDevice(*m));
  cpu c{};
  c.registers.setPC(0x0300);
  c.registers.setSP(0xFD);
  c.registers.setA(row.a);
  c.registers.setX(row.x);
  c.registers.setP(row.p);
  EXPECT_EQ(step(c, bus), static_cast<int>(row.expected.size()));
  EXPECT_EQ(m->accesses, row.expected);
  EXPECT_EQ(c.cycles, row.expected.size());
}

INSTANTIATE_TEST_SUITE_P(Nmos, DocumentedSequence, testing::ValuesIn(sequenceRows),
                         testName<sequenceRow>);

TEST(MappedReset, ReadsWhereTheInterruptPushesThenTheVector) {
  auto m = std::make_unique<loggedMemory>();
  place(m->memory, {{0x0300, {0xEA}}, {0xFFFC, {0x00, 0x04}}});
  mappedBus bus;
  bus.mapDevice(0x0000, 0xFFFF, loggedDevice(*m));
  cpu c{};
  c.registers.setPC(0x0300);
  c.registers.setSP(0xFD);
  c.execution = runState::jammed;
  EXPECT_EQ(reset(c, bus), 7);
  EXPECT_EQ(m->accesses,
            (std::vector<access>{read(0x0300, 0xEA), read(0x0300, 0xEA), read(0x01FD, 0x00),
                                 read(0x01FC, 0x00), read(0x01FB, 0x00), read(0xFFFC, 0x00),
                                 read(0xFFFD, 0x04)}));
  EXPECT_EQ(c.registers.getPC(), 0x0400);
  EXPECT_EQ(c.registers.getSP(), 0xFA);
  EXPECT_TRUE(c.registers.getFlag(flagI));
  EXPECT_EQ(c.execution, runState::running);
}

// ---------------------------------------------------------------------------
// run over devices against the template step over a recording bus: the same
// program from the same state must make the same accesses, whether the run
// makes them itself or leaves them to the bus.

// Touches device pages in every way an instruction does: data reads and writes,
// a read-modify-write on a register, the uncarried reads of indexed modes, the
// stack, a JSR whose target high byte is read after its pushes from the next
// page, BRK through the vector page and RTI. 22 instructions, the last JMP *.
// clang-format off
const std::vector<chunk> accessProgram = {
    {0x0080, {0xFE, 0xC0}},      // the pointer for (zp),Y: $C0FE
    {0x0200, {0xA2, 0x20,        // LDX #$20
              0xA0, 0x05,        // LDY #$05
              0xA9, 0x5A,        // LDA #$5A
              0x8D, 0x10, 0xC0,  // STA $C010
              0xEE, 0x10, 0xC0,  // INC $C010
              0xAD, 0x10, 0xC0,  // LDA $C010
              0xBD, 0xF0, 0xC0,  // LDA $C0F0,X: $C010 uncarried, then $C110
              0x9D, 0xF0, 0xBF,  // STA $BFF0,X: $BF10 uncarried, then $C010
              0x1E, 0x00, 0xC0,  // ASL $C000,X
              0xB1, 0x80,        // LDA ($80),Y: $C003 uncarried, then $C103
              0x91, 0x80,        // STA ($80),Y
              0x48,              // PHA
              0x68,              // PLA
              0x4C, 0xFE, 0x03,  // JMP $03FE
              0xC6, 0x80,        // $0221: DEC $80
              0xE6, 0x80,        // INC $80
              0x4C, 0x25, 0x02}},  // $0225: JMP $0225
    {0x03FE, {0x20, 0x00, 0x06}},  // JSR $0600, its high byte at $0400
    {0x0401, {0x00, 0xEA,          // BRK, back at $0403
              0x4C, 0x21, 0x02}},  // JMP $0221
    {0x0600, {0x60}},              // RTS
    {0x0610, {0x40}},              // RTI
    {0xC103, {0x33}},
    {0xC110, {0x77}},
    {0xFFFE, {0x10, 0x06}},
};
// clang-format on
constexpr std::uint64_t accessProgramInstructions = 22;
constexpr std::uint16_t accessProgramEnd = 0x0225;

cpu accessProgramStart() {
  cpu c{};
  c.registers.setPC(0x0200);
  c.registers.setSP(0xFD);
  c.registers.setP(0x24);
  return c;
}

using recordedStep = int (*)(cpu&, recordingBus&);

struct modelRow {
  const char* what;
  model m;
  recordedStep stepRecorded;
};

void PrintTo(const modelRow& row, std::ostream* os) { *os << row.what; }

const modelRow accessModels[] = {
    {"nmos6502 documented", model::nmos6502Documented, &step<nmos6502Documented, recordingBus>},
    {"wdc65c02", model::wdc65c02, &step<wdc65c02, recordingBus>},
};

// The program stepped on a recording bus: the reference.
std::unique_ptr<recordingBus> recordAccessProgram(const modelRow& row, cpu& c) {
  auto recorded = std::make_unique<recordingBus>();
  place(recorded->memory, accessProgram);
  for (std::uint64_t i = 0; i < accessProgramInstructions; ++i) row.stepRecorded(c, *recorded);
  return recorded;
}

class EveryPageADevice : public testing::TestWithParam<modelRow> {};

TEST_P(EveryPageADevice, RunMakesTheRecordedAccesses) {
  const modelRow& row = GetParam();
  cpu reference = accessProgramStart();
  const auto recorded = recordAccessProgram(row, reference);
  ASSERT_EQ(reference.registers.getPC(), accessProgramEnd);

  auto m = std::make_unique<loggedMemory>();
  place(m->memory, accessProgram);
  mappedBus bus;
  bus.mapDevice(0x0000, 0xFFFF, loggedDevice(*m));
  cpu c = accessProgramStart();
  const runResult r = run(c, bus, runLimits{.instructions = 100, .stopAtTrap = true}, row.m);
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(r.instructions, accessProgramInstructions);
  EXPECT_EQ(m->accesses, asDeviceSees(recorded->accesses));
  EXPECT_EQ(c.registers, reference.registers);
  EXPECT_EQ(c.cycles, reference.cycles);
  EXPECT_EQ(static_cast<std::uint64_t>(r.cycles), reference.cycles);
  EXPECT_TRUE(m->memory == recorded->memory);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryPageADevice, testing::ValuesIn(accessModels),
                         testName<modelRow>);

// One device page among RAM: only its accesses reach the device.
struct devicePageRow {
  const char* what;
  std::uint8_t page;
  bool nmosOnly = false;  // the 65C02 makes no access there: its device must see none
};

void PrintTo(const devicePageRow& row, std::ostream* os) { *os << row.what; }

const devicePageRow devicePages[] = {
    {"zero page", 0x00},
    {"stack", 0x01},
    {"code", 0x02},
    {"JSR target high byte RTS return read and the code after them", 0x04},
    {"registers", 0xC0},
    {"indexed targets past a carry", 0xC1},
    {"uncarried read of a store", 0xBF, true},
    {"vectors", 0xFF},
};

class OneDevicePage : public testing::TestWithParam<std::tuple<modelRow, devicePageRow>> {};

TEST_P(OneDevicePage, SeesWhatTheRecordingBusShowsThere) {
  const auto& [row, pageRow] = GetParam();
  cpu reference = accessProgramStart();
  const auto recorded = recordAccessProgram(row, reference);
  const std::vector<access> expected = asDeviceSees(recorded->accesses, pageRow.page);
  if (!pageRow.nmosOnly || row.m != model::wdc65c02) {
    ASSERT_FALSE(expected.empty()) << "the program does not touch that page";
  }

  auto m = std::make_unique<loggedMemory>();
  place(m->memory, accessProgram);
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, m->memory);
  const auto first = static_cast<std::uint16_t>(pageRow.page << 8);
  bus.mapDevice(first, static_cast<std::uint16_t>(first | 0xFF), loggedDevice(*m));
  cpu c = accessProgramStart();
  const runResult r = run(c, bus, runLimits{.instructions = 100, .stopAtTrap = true}, row.m);
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(r.instructions, accessProgramInstructions);
  EXPECT_EQ(m->accesses, expected);
  EXPECT_EQ(c.registers, reference.registers);
  EXPECT_EQ(c.cycles, reference.cycles);
  EXPECT_TRUE(m->memory == recorded->memory);
}

INSTANTIATE_TEST_SUITE_P(Pages, OneDevicePage,
                         testing::Combine(testing::ValuesIn(accessModels),
                                          testing::ValuesIn(devicePages)),
                         [](const testing::TestParamInfo<std::tuple<modelRow, devicePageRow>>& p) {
                           return alphanumeric(std::get<0>(p.param).what) + "Page" +
                                  alphanumeric(std::get<1>(p.param).what);
                         });

// An instruction whose bytes run past the end of their page: run reads the
// operands in the next page from that page, in RAM and from a device there.
struct pageEndRow {
  const char* what;
  std::uint16_t at;  // LDA $1234, then LDX #$56
};

void PrintTo(const pageEndRow& row, std::ostream* os) { *os << row.what; }

const pageEndRow pageEndRows[] = {
    {"all in one page", 0x02FA},
    {"the LDX operand in the next page", 0x02FC},
    {"the LDA high byte in the next page", 0x02FE},
    {"both LDA operand bytes in the next page", 0x02FF},
};

class PageEnd : public testing::TestWithParam<std::tuple<pageEndRow, bool>> {};

TEST_P(PageEnd, OperandsComeFromThePageTheyLieIn) {
  const auto& [row, nextPageDevice] = GetParam();
  auto m = std::make_unique<loggedMemory>();
  place(m->memory, {{row.at, {0xAD, 0x34, 0x12, 0xA2, 0x56}}, {0x1234, {0x77}}});
  // What the instructions would read at the wrong page's offsets, had they kept it.
  for (std::uint16_t a = 0x0200; a < 0x0205; ++a) m->memory[a] = 0xEE;
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, m->memory);
  if (nextPageDevice) bus.mapDevice(0x0300, 0x03FF, loggedDevice(*m));
  cpu c{};
  c.registers.setPC(row.at);
  const runResult r = run(c, bus, runLimits{.instructions = 2});
  EXPECT_EQ(r.instructions, 2U);
  EXPECT_EQ(c.registers.getA(), 0x77);
  EXPECT_EQ(c.registers.getX(), 0x56);
  EXPECT_EQ(c.registers.getPC(), row.at + 5);
  EXPECT_EQ(c.cycles, 6U);
  std::vector<access> expected;
  if (nextPageDevice) {
    for (int i = 0; i < 5; ++i) {
      const auto a = static_cast<std::uint16_t>(row.at + i);
      if (a >> 8 == 0x03) expected.push_back(read(a, m->memory[a]));
    }
  }
  EXPECT_EQ(m->accesses, expected);
}

INSTANTIATE_TEST_SUITE_P(Places, PageEnd,
                         testing::Combine(testing::ValuesIn(pageEndRows), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<pageEndRow, bool>>& p) {
                           return alphanumeric(std::get<0>(p.param).what) +
                                  (std::get<1>(p.param) ? "NextPageADevice" : "InRam");
                         });

// The NMOS read-modify-write on a register, as the cycle table has it: the read,
// the unmodified value written back, then the result.
TEST(DeviceRegister, NmosIncOnARegisterWritesTheOldValueThenTheNew) {
  auto m = std::make_unique<loggedMemory>();
  place(m->memory, accessProgram);
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, m->memory);
  bus.mapDevice(0xC000, 0xC0FF, loggedDevice(*m));
  cpu c = accessProgramStart();
  const runResult r = run(c, bus, runLimits{.instructions = 5});  // to the end of INC $C010
  EXPECT_EQ(r.reason, stopReason::instructions);
  EXPECT_EQ(c.registers.getPC(), 0x020C);
  EXPECT_EQ(m->accesses, (std::vector<access>{write(0xC010, 0x5A), read(0xC010, 0x5A),
                                              write(0xC010, 0x5A), write(0xC010, 0x5B)}));
}

// ---------------------------------------------------------------------------
// The limits of run and its stops, with the code in RAM, served by a device, and
// in a page whose fetches a breakpoint elsewhere leaves to the slow path.

// The memory behind every page, RAM unless a test maps a device over it.
struct machine {
  loggedMemory logged;
  mappedBus bus;
  cpu processor{};

  machine() {
    bus.mapRam(0x0000, 0xFFFF, logged.memory);
    processor.registers.setSP(0xFD);
    processor.registers.setP(0x20);
  }
  void serve(std::uint16_t first, std::uint16_t last) {
    bus.mapDevice(first, last, loggedDevice(logged));
  }
};

// The run starts at $0200 with LDX #$20, LDA #$11, JMP $C000 (2 + 2 + 3 cycles),
// and the code under test is at $C000.
constexpr std::uint16_t codeAt = 0xC000;
constexpr std::uint64_t leadInCycles = 7;
constexpr std::uint64_t leadInInstructions = 3;

std::unique_ptr<machine> machineWith(const bytes& code) {
  auto m = std::make_unique<machine>();
  place(m->logged.memory, {{0x0200, {0xA2, 0x20, 0xA9, 0x11, 0x4C, 0x00, 0xC0}}, {codeAt, code}});
  m->processor.registers.setPC(0x0200);
  return m;
}

// The registers after the lead-in, at an address.
registers afterLeadIn(std::uint16_t pc) {
  registers r;
  r.setA(0x11);
  r.setX(0x20);
  r.setSP(0xFD);
  r.setP(0x20);
  r.setPC(pc);
  return r;
}

struct codePlaceRow {
  const char* what;
  void (*arrange)(machine&);
};

void PrintTo(const codePlaceRow& row, std::ostream* os) { *os << row.what; }

const codePlaceRow codePlaces[] = {
    {"in RAM", [](machine&) {}},
    {"served by a device", [](machine& m) { m.serve(0xC000, 0xC0FF); }},
    {"in a page with a breakpoint", [](machine& m) { m.bus.setBreakpoint(0xC0F0); }},
};

class CodePlace : public testing::TestWithParam<codePlaceRow> {};

void requestStopOnWrite(void* context, std::uint16_t, std::uint8_t) {
  static_cast<mappedBus*>(context)->requestStop();
}

TEST_P(CodePlace, AStopFromADeviceWriteEndsRunBeforeTheNextInstruction) {
  // STA $D000 (the stop register), INX, JMP *
  const auto m = machineWith({0x8D, 0x00, 0xD0, 0xE8, 0x4C, 0x04, 0xC0});
  GetParam().arrange(*m);
  m->bus.mapDevice(0xD000, 0xD0FF, {nullptr, &requestStopOnWrite, &m->bus});
  cpu& c = m->processor;
  const runResult r = run(c, m->bus, runLimits{.instructions = 100, .stopAtTrap = true});
  EXPECT_EQ(r.reason, stopReason::stopRequest);
  EXPECT_EQ(c.registers, afterLeadIn(0xC003));  // INX not run
  EXPECT_EQ(r.instructions, leadInInstructions + 1);
  EXPECT_EQ(c.cycles, leadInCycles + 4);
  EXPECT_TRUE(m->bus.stopRequested());

  m->bus.clearStop();
  const runResult more = run(c, m->bus, runLimits{.instructions = 100, .stopAtTrap = true});
  EXPECT_EQ(more.reason, stopReason::trap);
  EXPECT_EQ(c.registers.getX(), 0x21);
  EXPECT_EQ(c.registers.getPC(), 0xC004);
  EXPECT_EQ(more.instructions, 2U);
  EXPECT_EQ(c.cycles, leadInCycles + 4 + 2 + 3);
}

TEST_P(CodePlace, AStopFromTheHostEndsRunAtOnceButNotStep) {
  const auto m = machineWith({0xE8, 0xE8});  // INX, INX
  GetParam().arrange(*m);
  cpu& c = m->processor;
  c.registers = afterLeadIn(codeAt);
  m->bus.requestStop();
  const runResult r = run(c, m->bus, runLimits{.instructions = 100});
  EXPECT_EQ(r.reason, stopReason::stopRequest);
  EXPECT_EQ(r.instructions, 0U);
  EXPECT_EQ(r.cycles, 0);
  EXPECT_EQ(c.registers, afterLeadIn(codeAt));
  EXPECT_EQ(c.cycles, 0U);

  EXPECT_EQ(step(c, m->bus), 2);
  EXPECT_EQ(c.registers.getX(), 0x21);
  EXPECT_EQ(run(c, m->bus, 100), 0);
  EXPECT_EQ(c.registers.getPC(), codeAt + 1);
}

TEST_P(CodePlace, ABreakpointStopsRunBeforeItUnlessItIsWhereRunStarts) {
  const auto m = machineWith({0xE8, 0x4C, 0x00, 0xC0});  // loop: INX, JMP loop
  GetParam().arrange(*m);
  cpu& c = m->processor;
  m->bus.setBreakpoint(codeAt + 1);
  const runResult r = run(c, m->bus, runLimits{.instructions = 100});
  EXPECT_EQ(r.reason, stopReason::breakpoint);
  registers expected = afterLeadIn(codeAt + 1);  // INX run, JMP not
  expected.setX(0x21);
  EXPECT_EQ(c.registers, expected);
  EXPECT_EQ(r.instructions, leadInInstructions + 1);
  EXPECT_EQ(c.cycles, leadInCycles + 2);

  // Again from the breakpoint: past it, round the loop and back to it.
  const runResult again = run(c, m->bus, runLimits{.instructions = 100});
  EXPECT_EQ(again.reason, stopReason::breakpoint);
  EXPECT_EQ(again.instructions, 2U);
  EXPECT_EQ(c.registers.getX(), 0x22);
  EXPECT_EQ(c.registers.getPC(), codeAt + 1);

  m->bus.clearBreakpoint(codeAt + 1);
  const runResult cleared = run(c, m->bus, runLimits{.instructions = 10});
  EXPECT_EQ(cleared.reason, stopReason::instructions);
  EXPECT_EQ(c.registers.getX(), 0x27);
}

TEST_P(CodePlace, AnInstructionBudgetEndsRunAfterThatMany) {
  const auto m = machineWith({0xE8, 0xC8, 0xE8});  // INX, INY, INX
  GetParam().arrange(*m);
  cpu& c = m->processor;
  const runResult r = run(c, m->bus, runLimits{.instructions = leadInInstructions + 2});
  EXPECT_EQ(r.reason, stopReason::instructions);
  EXPECT_EQ(r.instructions, leadInInstructions + 2);
  EXPECT_EQ(r.cycles, static_cast<std::int64_t>(leadInCycles + 4));
  registers expected = afterLeadIn(codeAt + 2);
  expected.setX(0x21);
  expected.setY(0x01);
  EXPECT_EQ(c.registers, expected);
}

TEST_P(CodePlace, ACycleBudgetEndsAtTheFirstBoundaryPastIt) {
  const auto m = machineWith({0xE8, 0xE8});
  GetParam().arrange(*m);
  cpu& c = m->processor;
  // 5 cycles end inside the JMP, which finishes at 7.
  EXPECT_EQ(run(c, m->bus, 5), 7);
  EXPECT_EQ(c.registers, afterLeadIn(codeAt));
  EXPECT_EQ(run(c, m->bus, 2), 2);
  EXPECT_EQ(c.registers.getX(), 0x21);
  EXPECT_EQ(c.cycles, leadInCycles + 2);
}

TEST_P(CodePlace, ATrapEndsRunAfterRunningItOnce) {
  const auto m = machineWith({0x4C, 0x00, 0xC0});  // JMP *
  GetParam().arrange(*m);
  cpu& c = m->processor;
  const runResult r = run(c, m->bus, runLimits{.instructions = 100, .stopAtTrap = true});
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(r.instructions, leadInInstructions + 1);
  EXPECT_EQ(r.cycles, static_cast<std::int64_t>(leadInCycles + 3));
  EXPECT_EQ(c.registers, afterLeadIn(codeAt));
  // Without stopAtTrap it goes round.
  const runResult on = run(c, m->bus, runLimits{.instructions = 4});
  EXPECT_EQ(on.reason, stopReason::instructions);
  EXPECT_EQ(on.cycles, 12);
}

TEST_P(CodePlace, AJamHaltsTheNmosPart) {
  const auto m = machineWith({0x02});
  GetParam().arrange(*m);
  cpu& c = m->processor;
  const runResult r = run(c, m->bus, runLimits{.instructions = 100}, model::nmos6502);
  EXPECT_EQ(r.reason, stopReason::halted);
  EXPECT_TRUE(c.halted());
  EXPECT_EQ(c.execution, runState::jammed);
  const runResult after = run(c, m->bus, runLimits{.instructions = 100}, model::nmos6502);
  EXPECT_EQ(after.reason, stopReason::halted);
  EXPECT_EQ(after.cycles, 0);
  EXPECT_EQ(after.instructions, 0U);
  EXPECT_EQ(step(c, m->bus, model::nmos6502), 0);
}

TEST_P(CodePlace, AnOpcodeTheDocumentedModelRefusesEndsTheRunAndChangesNothing) {
  const auto m = machineWith({0x02});
  GetParam().arrange(*m);
  cpu& c = m->processor;
  const runResult r = run(c, m->bus, runLimits{.instructions = 100});
  EXPECT_EQ(r.reason, stopReason::refused);
  EXPECT_EQ(r.instructions, leadInInstructions);
  EXPECT_EQ(c.registers, afterLeadIn(codeAt));
  EXPECT_EQ(c.cycles, leadInCycles);
  EXPECT_FALSE(c.halted());
  // The run without a result says so with lineError.
  EXPECT_THROW(run(c, m->bus, 100), lineError);
  EXPECT_EQ(c.registers, afterLeadIn(codeAt));
  EXPECT_EQ(c.cycles, leadInCycles);
}

INSTANTIATE_TEST_SUITE_P(Places, CodePlace, testing::ValuesIn(codePlaces), testName<codePlaceRow>);

// ---------------------------------------------------------------------------
// Bank switching during a run.

struct bankedMachine {
  std::array<std::array<std::uint8_t, 0x100>, 2> banks{};
  memory64k ram{};
  mappedBus bus;
};

// A write to the bank register maps bank (value & 1) at $8000.
void selectBank(void* context, std::uint16_t, std::uint8_t value) {
  auto& m = *static_cast<bankedMachine*>(context);
  m.bus.mapRam(0x8000, 0x80FF, m.banks[value & 1]);
}

TEST(BankSwitch, FromADeviceWriteTheNextInstructionComesFromTheNewBank) {
  auto m = std::make_unique<bankedMachine>();
  // bank 0: LDA #1, STA $D000, then what bank 1 replaces
  place(m->banks[0],
        {{0x00, {0xA9, 0x01, 0x8D, 0x00, 0xD0, 0xA2, 0x99, 0x4C, 0x07, 0x80}}, {0xF0, {0x10}}});
  // bank 1, from $8005: LDA $80F0, LDX #$42, JMP *
  place(m->banks[1], {{0x05, {0xAD, 0xF0, 0x80, 0xA2, 0x42, 0x4C, 0x0A, 0x80}}, {0xF0, {0x21}}});
  m->bus.mapRam(0x0000, 0xFFFF, m->ram);
  m->bus.mapRam(0x8000, 0x80FF, m->banks[0]);
  m->bus.mapDevice(0xD000, 0xD0FF, {nullptr, &selectBank, m.get()});
  cpu c{};
  c.registers.setPC(0x8000);
  const runResult r = run(c, m->bus, runLimits{.instructions = 100, .stopAtTrap = true});
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(r.instructions, 5U);
  EXPECT_EQ(c.registers.getPC(), 0x800A);
  EXPECT_EQ(c.registers.getA(), 0x21);
  EXPECT_EQ(c.registers.getX(), 0x42);
}

// A register page that, written, turns itself into RAM: the NMOS INC's second
// write, the result, lands in the RAM.
struct vanishingRegister {
  loggedMemory device;
  memory64k ram{};
  mappedBus bus;
};

void writeThenVanish(void* context, std::uint16_t address, std::uint8_t value) {
  auto& m = *static_cast<vanishingRegister*>(context);
  loggedWrite(&m.device, address, value);
  m.bus.mapRam(0xC000, 0xC0FF, std::span(m.ram).subspan(0xC000, 0x100));
}

TEST(BankSwitch, FromInsideAnInstructionItTakesEffectFromTheNextAccess) {
  auto m = std::make_unique<vanishingRegister>();
  m->device.memory[0xC010] = 0x41;
  place(m->ram, {{0x0200, {0xEE, 0x10, 0xC0, 0x4C, 0x03, 0x02}}});  // INC $C010, JMP *
  m->bus.mapRam(0x0000, 0xFFFF, m->ram);
  m->bus.mapDevice(0xC000, 0xC0FF, {&loggedRead, &writeThenVanish, m.get()});
  cpu c{};
  c.registers.setPC(0x0200);
  const runResult r = run(c, m->bus, runLimits{.instructions = 100, .stopAtTrap = true});
  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(m->device.accesses, (std::vector<access>{read(0xC010, 0x41), write(0xC010, 0x41)}));
  EXPECT_EQ(m->ram[0xC010], 0x42);
  EXPECT_EQ(m->bus.readPage(0xC010), m->ram.data() + 0xC000);
}

// ---------------------------------------------------------------------------
// A device that throws: the exception leaves run, and the cpu is as it was at
// the start of the instruction that made the access.

struct deviceFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Faults on reads or on writes; reads it lets through give $EA.
struct faultingDevice {
  bool onRead;
};

std::uint8_t faultingRead(void* context, std::uint16_t) {
  if (static_cast<const faultingDevice*>(context)->onRead) throw deviceFault("read");
  return 0xEA;
}

void faultingWrite(void* context, std::uint16_t, std::uint8_t) {
  if (!static_cast<const faultingDevice*>(context)->onRead) throw deviceFault("write");
}

struct faultRow {
  const char* what;
  std::uint16_t at;  // where the instruction is
  bytes instruction;
  std::uint16_t first, last;  // the faulting device's pages
  bool onRead;                // it faults on reads, else on writes
};

void PrintTo(const faultRow& row, std::ostream* os) { *os << row.what; }

// clang-format off
const faultRow faultRows[] = {
    {"STA to the device", 0x0300, {0x8D, 0x00, 0xC0}, 0xC000, 0xC0FF, false},
    {"LDA from the device", 0x0300, {0xAD, 0x00, 0xC0}, 0xC000, 0xC0FF, true},
    {"the uncarried read of LDA abs,X", 0x0300, {0xBD, 0xF0, 0xC0}, 0xC000, 0xC0FF, true},
    {"the first write of INC", 0x0300, {0xEE, 0x00, 0xC0}, 0xC000, 0xC0FF, false},
    {"the opcode fetch", 0xC000, {0xEA}, 0xC000, 0xC0FF, true},
    {"JSR target high byte after the pushes", 0xBFFE, {0x20, 0x00, 0x03}, 0xC000, 0xC0FF, true},
    {"BRK vector after the pushes", 0x0300, {0x00, 0xEA}, 0xFF00, 0xFFFF, true},
    {"PHA onto a device stack", 0x0300, {0x48}, 0x0100, 0x01FF, false},
};
// clang-format on

class Fault : public testing::TestWithParam<faultRow> {};

TEST_P(Fault, LeavesRunWithTheCpuAtTheStartOfTheInstruction) {
  const faultRow& row = GetParam();
  const auto m = std::make_unique<machine>();
  place(m->logged.memory, {{0x0200,
                            {0xA2, 0x20, 0xA9, 0x11, 0x4C, static_cast<std::uint8_t>(row.at),
                             static_cast<std::uint8_t>(row.at >> 8)}},
                           {row.at, row.instruction}});
  faultingDevice device{row.onRead};
  m->bus.mapDevice(row.first, row.last, {&faultingRead, &faultingWrite, &device});
  cpu& c = m->processor;
  c.registers.setPC(0x0200);
  EXPECT_THROW(run(c, m->bus, runLimits{.instructions = 100}), deviceFault);
  EXPECT_EQ(c.registers, afterLeadIn(row.at));
  EXPECT_EQ(c.cycles, leadInCycles);
  EXPECT_EQ(c.pending, interrupt::none);

  EXPECT_THROW(step(c, m->bus), deviceFault);
  EXPECT_EQ(c.registers, afterLeadIn(row.at));
  EXPECT_EQ(c.cycles, leadInCycles);
}

INSTANTIATE_TEST_SUITE_P(Devices, Fault, testing::ValuesIn(faultRows), testName<faultRow>);

// ---------------------------------------------------------------------------
// The devices program (tests/programs/devices.s) on the devices it expects.

struct devicesModelRow {
  const char* what;
  model m;
};

void PrintTo(const devicesModelRow& row, std::ostream* os) { *os << row.what; }

const devicesModelRow devicesModels[] = {
    {"nmos6502 documented", model::nmos6502Documented},
    {"wdc65c02", model::wdc65c02},
};

class DevicesProgram : public testing::TestWithParam<devicesModelRow> {};

#ifdef QUARVEL_DEVICES_IMAGE

// Every page but the ROM's is a device, so that the timer sees every bus cycle
// but the ROM page's few.
struct devicesMachine {
  memory64k ram{};
  std::array<std::uint8_t, 0x100> rom{};  // $F000-$F0FF
  std::string printed;
  // The timer: started with a count of bus cycles, it holds IRQ from the cycle
  // that ends it until it is acknowledged.
  cpu* processor = nullptr;
  int remaining = 0;
  bool holding = false;
  int raised = 0;
  int acknowledged = 0;
  mappedBus bus;

  void tick() {
    if (remaining > 0 && --remaining == 0) {
      holding = true;
      processor->irq = true;
      ++raised;
    }
  }
};

devicesMachine& machineOf(void* context) { return *static_cast<devicesMachine*>(context); }

std::uint8_t ramRead(void* context, std::uint16_t address) {
  devicesMachine& m = machineOf(context);
  m.tick();
  return m.ram[address];
}

void ramWrite(void* context, std::uint16_t address, std::uint8_t value) {
  devicesMachine& m = machineOf(context);
  m.tick();
  m.ram[address] = value;
}

std::uint8_t charOutRead(void* context, std::uint16_t) {
  machineOf(context).tick();
  return 0xFF;
}

void charOutWrite(void* context, std::uint16_t address, std::uint8_t value) {
  devicesMachine& m = machineOf(context);
  m.tick();
  if (address == 0xD000) m.printed += static_cast<char>(value);
}

std::uint8_t timerRead(void* context, std::uint16_t address) {
  devicesMachine& m = machineOf(context);
  m.tick();
  return address == 0xD102 && m.holding ? 0x80 : 0x00;
}

void timerWrite(void* context, std::uint16_t address, std::uint8_t value) {
  devicesMachine& m = machineOf(context);
  m.tick();
  if (address == 0xD100) {
    m.remaining = value;
  } else if (address == 0xD101) {
    m.holding = false;
    m.processor->irq = false;
    ++m.acknowledged;
  }
}

bytes readImage(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(DevicesProgram, PrintsTakesThreeTimerInterruptsAndKeepsItsRom) {
  const bytes image = readImage(QUARVEL_DEVICES_IMAGE);
  ASSERT_EQ(image.size(), 0x10000U) << QUARVEL_DEVICES_IMAGE;
  auto m = std::make_unique<devicesMachine>();
  std::copy(image.begin(), image.end(), m->ram.begin());
  std::copy_n(image.begin() + 0xF000, m->rom.size(), m->rom.begin());
  cpu c{};
  m->processor = &c;
  const mappedBus::device ram{&ramRead, &ramWrite, m.get()};
  m->bus.mapDevice(0x0000, 0xCFFF, ram);
  m->bus.mapDevice(0xD000, 0xD0FF, {&charOutRead, &charOutWrite, m.get()});
  m->bus.mapDevice(0xD100, 0xD1FF, {&timerRead, &timerWrite, m.get()});
  m->bus.mapDevice(0xD200, 0xEFFF, ram);
  m->bus.mapRom(0xF000, 0xF0FF, m->rom);
  m->bus.mapDevice(0xF100, 0xFFFF, ram);

  const model which = GetParam().m;
  reset(c, m->bus, which);
  std::int64_t spent = 0;
  runResult r;
  do {
    r = run(c, m->bus, runLimits{.cycles = 1000, .stopAtTrap = true}, which);
    spent += r.cycles;
  } while (r.reason == stopReason::cycles && spent < 2'000'000);

  EXPECT_EQ(r.reason, stopReason::trap);
  EXPECT_EQ(c.registers.getPC(), 0xF000) << "a failure trap of devices.s";
  EXPECT_EQ(m->printed, "quarvel devices\n");
  EXPECT_EQ(m->raised, 3);
  EXPECT_EQ(m->acknowledged, 3);
  EXPECT_FALSE(c.irq);
  EXPECT_EQ(m->rom[0xB0], 0xA5);  // romByte
  EXPECT_TRUE(std::equal(m->rom.begin(), m->rom.end(), image.begin() + 0xF000));
}

#else

TEST_P(DevicesProgram, PrintsTakesThreeTimerInterruptsAndKeepsItsRom) {
  GTEST_SKIP() << "no devices.s image: cc65's ca65 and ld65 were not found";
}

#endif

INSTANTIATE_TEST_SUITE_P(Models, DevicesProgram, testing::ValuesIn(devicesModels),
                         testName<devicesModelRow>);

}  // namespace
}  // namespace quarvel
