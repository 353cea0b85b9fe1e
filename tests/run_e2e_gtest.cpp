// End-to-end tests: quarvel-run as a process, on small images written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

using e2e::outcome;
using e2e::slurp;

fs::path scratch(const std::string& suffix) { return e2e::scratch("quarvel-run-", suffix); }

fs::path writeImage(const bytes& image, const std::string& suffix = ".bin") {
  fs::path path = scratch(suffix);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  return path;
}

// A 64 KiB image: `code` at 0x0400, the vectors and whatever else is placed.
bytes fullImage(const bytes& code, std::uint16_t irq = 0, std::uint16_t nmi = 0,
                std::uint16_t resetTo = 0x0400) {
  bytes image(0x10000, 0);
  std::copy(code.begin(), code.end(), image.begin() + 0x0400);
  const auto word = [&](std::size_t at, std::uint16_t v) {
    image[at] = static_cast<std::uint8_t>(v);
    image[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  word(0xFFFA, nmi);
  word(0xFFFC, resetTo);
  word(0xFFFE, irq);
  return image;
}

// Runs quarvel-run with `args` (already quoted for the shell).
outcome run(const std::string& args) {
  return e2e::runProgram(QUARVEL_RUN_PATH, args, "quarvel-run-");
}

std::string quoted(const fs::path& p) {
  std::string text = "'";
  text += p.string();
  text += '\'';
  return text;
}

// LDX #3; loop: TXA; STA $10,X; DEX; BNE loop; done: JMP done (at 0x0408)
const bytes countdown{0xA2, 0x03, 0x8A, 0x95, 0x10, 0xCA, 0xD0, 0xFA, 0x4C, 0x08, 0x04};

TEST(Run, StopsAtATrapAndSaysWhere) {
  const fs::path image = writeImage(countdown);
  const outcome r = run(quoted(image) + " --load 0x0400");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("stop: trap at $0408\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("registers: A: 0x01, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0408, P: 0x22, "
                       "(NV-BDIZC): 00100010\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("instructions: 14\ncycles: 37\nspeed: "), std::string::npos) << r.err;
}

TEST(Run, ExitStatusSaysWhetherItStoppedWhereExpected) {
  const fs::path image = writeImage(countdown);
  const std::string args = quoted(image) + " --load '$0400' ";
  struct row {
    std::string options;
    int status;
    const char* stop;
  };
  const row rows[] = {
      {"--expect 0x0408", 0, "stop: trap at $0408"},
      {"--expect 0x0406", 1, "stop: trap at $0408"},
      {"--stop-at 0x0405", 0, "stop: stop address $0405 reached"},
      {"--stop-at 0x0405 --expect 1029", 0, "stop: stop address $0405 reached"},
      {"--max-instructions 3", 1, "stop: instruction limit reached at $0405"},
      {"--max-instructions 3 --expect 0x0405", 1, "stop: instruction limit reached at $0405"},
      {"--start 0x0402 --max-instructions 0", 1, "stop: instruction limit reached at $0402"},
  };
  for (const row& r : rows) {
    const outcome o = run(args + r.options);
    EXPECT_EQ(o.status, r.status) << r.options;
    EXPECT_NE(o.err.find(r.stop), std::string::npos) << r.options << "\n" << o.err;
  }
}

// Options before IMAGE take one value each; a bare --trace takes none.
TEST(Run, OptionsBeforeTheImageLeaveItAlone) {
  const fs::path image = writeImage(countdown);
  const outcome r = run("--load 0x0400 --dump 0x0010:4 --dump 0x0013:1 --trace --irq-at 9999 " +
                        quoted(image) + " --max-instructions 2");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "0400  A2 03     LDX #$03    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n"
            "0402  8A        TXA         A:00 X:03 Y:00 P:20 SP:00 CYC:2\n"
            "0010: 00 00 00 00\n"
            "0013: 00\n");
}

// Conditions met at one boundary: the stop address wins over the instruction
// limit, and an interrupt that could only come after the limit keeps no trap alive.
TEST(Run, StopConditionsAtTheSameBoundary) {
  const fs::path nops = writeImage(bytes(16, 0xEA));
  const outcome stop = run(quoted(nops) + " --load 0x0400 --stop-at 0x0403 --max-instructions 3");
  EXPECT_EQ(stop.status, 0);
  EXPECT_NE(stop.err.find("stop: stop address $0403 reached\n"), std::string::npos) << stop.err;

  const fs::path waiting = writeImage({0x58, 0x4C, 0x01, 0x04});  // CLI; JMP $0401
  for (const char* late : {" --irq-at 5000", " --nmi-at 5000"}) {
    const outcome trap = run(quoted(waiting) + " --load 0x0400 --max-instructions 1000" + late);
    EXPECT_EQ(trap.status, 0) << late;
    EXPECT_NE(trap.err.find("stop: trap at $0401\n"), std::string::npos) << late << trap.err;
  }
}

TEST(Run, AnOpcodeWithNoInstructionStopsTheRun) {
  const fs::path image = writeImage({0xEA, 0x02});
  const outcome r = run(quoted(image) + " --load 0x0400");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stop: opcode $02 at $0401 has no instruction\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("instructions: 1\n"), std::string::npos) << r.err;
}

TEST(Run, TracesInFixedColumnsFromTheInstructionAsked) {
  const fs::path image = writeImage(countdown);
  const outcome all = run(quoted(image) + " --load 0x0400 --trace --max-instructions 5");
  EXPECT_EQ(all.out,
            "0400  A2 03     LDX #$03    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n"
            "0402  8A        TXA         A:00 X:03 Y:00 P:20 SP:00 CYC:2\n"
            "0403  95 10     STA $10,X   A:03 X:03 Y:00 P:20 SP:00 CYC:4\n"
            "0405  CA        DEX         A:03 X:03 Y:00 P:20 SP:00 CYC:8\n"
            "0406  D0 FA     BNE $0402   A:03 X:02 Y:00 P:20 SP:00 CYC:10\n");

  const fs::path trace = scratch(".trace");
  const outcome tail =
      run(quoted(image) + " --load 0x0400 --trace-from 13 --trace=" + quoted(trace));
  EXPECT_EQ(tail.status, 0);
  EXPECT_EQ(tail.out, "");
  EXPECT_EQ(slurp(trace),
            "0406  D0 FA     BNE $0402   A:01 X:00 Y:00 P:22 SP:00 CYC:32\n"
            "0408  4C 08 04  JMP $0408   A:01 X:00 Y:00 P:22 SP:00 CYC:34\n");
}

TEST(Run, DumpsMemoryAtTheEnd) {
  const fs::path image = writeImage(countdown);
  const outcome r = run(quoted(image) + " --load 0x0400 --dump 0x0010:4 --dump 0x03FE:20");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0010: 00 01 02 03\n"
            "03FE: 00 00 A2 03 8A 95 10 CA D0 FA 4C 08 04 00 00 00\n"
            "040E: 00 00 00 00\n");
}

// The reset sequence: PC from the vector, SP 3 lower, I set, 7 cycles.
TEST(Run, ResetStartsAtTheResetVector) {
  const fs::path image = writeImage(fullImage({0x4C, 0x00, 0x04}));
  const outcome r = run(quoted(image) + " --reset --trace --expect 0x0400");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0400  4C 00 04  JMP $0400   A:00 X:00 Y:00 P:24 SP:FD CYC:7\n");
}

// A trap ends the run only when no interrupt can still change it; an IRQ
// request waits while I is set.
TEST(Run, InterruptsReachATrappedProgram) {
  // 0400: CLI; JMP $0401.  0404: SEI; JMP $0405.  Handlers: IRQ 0500 and NMI 0600, each JMP *.
  bytes image = fullImage({0x58, 0x4C, 0x01, 0x04, 0x78, 0x4C, 0x05, 0x04}, 0x0500, 0x0600);
  for (const std::size_t handler : {std::size_t{0x0500}, std::size_t{0x0600}}) {
    image[handler] = 0x4C;
    image[handler + 1] = static_cast<std::uint8_t>(handler);
    image[handler + 2] = static_cast<std::uint8_t>(handler >> 8);
  }
  const fs::path path = writeImage(image);
  struct row {
    std::string options;
    const char* stop;
    const char* also = "";
  };
  const row rows[] = {
      {"--reset --irq-at 50", "stop: trap at $0500\n"},
      {"--reset --nmi-at 50", "stop: trap at $0600\n"},
      {"--reset --irq-at 0", "stop: trap at $0500\n"},  // held until CLI clears I
      {"--start 0x0404 --irq-at 10", "stop: trap at $0405\n", "instructions: 2\n"},  // I stays set
      {"--start 0x0404 --nmi-at 10", "stop: trap at $0600\n"},
      {"--reset --irq-at 5 --irq-at 7 --max-instructions 100", "stop: trap at $0500\n"},
  };
  for (const row& r : rows) {
    const outcome o = run(quoted(path) + " " + r.options);
    EXPECT_EQ(o.status, 0) << r.options;
    EXPECT_NE(o.err.find(r.stop), std::string::npos) << r.options << "\n" << o.err;
    EXPECT_NE(o.err.find(r.also), std::string::npos) << r.options << "\n" << o.err;
  }
}

// The bus trace: one line a cycle, the cycle number, address, value and
// direction, interleaved with the instruction trace when both go to one stream.
TEST(Run, BusTraceShowsEveryCycle) {
  const fs::path image = writeImage(countdown);
  const outcome r = run(quoted(image) + " --load 0x0400 --trace --bus-trace --max-instructions 3");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "0400  A2 03     LDX #$03    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n"
            "         0  0400  A2  r\n"
            "         1  0401  03  r\n"
            "0402  8A        TXA         A:00 X:03 Y:00 P:20 SP:00 CYC:2\n"
            "         2  0402  8A  r\n"
            "         3  0403  95  r\n"
            "0403  95 10     STA $10,X   A:03 X:03 Y:00 P:20 SP:00 CYC:4\n"
            "         4  0403  95  r\n"
            "         5  0404  10  r\n"
            "         6  0010  00  r\n"
            "         7  0013  03  w\n");

  const fs::path trace = scratch(".cycles");
  const outcome toFile =
      run(quoted(image) + " --load 0x0400 --bus-trace=" + quoted(trace) + " --max-instructions 1");
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(slurp(trace), "         0  0400  A2  r\n         1  0401  03  r\n");
}

// A periodic request raises its line in the cycle it is due; the processor
// takes it as the hardware polls. The program idles in JMP * from cycle 13, so a
// JMP starts at cycle 100: a line up in its second cycle is taken after it (the
// handler's first instruction at cycle 110), one up in its last cycle after the
// next JMP (at 113).
TEST(Run, InterruptsOnACycleScheduleAreTakenAsTheHardwarePolls) {
  // 0400: LDX #$FF; TXS; CLI; loop: JMP loop.  0407: INC $10; RTI, for IRQ and NMI.
  const fs::path image = writeImage(
      fullImage({0xA2, 0xFF, 0x9A, 0x58, 0x4C, 0x04, 0x04, 0xE6, 0x10, 0x40}, 0x0407, 0x0407));
  struct row {
    std::string options;
    const char* handler;  // the trace line of the handler's first instruction
  };
  const row rows[] = {
      {"--irq-every 101", "0407  E6 10     INC $10     A:00 X:FF Y:00 P:A4 SP:FC CYC:110\n"},
      {"--irq-every 102", "0407  E6 10     INC $10     A:00 X:FF Y:00 P:A4 SP:FC CYC:113\n"},
      {"--nmi-every 101", "0407  E6 10     INC $10     A:00 X:FF Y:00 P:A4 SP:FC CYC:110\n"},
  };
  for (const row& r : rows) {
    const outcome o = run(quoted(image) + " --reset --trace --max-instructions 60 " + r.options);
    EXPECT_NE(o.out.find(r.handler), std::string::npos) << r.options << "\n" << o.out;
  }
  // Every 1000 cycles, for 10000 instructions: each request taken once, the trap
  // kept alive. With k interrupts (IRQ 7 + INC 5 + RTI 6 cycles, two
  // instructions) and J JMPs: 3 + J + 2k = 10000 instructions and 13 + 3J + 18k
  // cycles; k = 30 makes 30364 cycles, by which the requests at 1000 to 30000
  // are 30.
  const outcome counted =
      run(quoted(image) + " --reset --irq-every 1000 --max-instructions 10000 --dump 0x0010:1");
  EXPECT_EQ(counted.status, 1) << counted.err;  // the limit, not a trap
  EXPECT_NE(counted.err.find("instructions: 10000\ncycles: 30364\n"), std::string::npos)
      << counted.err;
  EXPECT_EQ(counted.out, "0010: 1E\n");
}

TEST(Run, BadInputIsRefusedAndNothingRuns) {
  const fs::path image = writeImage(countdown);
  const fs::path empty = writeImage({}, ".empty");
  struct row {
    std::string args;
    const char* message;
  };
  const row rows[] = {
      {"", "IMAGE is required"},
      {"'/nonexistent/image.bin'", "cannot read image /nonexistent/image.bin: No such file"},
      {quoted(empty), "is empty"},
      {quoted(image) + " --load 0xFFF8", "does not fit at $FFF8: 8 bytes"},
      {quoted(image) + " --load 0x10000", "--load: not an address"},
      {quoted(image) + " --start 4G", "--start: not an address"},
      {quoted(image) + " --start 1 --reset", "--start excludes --reset"},
      {quoted(image) + " --max-instructions -1", "--max-instructions: not a whole number"},
      {quoted(image) + " --irq-at 1.5", "--irq-at: not a whole number"},
      {quoted(image) + " --load 0400", "--load: not an address"},  // hex or decimal? refused
      {"--irq-at 1 2 " + quoted(image), "not expected"},           // one value a use
      {quoted(image) + " --dump 0xFFFF:2", "--dump: not a range"},
      {quoted(image) + " --dump 0x10", "--dump: not a range"},
      {quoted(image) + " --trace=/nonexistent/dir/trace", "cannot write the trace to"},
      {quoted(image) + " --bus-trace=/nonexistent/dir/cycles", "cannot write the bus trace to"},
      {quoted(image) + " --irq-every 0", "--irq-every: not a number of cycles from 1"},
      {quoted(image) + " --cpu z80", "--cpu: not one of nmos6502, nmos6502-documented"},
      {quoted(image) + " --frobnicate", "--frobnicate"},
  };
  for (const row& r : rows) {
    const outcome o = run(r.args);
    EXPECT_EQ(o.status, 2) << r.args;
    EXPECT_EQ(o.out, "") << r.args;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.args << "\n" << o.err;
    EXPECT_EQ(o.err.find("stop:"), std::string::npos) << r.args << ": it ran";
  }
}

TEST(Run, HelpAndVersionGoToStandardOutput) {
  const outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quarvel-run [OPTIONS] IMAGE"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--trace-from N"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quarvel-run " QUARVEL_VERSION "\n");
}

}  // namespace
