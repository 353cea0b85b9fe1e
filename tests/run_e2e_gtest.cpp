// End-to-end tests: quarvel-run as a process, on small images written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
  EXPECT_EQ(r.err,
            "stop: trap at $0408\n"
            "registers: A:01 X:00 Y:00 P:22 SP:00 PC:0408\n"
            "instructions: 14\n"
            "cycles: 37\n");
  // The time and speed only when asked for: without them two runs print the same.
  const outcome stats = run(quoted(image) + " --load 0x0400 --stats");
  // A run of 14 instructions takes microseconds: shown to the nanosecond, never as
  // 0.000 beside a speed.
  std::smatch timed;
  ASSERT_TRUE(std::regex_search(
      stats.err, timed,
      std::regex(
          R"(cycles: 37\ntime: (\d+\.\d{9}) s\nspeed: ([\d.]+) million instructions per second\n)")))
      << stats.err;
  EXPECT_GT(std::stod(timed[1]), 0.0) << stats.err;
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
      {"--expect 0x0406", 1, "stop: trap at $0408; expected $0406\n"},
      {"--stop-at 0x0405", 0, "stop: stop address $0405 reached"},
      {"--stop-at 0x0405 --expect 1029", 0, "stop: stop address $0405 reached"},
      {"--max-instructions 3", 3, "stop: instruction limit reached at $0405"},
      {"--max-instructions 3 --expect 0x0405", 3, "stop: instruction limit reached at $0405"},
      {"--start 0x0402 --max-instructions 0", 3, "stop: instruction limit reached at $0402"},
      // The first boundary at which N or more cycles have run: LDX, TXA, STA end at
      // 8, DEX at 10.
      {"--max-cycles 5", 3,
       "stop: cycle limit reached at $0405\nregisters: A:03 X:03 Y:00 P:20 "
       "SP:00 PC:0405\ninstructions: 3\ncycles: 8\n"},
      {"--max-cycles 8", 3,
       "stop: cycle limit reached at $0405\nregisters: A:03 X:03 Y:00 P:20 "
       "SP:00 PC:0405\ninstructions: 3\ncycles: 8\n"},
      {"--max-cycles 9", 3,
       "stop: cycle limit reached at $0406\nregisters: A:03 X:02 Y:00 P:20 "
       "SP:00 PC:0406\ninstructions: 4\ncycles: 10\n"},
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
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out,
            "0400  A2 03     LDX #$03    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n"
            "0402  8A        TXA         A:00 X:03 Y:00 P:20 SP:00 CYC:2\n"
            "0010: 00 00 00 00\n"
            "0013: 00\n");
  // A bare --trace before the image: the image is the word after it, and runs.
  const outcome traced = run("--trace " + quoted(image) + " --load 0x0400 --max-instructions 1");
  EXPECT_EQ(traced.status, 3) << traced.err;
  EXPECT_EQ(traced.out, "0400  A2 03     LDX #$03    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n");
  EXPECT_EQ(traced.err.find("takes its file"), std::string::npos) << traced.err;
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

// Each way the processor stops, with its own status: an opcode the model has no
// instruction for, and the instructions that halt it.
TEST(Run, AnOpcodeWithNoInstructionOrAHaltStopsTheRun) {
  struct row {
    bytes code;
    const char* cpu;
    int status;
    const char* stop;
  };
  const row rows[] = {
      {{0xEA, 0x02},
       "nmos6502-documented",
       4,
       "stop: opcode $02 at $0401 has no instruction\n"
       "registers: A:00 X:00 Y:00 P:20 SP:00 PC:0401\n"
       "instructions: 1\n"},
      {{0xEA, 0x02}, "", 5, "stop: jam at $0401\n"},  // the default: the whole NMOS part
      {{0xEA, 0xDB}, "65c02", 5, "stop: stp at $0401\n"},
      {{0xEA, 0xCB}, "65c02", 5, "stop: waiting at $0402 for an interrupt that cannot come\n"},
  };
  for (const row& r : rows) {
    const fs::path image = writeImage(r.code);
    const std::string cpu = *r.cpu == '\0' ? "" : std::string(" --cpu ") + r.cpu;
    const outcome o = run(quoted(image) + " --load 0x0400" + cpu);
    EXPECT_EQ(o.status, r.status) << r.cpu;
    EXPECT_NE(o.err.find(r.stop), std::string::npos) << r.cpu << "\n" << o.err;
  }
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

// A program that rewrites its own code: LDX #$EA at $0402 becomes two NOPs on the
// second pass, so that the trace shows an address's new bytes and instruction.
const bytes rewriting{0xA0, 0x02, 0xA2, 0xEA, 0xA9, 0xEA, 0x8D, 0x02,
                      0x04, 0x88, 0xD0, 0xF6, 0x4C, 0x0C, 0x04};

TEST(Run, TracesCodeAsItIsWhenItRunsAndOnlyTheRangeAsked) {
  const fs::path image = writeImage(rewriting);
  const std::vector<std::string> lines{
      "0400  A0 02     LDY #$02    A:00 X:00 Y:00 P:20 SP:00 CYC:0\n",
      "0402  A2 EA     LDX #$EA    A:00 X:00 Y:02 P:20 SP:00 CYC:2\n",
      "0404  A9 EA     LDA #$EA    A:00 X:EA Y:02 P:A0 SP:00 CYC:4\n",
      "0406  8D 02 04  STA $0402   A:EA X:EA Y:02 P:A0 SP:00 CYC:6\n",
      "0409  88        DEY         A:EA X:EA Y:02 P:A0 SP:00 CYC:10\n",
      "040A  D0 F6     BNE $0402   A:EA X:EA Y:01 P:20 SP:00 CYC:12\n",
      "0402  EA        NOP         A:EA X:EA Y:01 P:20 SP:00 CYC:15\n",
      "0403  EA        NOP         A:EA X:EA Y:01 P:20 SP:00 CYC:17\n",
      "0404  A9 EA     LDA #$EA    A:EA X:EA Y:01 P:20 SP:00 CYC:19\n",
      "0406  8D 02 04  STA $0402   A:EA X:EA Y:01 P:A0 SP:00 CYC:21\n",
      "0409  88        DEY         A:EA X:EA Y:01 P:A0 SP:00 CYC:25\n",
      "040A  D0 F6     BNE $0402   A:EA X:EA Y:00 P:22 SP:00 CYC:27\n",
      "040C  4C 0C 04  JMP $040C   A:EA X:EA Y:00 P:22 SP:00 CYC:29\n"};
  const auto joined = [&lines](std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i <= last; ++i) text += lines[i - 1];
    return text;
  };
  struct range {
    std::string options;
    std::size_t first, last;  // the lines traced, from 1
  };
  for (const range& r : std::vector<range>{{"", 1, 13},
                                           {" --trace-from 7", 7, 13},
                                           {" --trace-to 8", 1, 8},
                                           {" --trace-from 3 --trace-to 8", 3, 8},
                                           {" --trace-from 9 --trace-to 9", 9, 9},
                                           {" --trace-to 13", 1, 13},
                                           {" --trace-to 40", 1, 13}}) {
    const outcome o = run(quoted(image) + " --load 0x0400 --trace" + r.options);
    EXPECT_EQ(o.out, joined(r.first, r.last)) << r.options;
    // The run goes on to the trap after the trace has ended.
    EXPECT_EQ(o.status, 0) << r.options << ": " << o.err;
    EXPECT_NE(o.err.find("instructions: 13\ncycles: 32\n"), std::string::npos) << o.err;
  }
}

// A trace long enough to go to its file in several blocks: every line, in order,
// as the program's own arithmetic says it must read.
TEST(Run, TracesALongRunWholeAndInOrder) {
  const fs::path image = writeImage({0xE8, 0x4C, 0x00, 0x04});  // $0400: INX; JMP $0400
  const fs::path trace = scratch(".long");
  constexpr int count = 60000;  // about 3.7 MB
  const outcome o = run(quoted(image) + " --load 0x0400 --max-instructions " +
                        std::to_string(count) + " --trace=" + quoted(trace));
  EXPECT_EQ(o.status, 3) << o.err;
  std::string expected;
  unsigned x = 0;
  unsigned p = 0x20;
  std::uint64_t cycles = 0;
  std::array<char, 96> line{};
  for (int i = 0; i < count; ++i) {
    const bool inx = i % 2 == 0;
    std::snprintf(line.data(), line.size(), "%s  A:00 X:%02X Y:00 P:%02X SP:00 CYC:%llu\n",
                  inx ? "0400  E8        INX       " : "0401  4C 00 04  JMP $0400 ", x, p,
                  static_cast<unsigned long long>(cycles));
    expected += line.data();
    if (inx) {
      x = (x + 1) & 0xFF;
      p = 0x20 | (x & 0x80) | (x == 0 ? 0x02 : 0);
    }
    cycles += inx ? 2 : 3;
  }
  const std::string written = slurp(trace);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected)
      << "the first difference at byte "
      << std::distance(
             written.begin(),
             std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first);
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
  EXPECT_EQ(r.status, 3) << r.err;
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
  EXPECT_EQ(counted.status, 3) << counted.err;  // the limit, not a trap
  EXPECT_NE(counted.err.find("instructions: 10000\ncycles: 30364\n"), std::string::npos)
      << counted.err;
  EXPECT_EQ(counted.out, "0010: 1E\n");
}

fs::path writeText(const std::string& text, const std::string& suffix) {
  fs::path path = scratch(suffix);
  std::ofstream(path) << text;
  return path;
}

// The first three instructions of countdown traced with its labels.
const char* const countdownNamed =
    "0400  A2 03     LDX #$03                A:00 X:00 Y:00 P:20 SP:00 CYC:0  start\n"
    "0402  8A        TXA                     A:00 X:03 Y:00 P:20 SP:00 CYC:2  loop\n"
    "0403  95 10     STA table,X             A:03 X:03 Y:00 P:20 SP:00 CYC:4\n";

// Labels name addresses in every option that takes one, in the trace (an
// instruction's own at the end of its line, its operand's in the disassembly)
// and in the summary.
TEST(Run, LabelsNameAddressesEverywhere) {
  const fs::path image = writeImage(countdown);
  const fs::path names = writeText(
      "al 000400 .start\nal 000402 .loop\nal 000408 .done\nal 000010 .table\n"
      "al 000402 .@again\n",  // a second name: the first stays the address's
      ".lbl");
  const std::string args = quoted(image) + " --labels " + quoted(names);
  const outcome traced = run(args + " --load start --trace --max-instructions 3 --expect done");
  EXPECT_EQ(traced.status, 3);
  EXPECT_EQ(traced.out, countdownNamed);
  EXPECT_NE(traced.err.find("stop: instruction limit reached at $0405; expected $0408 (done)\n"),
            std::string::npos)
      << traced.err;

  struct row {
    std::string options;
    int status;
    const char* stop;
  };
  const row rows[] = {
      {"--load 0x0400 --expect done", 0, "stop: trap at $0408 (done)\n"},
      {"--load 0x0400 --expect loop", 1, "stop: trap at $0408 (done); expected $0402 (loop)\n"},
      {"--load 0x0400 --start loop --stop-at @again", 0, "stop: stop address $0402 (loop)"},
      {"--load 0x0400 --dump table:4", 0, "stop: trap at $0408 (done)\n"},
  };
  for (const row& r : rows) {
    const outcome o = run(args + " " + r.options);
    EXPECT_EQ(o.status, r.status) << r.options;
    EXPECT_NE(o.err.find(r.stop), std::string::npos) << r.options << "\n" << o.err;
  }
  EXPECT_EQ(run(args + " --load 0x0400 --dump table:4").out, "0010: 00 01 02 03\n");
  // A register's value by a name whose address is a byte; a wider one is refused.
  const outcome set = run(args + " --load start --set S=table --trace --max-instructions 1");
  EXPECT_NE(set.out.find("SP:10 CYC:0  start\n"), std::string::npos) << set.out << set.err;
  const outcome wide = run(args + " --load start --set S=loop");
  EXPECT_EQ(wide.status, 2);
  EXPECT_NE(wide.err.find("--set S=loop: its address $0402 is not a byte"), std::string::npos)
      << wide.err;
}

// The console devices on a program of a few bytes: it echoes its input and
// exits with the number of bytes it read.
// 0400: LDA $E001; BEQ +7; STA $E000; INX; JMP $0400; 040C: STX $E002; JMP $040F
TEST(Run, ConsoleDevicesPrintReadAndExit) {
  const fs::path image = writeImage({0xAD, 0x01, 0xE0, 0xF0, 0x07, 0x8D, 0x00, 0xE0, 0xE8, 0x4C,
                                     0x00, 0x04, 0x8E, 0x02, 0xE0, 0x4C, 0x0F, 0x04});
  const std::string args =
      quoted(image) + " --load 0x0400 --putchar 0xE000 --getchar 0xE001 --exit 0xE002";
  const fs::path input = writeText("two\nlines\n", ".in");
  const outcome echoed = e2e::runProgram(QUARVEL_RUN_PATH, args, "quarvel-run-", input);
  EXPECT_EQ(echoed.status, 10);
  EXPECT_EQ(echoed.out, "two\nlines\n");
  EXPECT_NE(echoed.err.find("stop: exit with status 10 at $040F\n"), std::string::npos)
      << echoed.err;

  const outcome none = run(args);  // no input: the first read gives $00
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");

  // The rest of a device's page is memory as before: STA $E080; LDA $E080; STA $E000.
  const fs::path page = writeImage({0xA9, 0x41, 0x8D, 0x80, 0xE0, 0xA9, 0x00, 0xAD, 0x80, 0xE0,
                                    0x8D, 0x00, 0xE0, 0x4C, 0x0D, 0x04});
  const outcome kept = run(quoted(page) + " --load 0x0400 --putchar 0xE000 --dump 0xE080:1");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "A\nE080: 41\n");  // the dump on a line of its own
}

// Runs quarvel-run with standard output and standard error into one file, as a
// terminal or 2>&1 has them.
outcome runMerged(const std::string& args) {
  const fs::path both = scratch(".both");
  const std::string command = std::string("'") + QUARVEL_RUN_PATH + "' " + args + " >'" +
                              both.string() + "' 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw)) << command;
  return {WEXITSTATUS(raw), slurp(both), ""};
}

// The runner's own text starts on a line of its own where the program's output
// left one open on the same file; on another file the program's output is as it
// printed it.
TEST(Run, TheSummaryStartsOnALineOfItsOwn) {
  // LDA #'X'; STA $E000; LDA #7; STA $E002: prints X, no newline, and exits with 7.
  const fs::path open =
      writeImage({0xA9, 0x58, 0x8D, 0x00, 0xE0, 0xA9, 0x07, 0x8D, 0x02, 0xE0}, ".open.bin");
  // The same with a newline after the X: LDA #10; STA $E000 before the exit.
  const fs::path closed = writeImage(
      {0xA9, 0x58, 0x8D, 0x00, 0xE0, 0xA9, 0x0A, 0x8D, 0x00, 0xE0, 0xA9, 0x07, 0x8D, 0x02, 0xE0},
      ".closed.bin");
  const std::string devices = " --load 0x0400 --putchar 0xE000 --exit 0xE002";
  const std::string summary =
      "stop: exit with status 7 at $040A\n"
      "registers: A:07 X:00 Y:00 P:20 SP:00 PC:040A\n"
      "instructions: 4\n"
      "cycles: 12\n";

  const outcome merged = runMerged(quoted(open) + devices);
  EXPECT_EQ(merged.status, 7);
  EXPECT_EQ(merged.out, "X\n" + summary);

  const outcome apart = run(quoted(open) + devices);
  EXPECT_EQ(apart.status, 7);
  EXPECT_EQ(apart.out, "X");
  EXPECT_EQ(apart.err, summary);

  const outcome ended = runMerged(quoted(closed) + devices);
  EXPECT_EQ(ended.status, 7);
  EXPECT_NE(ended.out.find("X\nstop: exit with status 7 at $040F\n"), std::string::npos)
      << ended.out;  // no blank line
  EXPECT_EQ(ended.out.find("\n\n"), std::string::npos) << ended.out;

  // A dump after the X, both on the same file: the dump, then the summary, each
  // on lines of their own.
  const outcome dumped = runMerged(quoted(open) + devices + " --dump 0x0400:2");
  EXPECT_EQ(dumped.out, "X\n0400: A9 58\n" + summary);
}

#ifdef QUARVEL_CONSOLE_IMAGE
// The console program, assembled with its label file: a terminal session, a
// trace in its own names, and its routines called one at a time.
TEST(Run, AssembledProgramRunsWithItsDevicesAndLabels) {
  const std::string args = quoted(QUARVEL_CONSOLE_IMAGE) + " --labels " +
                           quoted(QUARVEL_CONSOLE_LABELS) +
                           " --putchar 0xE000 --getchar 0xE001 --exit 0xE002";
  const fs::path input = writeText("hello, world\n\nno newline", ".in");
  const outcome session =
      e2e::runProgram(QUARVEL_RUN_PATH, args + " --reset", "quarvel-run-", input);
  EXPECT_EQ(session.status, 3);
  EXPECT_EQ(session.out, "> HELLO, WORLD\n> \n> NO NEWLINE\n03\n");
  EXPECT_NE(session.err.find("stop: exit with status 3 at $"), std::string::npos) << session.err;
  EXPECT_NE(session.err.find(" (done)\n"), std::string::npos) << session.err;

  const outcome traced = run(args + " --reset --trace");
  EXPECT_EQ(traced.status, 0);
  EXPECT_NE(traced.out.find("JSR print_hex "), std::string::npos) << traced.out;
  EXPECT_NE(traced.out.find("STA lines "), std::string::npos) << traced.out;
  EXPECT_NE(traced.out.find("  print_hex\n"), std::string::npos) << traced.out;
  // What it prints comes where the trace says it does: each byte stored to
  // putchar right after the trace line of its store.
  int stores = 0;
  for (std::size_t at = 0; (at = traced.out.find("STA $E000 ", at)) != std::string::npos; ++at) {
    const std::size_t a = traced.out.find("A:", at);
    const std::size_t end = traced.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const auto value = static_cast<char>(std::stoi(traced.out.substr(a + 2, 2), nullptr, 16));
    EXPECT_EQ(traced.out[end + 1], value) << traced.out.substr(at, end + 2 - at);
    ++stores;
  }
  EXPECT_EQ(stores, 3);  // "00" and a newline

  // A routine on its own. upper with a small letter: CMP #, BCC, CMP #, BCS (not
  // taken), AND #, RTS: 5 x 2 + 6 cycles, C clear from the second CMP. With a
  // capital, BCC is taken (3) to the RTS: 2 + 3 + 6, N from $41 - $61. With "{",
  // one past "z", BCS is taken: 4 x 2 + 1 + 6, Z and C from $7B - $7B.
  // print_hex in decimal mode: "C" + "A" - 11 + carry is $0C + $36 + 1 = $49, "I".
  struct row {
    std::string options;
    const char* out;
    const char* registers;
    const char* cycles;
  };
  const row rows[] = {
      {"--call upper --set A=0x61", "", "registers: A:41 X:00 Y:00 P:20 SP:FF", "cycles: 16\n"},
      {"--call upper --set A=0x41", "", "registers: A:41 X:00 Y:00 P:A0 SP:FF", "cycles: 11\n"},
      {"--call upper --set S=0x80 --set A=0x7B", "", "registers: A:7B X:00 Y:00 P:23 SP:80",
       "cycles: 15\n"},
      {"--call print_hex --set A=0x3C --set X=7", "3C", "registers: A:3C X:07 Y:00 P:20", ""},
      {"--call print_hex --set A=0x3C --set P=0x08", "3I", "registers: A:3C X:00 Y:00 P:28", ""},
  };
  for (const row& r : rows) {
    const outcome o = run(args + " " + r.options);
    EXPECT_EQ(o.status, 0) << r.options << "\n" << o.err;
    EXPECT_EQ(o.out, r.out) << r.options;
    EXPECT_NE(o.err.find("stop: returned from $"), std::string::npos) << r.options << o.err;
    EXPECT_NE(o.err.find(r.registers), std::string::npos) << r.options << "\n" << o.err;
    EXPECT_NE(o.err.find(r.cycles), std::string::npos) << r.options << "\n" << o.err;
  }
}
#endif

#ifdef QUARVEL_SCOPES_IMAGE
// Two scopes with a label `done` each: the debug file names them with their
// scopes, which options take and the trace and the summary show; the bare name,
// which names both, is refused.
TEST(Run, ScopedLabelsOfTheDebugFileTellLabelsOfOneNameApart) {
  const std::string args = quoted(QUARVEL_SCOPES_IMAGE) + " --reset --debug-info ";
  const outcome stopped = run(args + "--stop-at two::done --expect two::done --trace");
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("stop: stop address $0430 (two::done, "), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.out.find("INC ones                A:00 X:FF Y:00 P:26 SP:FD CYC:25  one  "),
            std::string::npos)
      << stopped.out;
  EXPECT_NE(
      stopped.out.find("RTS                     A:00 X:FF Y:00 P:24 SP:FD CYC:30  one::done  "),
      std::string::npos)
      << stopped.out;

  const outcome bare = run(args + "--expect done");
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("--expect: label done names more than one address"), std::string::npos)
      << bare.err;
  EXPECT_NE(run(args + "--expect three::done").err.find("--expect: no label three::done"),
            std::string::npos);
  EXPECT_NE(run(args + "--expect two::").err.find("--expect: not an address"), std::string::npos);

  // two, called twice, calls its own done each time: four calls, whose cycles
  // count once: INC 5, JSR 6, RTS 6, NOP 2 and RTS 6, twice.
  const outcome profiled = run(args + "--profile");
  EXPECT_NE(profiled.out.find("         4            50            50  two\n"), std::string::npos)
      << profiled.out;
}
#endif

// --call on routines of known cost: the pushed return address costs nothing,
// the RTS ends the count, and memory is dumped as the routine left it.
TEST(Run, CallRunsOneRoutineAndStopsWhenItReturns) {
  // 0400: CLC; ADC #$05; STA $10; RTS.  0406: JMP $0406 (never returns).
  // 0409: JSR $0400; RTS (a routine that calls another).
  const fs::path image =
      writeImage({0x18, 0x69, 0x05, 0x85, 0x10, 0x60, 0x4C, 0x06, 0x04, 0x20, 0x00, 0x04, 0x60});
  const std::string args = quoted(image) + " --load 0x0400 ";
  const outcome add = run(args + "--call 0x0400 --set A=0x20 --dump 0x0010:1");
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "0010: 25\n");
  EXPECT_EQ(add.err,
            "stop: returned from $0400\n"
            "registers: A:25 X:00 Y:00 P:20 SP:FF PC:FFFF\n"
            "instructions: 4\n"
            "cycles: 13\n");  // 2 + 2 + 3 + 6

  // The return address is pushed as JSR pushes it: the routine starts with S two
  // below where it was set, and ends with it back there.
  const outcome seen = run(args + "--call 0x0400 --trace --max-instructions 1");
  EXPECT_EQ(seen.out, "0400  18        CLC         A:00 X:00 Y:00 P:20 SP:FD CYC:0\n");
  const outcome low = run(args + "--call 0x0400 --set S=0x80 --trace");
  EXPECT_NE(low.out.find("SP:7E CYC:0\n"), std::string::npos) << low.out;
  EXPECT_NE(low.err.find("registers: A:05 X:00 Y:00 P:20 SP:80 PC:FFFF\n"), std::string::npos)
      << low.err;

  const outcome nested = run(args + "--call 0x0409");
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_NE(nested.err.find("instructions: 6\ncycles: 25\n"), std::string::npos) << nested.err;

  const outcome never = run(args + "--call 0x0406 --max-instructions 100");
  EXPECT_EQ(never.status, 0) << never.err;  // a trap, as a run from --start would stop
  EXPECT_NE(never.err.find("stop: trap at $0406\n"), std::string::npos) << never.err;
  const outcome expected = run(args + "--call 0x0406 --expect 0x0400");
  EXPECT_EQ(expected.status, 1) << expected.err;
}

// The profile of a program of known cycle counts: inner (NOP; NOP; RTS) is
// called twice from the top and once from outer (JSR inner; RTS). A routine's
// cycles run from its first instruction to the end of its RTS, the JSR being its
// caller's: each call of inner is two NOPs, 4, and its RTS, 6: 10. Outer is its
// JSR of inner and its RTS, 12, and the 10 of its call. The code at the top, which
// no call entered, has its own 21 (three JSRs and the JMP) and its calls' 42. The
// program starts with S at $00, so that the first JSR wraps the stack.
TEST(Run, ProfileCountsCallsAndCyclesOfEachSubroutine) {
  bytes code(0x24, 0);
  const auto place = [&code](std::size_t at, const bytes& b) {
    std::copy(b.begin(), b.end(), code.begin() + static_cast<std::ptrdiff_t>(at));
  };
  place(0x00, {0x20, 0x10, 0x04, 0x20, 0x10, 0x04, 0x20, 0x20, 0x04, 0x4C, 0x09, 0x04});
  place(0x10, {0xEA, 0xEA, 0x60});
  place(0x20, {0x20, 0x10, 0x04, 0x60});
  const fs::path image = writeImage(code);
  const std::string routines =
      "     calls     inclusive     exclusive  name\n"
      "         0            63            21  $0400\n"
      "         3            30            30  {inner}\n"
      "         1            22            12  {outer}\n"
      "\n"
      "  executed  address\n"
      "         1  0400\n"
      "         1  0403\n"
      "         1  0406\n"
      "         1  0409{done}\n"
      "         3  0410{inner label}\n"
      "         3  0411\n"
      "         3  0412\n"
      "         1  0420{outer label}\n"
      "         1  0423\n";
  const auto expect = [&routines](const std::map<std::string, std::string>& names) {
    std::string text = routines;
    for (const auto& [key, value] : names) {
      const std::string field = "{" + key + "}";
      for (std::size_t at; (at = text.find(field)) != std::string::npos;) {
        text.replace(at, field.size(), value);
      }
    }
    return text;
  };
  const outcome bare = run(quoted(image) + " --load 0x0400 --profile");
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, expect({{"inner", "$0410"},
                              {"outer", "$0420"},
                              {"done", ""},
                              {"inner label", ""},
                              {"outer label", ""}}));

  const fs::path names = writeText("al 000410 .inner\nal 000420 .outer\nal 000409 .done\n", ".lbl");
  const fs::path file = scratch(".profile");
  const outcome named = run(quoted(image) + " --load 0x0400 --labels " + quoted(names) +
                            " --profile=" + quoted(file));
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(slurp(file), expect({{"inner", "inner"},
                                 {"outer", "outer"},
                                 {"done", "  done"},
                                 {"inner label", "  inner"},
                                 {"outer label", "  outer"}}));

  // The routine of --call, entered without a JSR, is listed as called once.
  const outcome called = run(quoted(image) + " --load 0x0400 --call 0x0420 --profile");
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out.substr(0, called.out.find("\n\n")),
            "     calls     inclusive     exclusive  name\n"
            "         1            22            12  $0420\n"
            "         1            10            10  $0410");
}

// BRK is its caller's instruction, as JSR is; an interrupt's sequence is the
// handler's: the handler at $0411 (RTI), entered by the BRK at $040B and by an
// IRQ after the seventh instruction, has 2 calls of RTI's 6 cycles and the
// sequence's 7; the code from $0400 has its own 26 (LDA, STA, LDA, STA, CLI,
// BRK, NOP, JMP) and 19 of its calls, all 45 of the run.
TEST(Run, ProfileGivesBrkToItsCallerAndAnInterruptsSequenceToItsHandler) {
  const fs::path image = writeImage({0xA9, 0x11, 0x8D, 0xFE, 0xFF, 0xA9, 0x04, 0x8D, 0xFF, 0xFF,
                                     0x58, 0x00, 0xEA, 0xEA, 0x4C, 0x0E, 0x04, 0x40});
  const outcome o = run(quoted(image) + " --load 0x0400 --irq-at 7 --profile --stats");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("\n\n")),
            "     calls     inclusive     exclusive  name\n"
            "         0            45            26  $0400\n"
            "         2            19            19  $0411");
  EXPECT_NE(o.err.find("cycles: 45\n"), std::string::npos) << o.err;
}

// Of an address's names, the program's own are shown before its cheap locals and
// those before the linker's symbols (__NAME__), which ld65's label file lists
// first: in the trace, the summary, the profile and what --call reports. A
// constant past $FFFF names no address.
TEST(Run, TheProgramsLabelsWinOverTheLinkersSymbols) {
  const std::string names = quoted(fs::path(QUARVEL_LABELS_DIR) / "good" / "linker-first.lbl");
  const fs::path image = writeImage(countdown);
  const outcome traced = run(quoted(image) + " --load 0x0400 --labels " + names +
                             " --trace --max-instructions 3 --expect done");
  EXPECT_EQ(traced.out, countdownNamed);
  EXPECT_NE(traced.err.find("; expected $0408 (done)\n"), std::string::npos) << traced.err;
  EXPECT_NE(run(quoted(image) + " --load 0x0400 --labels " + names)
                .err.find("stop: trap at $0408 (done)\n"),
            std::string::npos);
  EXPECT_NE(run(quoted(image) + " --load 0x0400 --labels " + names + " --stop-at BIG")
                .err.find("--stop-at: no label BIG"),
            std::string::npos);

  // 0400: CLC; ADC #$05; STA $10; RTS, called as start, the profile with its name.
  const fs::path routine = writeImage({0x18, 0x69, 0x05, 0x85, 0x10, 0x60}, ".routine.bin");
  const outcome called =
      run(quoted(routine) + " --load 0x0400 --labels " + names + " --call __STACKSTART__ --trace");
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_NE(called.out.find("STA table "), std::string::npos) << called.out;
  EXPECT_NE(called.err.find("stop: returned from $0400 (start)\n"), std::string::npos)
      << called.err;
  // Where a linker's symbol or a cheap local is an address's only name, it is shown.
  const fs::path only =
      writeText("al 000400 .__STACKSTART__\nal 000402 .__X__\nal 000402 .@x\n", ".lbl");
  const outcome bare = run(quoted(image) + " --load 0x0400 --labels " + quoted(only) +
                           " --trace --max-instructions 2");
  EXPECT_NE(bare.out.find("CYC:0  __STACKSTART__\n"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("CYC:2  @x\n"), std::string::npos) << bare.out;
}

// VICE's monitor writes its labels after the memory space, "al C:0400 .start".
TEST(Run, ReadsViceLabelFiles) {
  const std::string names = quoted(fs::path(QUARVEL_LABELS_DIR) / "good" / "vice.lbl");
  const outcome traced = run(quoted(writeImage(countdown)) + " --load 0x0400 --labels " + names +
                             " --trace --max-instructions 3 --expect done");
  EXPECT_EQ(traced.out, countdownNamed);
  EXPECT_NE(traced.err.find("; expected $0408 (done)\n"), std::string::npos) << traced.err;
}

// Files that are not label files, each refused with its name and the line at
// fault (the number in its own name; 0: the file as a whole). The Python
// module's tests read the same files.
TEST(Run, WhatIsNotALabelFileIsRefused) {
  const fs::path image = writeImage(countdown);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_LABELS_DIR) / "bad")) {
    files.push_back(entry.path());
  }
  ASSERT_GE(files.size(), 8U);
  for (const fs::path& file : files) {
    const std::string line = file.stem().extension().string().substr(1);
    const std::string where =
        line == "0" ? file.string() + ": not a label file" : file.string() + ":" + line + ": ";
    const outcome o = run(quoted(image) + " --load 0x0400 --labels " + quoted(file));
    EXPECT_EQ(o.status, 2) << file;
    EXPECT_EQ(o.err.find("quarvel-run: " + where), 0U) << file << "\n" << o.err;
    EXPECT_EQ(o.err.find("stop:"), std::string::npos) << file << ": it ran";
  }
  // An executable is no label file either.
  const outcome binary = run(quoted(image) + " --load 0x0400 --labels '" QUARVEL_RUN_PATH "'");
  EXPECT_EQ(binary.status, 2);
  EXPECT_NE(binary.err.find(QUARVEL_RUN_PATH ":1: not a label line"), std::string::npos)
      << binary.err;
}

TEST(Run, BadInputIsRefusedAndNothingRuns) {
  const fs::path image = writeImage(countdown);
  const fs::path large = writeImage(bytes(70000, 0xEA), ".large");
  const fs::path empty = writeImage({}, ".empty");
  const fs::path labels = writeText("al 000400 .@loop\nal 000410 .@loop\n", ".lbl");
  const fs::path badLabels = writeText("al 000400 .start\nal 04G0 .loop\n", ".bad.lbl");
  struct row {
    std::string args;
    const char* message;
  };
  const row rows[] = {
      {"", "IMAGE is required"},
      {"'/nonexistent/image.bin'", "cannot read image /nonexistent/image.bin: No such file"},
      {quoted(empty), "is empty"},
      {quoted(image), "is 11 bytes: pass --load ADDR"},
      {quoted(image) + " --load 0xFFF8", "does not fit at $FFF8: 8 bytes"},
      {quoted(image) + " --load 0x10000", "--load: not an address"},
      {quoted(image) + " --start 4G", "--start: not an address"},
      {quoted(image) + " --start 1 --reset", "--start excludes --reset"},
      {quoted(image) + " --max-instructions -1", "--max-instructions: not a whole number"},
      {quoted(image) + " --irq-at 1.5", "--irq-at: not a whole number"},
      {quoted(image) + " --load 0400", "--load: not an address"},  // hex or decimal? refused
      {"--irq-at 1 2 " + quoted(image), "not expected"},           // one value a use
      {quoted(image) + " --load 0x0400 --dump 0xFFFF:2",
       "--dump: 2 bytes from $FFFF run past $FFFF: at most 1 from there"},
      {quoted(large), "is larger than 64 KiB: 70000 bytes"},
      {quoted(image) + " --load 0x0400 --trace-from 3", "--trace-from needs --trace"},
      {quoted(image) + " --load 0x0400 --trace --trace-from 0",
       "--trace-from: not an instruction's number (the first is 1): 0"},
      {quoted(image) + " --load 0x0400 --trace-to 3", "--trace-to needs --trace"},
      {quoted(image) + " --load 0x0400 --trace --trace-to 0",
       "--trace-to: not an instruction's number (the first is 1): 0"},
      {quoted(image) + " --load 0x0400 --trace --trace-from 5 --trace-to 4",
       "--trace-to 4 comes before --trace-from 5: nothing would be traced"},
      // A file for --trace, --bus-trace or --profile is joined to it with "=".
      {quoted(image) + " --load 0x0400 --trace out.txt",
       "--trace takes its file as --trace=FILE: for out.txt as its file, write --trace=out.txt"},
      {"--load 0x0400 --bus-trace cycles.txt " + quoted(image),
       "--bus-trace takes its file as --bus-trace=FILE"},
      {"--trace " + quoted(image),  // the image refused, whatever for: the hint too
       "is 11 bytes: pass --load ADDR for where its first byte goes (only a 64 KiB image is "
       "loaded at $0000 without it)\nquarvel-run: --trace takes its file as --trace=FILE"},
      {"--load 0x0400 --profile /nonexistent/profile.txt",
       "cannot read image /nonexistent/profile.txt: No such file or directory\nquarvel-run: "
       "--profile takes its file as --profile=FILE"},
      {quoted(image) + " --dump 0x10", "--dump: not a range"},
      {quoted(image) + " --load 0x0400 --trace=/nonexistent/dir/trace",
       "cannot write the trace to"},
      {quoted(image) + " --load 0x0400 --bus-trace=/nonexistent/dir/cycles",
       "cannot write the bus trace to"},
      {quoted(image) + " --load 0x0400 --profile=/nonexistent/dir/profile",
       "cannot write the profile to"},
      {quoted(image) + " --irq-every 0", "--irq-every: not a number of cycles from 1"},
      {quoted(image) + " --cpu z80", "--cpu: not one of nmos6502, nmos6502-documented"},
      {quoted(image) + " --frobnicate", "--frobnicate"},
      {quoted(image) + " --load start",
       "--load: start is not an address, and there is no --labels"},
      {quoted(image) + " --load 0x0400 --labels /nonexistent.lbl", "cannot read labels"},
      {quoted(image) + " --load 0x0400 --labels " + quoted(labels) + " --stop-at nowhere",
       "--stop-at: no label nowhere"},
      {quoted(image) + " --load 0x0400 --labels " + quoted(labels) + " --call @loop",
       "--call: label @loop names more than one address"},
      {quoted(image) + " --load 0x0400 --labels " + quoted(badLabels),
       ".lbl:2: not an address: 04G0"},
      {quoted(image) + " --load 0x0400 --set Q=1", "--set: not"},
      {quoted(image) + " --load 0x0400 --set A=0x100", "--set: not"},
      {quoted(image) + " --load 0x0400 --putchar 0x10000", "--putchar: not an address"},
      {quoted(image) + " --load 0x0400 --max-cycles x", "--max-cycles: not a whole number"},
      {quoted(image) + " --load 0x0400 --call 0x0400 --reset", "excludes"},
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
  for (const char* option :
       {"--trace-from N", "--trace-to N", "--labels FILE", "--call ADDR", "--set REG=VALUE",
        "--max-cycles N", "--putchar ADDR", "--getchar ADDR", "--exit ADDR", "--trace[=FILE]",
        "--bus-trace[=FILE]", "--profile[=FILE]", "--stats", "at which N or more cycles have run",
        "S at $FD", "--any-path", "Exit status: 0",
        "the byte written, when a write to an --exit register ends the run",
        "Examples:\n  quarvel-run "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  const outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quarvel-run " QUARVEL_VERSION "\n");
}

}  // namespace
