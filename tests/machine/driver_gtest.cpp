// The machine layer's driver: budgets, stops, host calls and a routine's call, on
// small programs placed in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "quarvel/machine/driver.hpp"

namespace {

using quarvel::machine::computer;
using quarvel::machine::driver;
using quarvel::machine::runRequest;
using quarvel::machine::stop;

std::unique_ptr<computer> with(std::uint16_t at, std::initializer_list<std::uint8_t> code,
                               quarvel::model part = quarvel::model::nmos6502) {
  auto m = std::make_unique<computer>(part);
  m->powerOn();
  std::uint16_t a = at;
  for (const std::uint8_t b : code) m->memory[a++] = b;
  m->processor.registers.setPC(at);
  return m;
}

// $0400: INX / JMP $0400, 5 cycles a pass.
std::unique_ptr<computer> loop() { return with(0x0400, {0xE8, 0x4C, 0x00, 0x04}); }

TEST(MachineDriver, BudgetsEndAtTheFirstBoundaryPastThem) {
  const struct {
    runRequest request;
    stop reason;
    std::uint64_t cycles;
    std::uint64_t instructions;
  } cases[] = {
      {{.cycles = 11}, stop::cycleLimit, 12, 5},  // INX JMP INX JMP INX: 12 >= 11
      {{.instructions = 3}, stop::instructionLimit, 7, 3},
      {{.cycles = 11, .countInstructions = false}, stop::cycleLimit, 12, 0},
      {{.cycles = 100, .stopAt = 0x0401}, stop::stopAddress, 2, 1},
  };
  for (const auto& c : cases) {
    auto m = loop();
    driver d(*m, nullptr);
    const auto out = d.run(c.request);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_EQ(out.cycles, c.cycles);
    EXPECT_EQ(out.instructions, c.instructions);
  }
}

TEST(MachineDriver, TheStopAddressWhereTheRunStartsIsLeft) {
  auto m = loop();
  driver d(*m, nullptr);
  const auto out = d.run({.instructions = 10, .stopAt = 0x0400});
  EXPECT_EQ(out.reason, stop::stopAddress);
  EXPECT_EQ(out.instructions, 2U);  // round the loop once, back at $0400
  EXPECT_FALSE(m->bus.breakpointAt(0x0400)) << "the stop address is the run's alone";
}

TEST(MachineDriver, StopsTheProgramCannotGoOnFrom) {
  const struct {
    std::initializer_list<std::uint8_t> code;
    quarvel::model cpuModel;
    runRequest request;
    stop reason;
  } cases[] = {
      {{0x4C, 0x00, 0x04},
       quarvel::model::nmos6502,
       {.cycles = 100, .stopAtTrap = true},
       stop::trap},
      {{0xEA, 0x02}, quarvel::model::nmos6502, {.cycles = 100}, stop::halted},
      {{0xEA, 0x02}, quarvel::model::nmos6502Documented, {.cycles = 100}, stop::noInstruction},
      {{0xCB}, quarvel::model::wdc65c02, {.instructions = 5}, stop::waiting},
  };
  for (const auto& c : cases) {
    auto m = with(0x0400, c.code, c.cpuModel);
    driver d(*m, nullptr);
    EXPECT_EQ(d.run(c.request).reason, c.reason) << quarvel::nameOf(c.cpuModel);
  }
}

TEST(MachineDriver, ServesHostCallsUntilTheProgramExits) {
  // JSR $FFF7 (write(1, "hi", 2)) with the C stack at $0F00, then exit with A = 7.
  auto m = with(0x0400, {0x20, 0xF7, 0xFF, 0xA9, 0x07, 0x4C, 0xF9, 0xFF});
  m->setZeroPageWord(0x00, 0x0F00);
  m->memory[0x0F00] = 0x00;  // the buffer, $0500
  m->memory[0x0F01] = 0x05;
  m->memory[0x0F02] = 0x01;  // fd 1
  m->memory[0x0500] = 'h';
  m->memory[0x0501] = 'i';
  m->processor.registers.setA(2);
  m->processor.registers.setSP(0xFD);
  std::string written;
  quarvel::machine::simHost host(0x00, {"prog"},
                                 {.read = [](std::span<std::uint8_t>) -> std::size_t { return 0; },
                                  .write =
                                      [&](int fd, std::span<const std::uint8_t> bytes) {
                                        written += std::to_string(fd) + ":" +
                                                   std::string(bytes.begin(), bytes.end());
                                      }});
  driver d(*m, &host);
  const auto out = d.run({.cycles = 1000});
  EXPECT_EQ(out.reason, stop::exited);
  EXPECT_EQ(out.exitStatus, 7);
  EXPECT_EQ(written, "1:hi");
  EXPECT_EQ(m->zeroPageWord(0x00), 0x0F04) << "write pops its arguments";
}

TEST(MachineDriver, ACallRunsTheRoutineUntilItsReturn) {
  // $0400: LDA #$2A / RTS; $0410: JMP $0410.
  auto m = with(0x0400, {0xA9, 0x2A, 0x60});
  m->memory[0x0410] = 0x4C;
  m->memory[0x0411] = 0x10;
  m->memory[0x0412] = 0x04;
  driver d(*m, nullptr);
  const auto out = d.call(0x0400, 0xFF, {.cycles = 1000});
  EXPECT_EQ(out.reason, stop::returned);
  EXPECT_EQ(out.cycles, 8U);  // LDA #imm 2, RTS 6
  EXPECT_EQ(m->processor.registers.getA(), 0x2A);
  EXPECT_EQ(m->processor.registers.getSP(), 0xFF);
  const auto stuck = d.call(0x0410, 0xFF, {.cycles = 30});
  EXPECT_EQ(stuck.reason, stop::cycleLimit);
  EXPECT_EQ(m->processor.registers.getPC(), 0x0410);
}

}  // namespace
