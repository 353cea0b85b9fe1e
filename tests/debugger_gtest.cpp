// The debug adapter's parts without a client: expressions, message framing and
// base64, and the engine on the assembler program tests/dap/count.s.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine.hpp"
#include "expression.hpp"
#include "protocol.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/step.hpp"

// GoogleTest's ASSERT_TRUE(x) is the check before *x, which the optional-access
// analysis does not see.
// NOLINTBEGIN(bugprone-unchecked-optional-access)

namespace {

using namespace quarvel::debugger;

// A small world for expressions: registers, memory, two names.
struct world {
  quarvel::registers regs;
  std::array<std::uint8_t, 0x10000> memory{};
  std::map<std::string, std::uint16_t, std::less<>> names{{"counter", 0x0010}, {"table", 0x0200}};
  // C variables, their types read from declarations.
  quarvel::machine::cTypes types;
  std::map<std::string, std::uint16_t, std::less<>> cNames{
      {"i", 0x0300}, {"p", 0x0302}, {"s", 0x0310}, {"arr", 0x0320}, {"big", 0x0330}};
  world() {
    types.addSource(
        "struct point { int x; unsigned char tag; };\n"
        "int i; struct point *p; struct point s; unsigned int arr[3]; long big;\n");
  }
  expressionScope scope() {
    return {&regs, [this](std::uint16_t a) { return memory[a]; },
            [this](std::string_view n) -> std::optional<std::uint16_t> {
              const auto f = names.find(n);
              if (f == names.end()) return std::nullopt;
              return f->second;
            },
            [this](std::string_view n) -> std::optional<cObject> {
              const auto f = cNames.find(n);
              if (f == cNames.end()) return std::nullopt;
              return cObject{f->second, types.variable("", n)};
            }};
  }
};

TEST(DebuggerExpression, CVariablesAsCReadsThem) {
  world w;
  const auto put = [&](std::uint16_t a, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), w.memory.begin() + a);
  };
  put(0x0300, {0x57, 0x02});              // i = 599
  put(0x0302, {0x10, 0x03});              // p = &s
  put(0x0310, {0xC9, 0x04, 0x41});        // s = {1225, 'A'}
  put(0x0320, {1, 0, 0xFF, 0xFF, 3, 0});  // arr = {1, 65535, 3}
  put(0x0330, {0x70, 0x11, 0x01, 0x00});  // big = 70000
  // clang-format off: a case a line
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"i", 599},
      {"i + 1", 600},  // the value, not the address, plus one
      {"i == 599", 1},
      {"&i", 0x0300},
      {"*&i", 599},
      {"p", 0x0310},
      {"p->x", 1225},
      {"p->tag", 'A'},
      {"p->tag == 'A'", 1},
      {"(*p).x", 1225},
      {"s.x + s.tag", 1225 + 65},
      {"&s.tag", 0x0312},
      {"arr[1]", 65535},
      {"arr[2] * 2", 6},
      {"*arr", 1},
      {"&arr[2]", 0x0324},
      {"&arr[0] + 2", 0x0324},  // a pointer adds in its pointee's size
      {"big", 70000},
      {"big > 65536", 1},
      {"counter == 3", 0},  // a label still reads its byte
      {"'\\n' + 'a'", 10 + 'a'},
      {"'\\0' + '\\\\' + '\\''", '\\' + '\''},
  };
  // clang-format on

  for (const auto& [text, expected] : cases) {
    const auto v = evaluate(text, w.scope());
    ASSERT_TRUE(std::holds_alternative<value>(v)) << text << ": " << std::get<std::string>(v);
    EXPECT_EQ(std::get<value>(v).number, expected) << text;
  }
  const auto pointer = std::get<value>(evaluate("&s", w.scope()));
  ASSERT_TRUE(pointer.type);
  EXPECT_EQ(pointer.type->name, "struct point *");
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"*i", "* takes a C pointer"}, {"s.nosuch", "struct point has no member nosuch"},
      {"i.x", "not a C struct"},     {"&5", "& takes a C variable"},
      {"arr[1", "\"]\" is missing"},
  };
  for (const auto& [text, message] : errors) {
    const auto v = evaluate(text, w.scope());
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << text;
    EXPECT_NE(std::get<std::string>(v).find(message), std::string::npos)
        << text << ": " << std::get<std::string>(v);
  }
}

TEST(DebuggerExpression, Values) {
  world w;
  w.regs.setA(0x10);
  w.regs.setX(4);
  w.regs.setPC(0xC123);
  w.memory[0x0010] = 3;
  w.memory[0x0200] = 0x34;
  w.memory[0x0201] = 0x12;
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"A == 0x10", 1},
      {"A == $10", 0},  // $10 on its own is the byte there: 3
      {"X > 3", 1},
      {"X > 4", 0},
      {"counter == 3", 1},
      {"counter", 0x10},
      {"$0010 != 0", 1},
      {"mem[$10] != 0", 1},
      {"mem[counter] + 1", 4},
      {"word[table]", 0x1234},
      {"word[$0200] == 0x1234", 1},
      {"PC", 0xC123},
      {"2 + 3 * 4", 14},
      {"(2 + 3) * 4", 20},
      {"%101 | 0x10", 0x15},
      {"1 << 4 >> 2", 4},
      {"A > 1 && X < 5", 1},
      {"A > 0x20 || X == 4", 1},
      {"!0", 1},
      {"-1 + 2", 1},
      {"table + 1", 0x201},
      {"17 % 5", 2},
      {"5 - 7", -2},
      {"SP == 0", 1},
      // Past 64 bits arithmetic wraps, as the two's complement does (found by fuzzing:
      // these overflowed a signed integer).
      {"888*8888888888888888889", static_cast<std::int64_t>(888 * 8888888888888888889ull)},
      {"0x7FFFFFFFFFFFFFFF + 1", std::numeric_limits<std::int64_t>::min()},
      {"-0x7FFFFFFFFFFFFFFF - 2", std::numeric_limits<std::int64_t>::max()},
      {"(-0x7FFFFFFFFFFFFFFF - 1) / -1", std::numeric_limits<std::int64_t>::min()},
      {"(-0x7FFFFFFFFFFFFFFF - 1) % -1", 0},
      {"-(-0x7FFFFFFFFFFFFFFF - 1)", std::numeric_limits<std::int64_t>::min()},
      {"-1 << 4", -16},
      {std::string(150, '(') + "1" + std::string(150, ')'), 1},
  };
  for (const auto& [text, expected] : cases) {
    const auto v = evaluate(text, w.scope());
    ASSERT_TRUE(std::holds_alternative<value>(v)) << text << ": " << std::get<std::string>(v);
    EXPECT_EQ(std::get<value>(v).number, expected) << text;
  }
}

TEST(DebuggerExpression, Errors) {
  world w;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "an expression is missing"},
      {"A ==", "an expression is missing"},
      {"nosuch", "no register or name nosuch"},
      {"a", "no register or name a"},
      {"(1 + 2", "\")\" is missing"},
      {"mem[1", "\"]\" is missing"},
      {"mem 1", "mem takes an address"},
      {"1 / 0", "division by zero"},
      {"$", "not a number"},
      {"0xZZ", "not a number"},
      {"1 2", "unexpected \"2\""},
      {"mem[70000]", "not an address: 70000"},
      {"A # 1", "unexpected \"# 1\""},
      // Found by fuzzing: nesting this deep overflowed the stack.
      {std::string(100000, '(') + "1" + std::string(100000, ')'), "nested more than 200 deep"},
      {std::string(100000, '-') + "1", "nested more than 200 deep"},
  };
  for (const auto& [text, message] : cases) {
    const auto v = evaluate(text, w.scope());
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << text;
    EXPECT_NE(std::get<std::string>(v).find(message), std::string::npos)
        << text << ": " << std::get<std::string>(v);
  }
}

TEST(DebuggerProtocol, FramesMessagesInAnyPieces) {
  const std::string one = "Content-Length: 13\r\n\r\n{\"seq\":1,\"a\":1}";
  // The length counts bytes: 15 here, so the first is cut short on purpose below.
  const std::string two =
      "Content-Length: 15\r\n\r\n{\"seq\":1,\"a\":1}content-length:7\r\n\r\n{\"b\":2}";
  // Two messages lie back to back, and the second header is in lower case with no space after the
  // colon. Both must be accepted, and neither may take bytes from the other.
  framer f;
  for (const char c : two) {
    // The view points at the loop variable, which is gone by the next turn, so the framer has to
    // keep its own copy of each byte.
    f.feed(std::string_view(&c, 1));
  }
  auto first = f.next();
  ASSERT_TRUE(first && first->message);
  EXPECT_EQ((*first->message)["a"], 1);
  auto second = f.next();
  ASSERT_TRUE(second && second->message);
  EXPECT_EQ((*second->message)["b"], 2);
  // With both messages taken, an empty result means that no whole message is waiting. It is not an
  // error.
  EXPECT_FALSE(f.next());
  // 13 bytes of 15: not JSON.
  framer g;
  // Only 13 bytes are taken as the body, which ends after "a": and leaves 1} in the buffer.
  g.feed(one);
  const auto cut = g.next();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->error, "a message that is not JSON");
}

// Each fault is reported once and costs only its own bytes. An oversized length is refused from
// the header alone, without waiting for a body, and a header without an end is given up once it
// passes 8192 bytes.
TEST(DebuggerProtocol, BadFramingIsReportedAndPassed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Type: x\r\n\r\n", "a message header without a valid Content-Length: dropped"},
      {"Content-Length: -4\r\n\r\n", "a message header without a valid Content-Length: dropped"},
      {"Content-Length: 99999999999\r\n\r\n",
       "a message of 99999999999 bytes is larger than 64 MiB: dropped"},
      {"Content-Length: 2\r\n\r\n[]", "a message that is not an object"},
      {"Content-Length: 3\r\n\r\n{x}", "a message that is not JSON"},
      {std::string(9000, 'x'), "a message header longer than 8192 bytes: dropped"},
  };
  for (const auto& [bytes, error] : cases) {
    framer f;
    f.feed(bytes);
    // Taken before the good message is fed, so the error must come from the bad bytes alone, not
    // from what follows them.
    const auto bad = f.next();
    f.feed("Content-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(bad) << bytes.substr(0, 40);
    EXPECT_EQ(bad->error, error);
    // The framer goes on with the next message.
    const auto good = f.next();
    ASSERT_TRUE(good && good->message) << bytes.substr(0, 40);
  }
}

// Three bytes become four characters. One byte left over gives two characters and ==, as f gives
// Zg==, and two give three and =, as fo gives Zm8=.
TEST(DebuggerProtocol, Base64AsRfc4648) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
  }
  // Refused as a whole, with no partial result: a character outside the alphabet, a character
  // after the padding, and a length that is not a multiple of four.
  EXPECT_FALSE(base64Decode("Zm9v!"));
  EXPECT_FALSE(base64Decode("Zg=a"));
  EXPECT_FALSE(base64Decode("Zg="));
}

#ifdef QUARVEL_DAP_COUNT
// The assembler program, raw, from reset, with its labels and devices.
launchConfig countConfig() {
  launchConfig c;
  // The suffix joins by literal concatenation, so the macro must be a string literal: the path
  // without its extension.
  c.program = QUARVEL_DAP_COUNT ".bin";
  c.reset = true;
  c.labels = QUARVEL_DAP_COUNT ".lbl";
  // A place holds an address or a label's name. These are addresses, and a label that does not
  // exist makes the launch fail, as a test below shows.
  c.putchar = place{std::uint16_t{0xE000}};
  c.exit = place{std::uint16_t{0xE002}};
  return c;
}

// Gives null after a failed launch, with the failure already recorded. ADD_FAILURE is used because
// the ASSERT macros return void and cannot stand in a function with a result.
std::unique_ptr<engine> launched(const launchConfig& c = countConfig()) {
  auto made = engine::launch(c);
  if (auto* error = std::get_if<launchError>(&made)) {
    ADD_FAILURE() << error->field << ": " << error->message;
    return nullptr;
  }
  // A unique_ptr cannot be copied, so it is moved out of the variant.
  return std::move(std::get<std::unique_ptr<engine>>(made));
}

// Runs a motion to its event, in slices of `slice` instructions; counts them.
event go(engine& e, motion m, std::uint64_t slice = 100000, int* slices = nullptr) {
  // begin is called once for the motion; each advance then goes on from where the last slice
  // ended. An empty result means the slice ran out before an event, so a motion that has no event
  // would loop here for good.
  e.begin(m);
  for (int n = 1;; ++n) {
    if (auto ev = e.advance(slice)) {
      // Counts the slice that brought the event too: an event in the first slice gives 1.
      if (slices != nullptr) *slices = n;
      return *ev;
    }
  }
}

std::uint16_t pc(const engine& e) { return e.machine().processor.registers.getPC(); }
// Reads the machine's memory directly, so the label must exist in the label file.
std::uint8_t counter(const engine& e) { return e.machine().memory[*e.addressOf("counter")]; }

TEST(DebuggerEngine, BadConfigurationsNameTheirField) {
  // Starts from the working configuration and changes one field, so that the error can come only
  // from that change.
  const auto with = [](auto change) {
    launchConfig c = countConfig();
    change(c);
    return c;
  };
  const std::vector<std::pair<launchConfig, std::string>> cases = {
      {with([](launchConfig& c) { c.program = "/no/such/image"; }), "program"},
      {with([](launchConfig& c) { c.labels = "/no/such/labels"; }), "labels"},
      {with([](launchConfig& c) { c.putchar = place{std::string("nolabel")}; }), "devices.putchar"},
      {with([](launchConfig& c) { c.start = place{std::uint16_t{0x400}}; }), "start"},
      {with([](launchConfig& c) { c.args = {"x"}; }), "args"},
      {with([](launchConfig& c) { c.load = place{std::uint16_t{0x100}}; }), "load"},
  };
  for (const auto& [config, field] : cases) {
    const auto made = engine::launch(config);
    ASSERT_TRUE(std::holds_alternative<launchError>(made)) << field;
    EXPECT_EQ(std::get<launchError>(made).field, field) << std::get<launchError>(made).message;
  }
}

TEST(DebuggerEngine, StopsReportCyclesSinceLaunchAndLastStop) {
  auto e = launched();
  ASSERT_TRUE(e);
  EXPECT_EQ(pc(*e), *e->addressOf("reset"));
  // The reset sequence's 7 cycles are the launch's, as every front end counts a run.
  EXPECT_EQ(e->entry().text, "entry at $0400: 7 cycles since launch, 7 since the last stop");
  // LDX #imm takes 2 cycles, TXS 2, LDA #imm 2 (the datasheet's counts).
  for (const auto& expected : {"step to $0402: 9 cycles since launch, 2 since the last stop",
                               "step to $0403: 11 cycles since launch, 2 since the last stop",
                               "step to $0405: 13 cycles since launch, 2 since the last stop"}) {
    const auto ev = go(*e, motion::stepInstruction);
    ASSERT_TRUE(std::holds_alternative<stopped>(ev));
    EXPECT_EQ(std::get<stopped>(ev).text, expected);
  }
}

TEST(DebuggerEngine, BreakpointsWithConditionsAndHitCounts) {
  // The address is copied out before this temporary engine is destroyed at the end of the
  // statement.
  const std::uint16_t bump = *launched()->addressOf("bump");
  // The last number is the counter on arrival at bump, before its INC, so it is one less than the
  // number of the call. A hit count of 3 stops at the third call with counter 2; % 2 stops at the
  // second with 1; counter == 3 stops at the fourth.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"", "", 0},       {"", "3", 2},
      {"", ">= 2", 1},   {"", "> 2", 2},
      {"", "% 2", 1},    {"counter == 3", "", 3},
      {"X == 2", "", 2}, {"mem[counter] > 3", "", 4},
  };
  for (const auto& [condition, hits, count] : cases) {
    // A new engine for each case, so that hits counted in one do not reach the next.
    auto e = launched();
    const auto set = e->setBreakpoints(breakpointGroup::function, {{bump, condition, hits}});
    ASSERT_TRUE(set[0].verified) << set[0].message;
    const auto ev = go(*e, motion::run);
    ASSERT_TRUE(std::holds_alternative<stopped>(ev)) << condition << hits;
    const auto& s = std::get<stopped>(ev);
    EXPECT_EQ(s.kind, stopKind::functionBreakpoint);
    EXPECT_EQ(s.breakpoints, std::vector<int>{set[0].id});
    EXPECT_EQ(pc(*e), bump);
    EXPECT_EQ(counter(*e), count) << "condition " << condition << ", hits " << hits;
  }
  auto e = launched();
  // An unfinished condition, a hit count that is no number, and a remainder by zero. Each is
  // refused when it is set, not when the program gets there.
  const auto bad = e->setBreakpoints(breakpointGroup::instruction,
                                     {{bump, "A ==", ""}, {bump, "", "often"}, {bump, "", "% 0"}});
  for (const auto& b : bad) EXPECT_FALSE(b.verified);
  // None was set: the program runs to its end.
  const auto ev = go(*e, motion::run);
  ASSERT_TRUE(std::holds_alternative<ended>(ev));
  EXPECT_EQ(std::get<ended>(ev).status, 7);
}

TEST(DebuggerEngine, SteppingOverIntoAndOutOfSubroutines) {
  auto e = launched();
  const std::uint16_t loop = *e->addressOf("loop");
  const std::uint16_t bump = *e->addressOf("bump");
  // Stops at the head of each round, so the next run below leads to the JSR of the second round.
  e->setBreakpoints(breakpointGroup::instruction, {{loop, "", ""}});
  go(*e, motion::run);
  ASSERT_EQ(pc(*e), loop);
  go(*e, motion::nextInstruction);  // the JSR, and bump with it
  // A JSR is three bytes long, so loop + 3 is its return address.
  EXPECT_EQ(pc(*e), loop + 3);
  EXPECT_EQ(counter(*e), 1);
  go(*e, motion::run);
  go(*e, motion::stepInstruction);
  EXPECT_EQ(pc(*e), bump);
  // The stack pointer was $FF, and the JSR pushed the two bytes of the return address: $FF - 2 =
  // $FD. Stepping out must bring it back to $FF.
  EXPECT_EQ(e->machine().processor.registers.getSP(), 0xFD);
  const auto out = go(*e, motion::stepOut);
  EXPECT_TRUE(
      std::get<stopped>(out).text.starts_with(fmt::format("returned to ${:04X}:", loop + 3)))
      << std::get<stopped>(out).text;
  EXPECT_EQ(e->machine().processor.registers.getSP(), 0xFF);
  EXPECT_EQ(counter(*e), 2);
  // Without source lines, a line is an instruction.
  go(*e, motion::nextLine);
  // The instruction after the JSR is two bytes long: 3 + 2 = 5.
  EXPECT_EQ(pc(*e), loop + 5);
}

TEST(DebuggerEngine, RunsInSlicesToItsEnd) {
  auto e = launched();
  int slices = 0;
  // Slices of 7 instructions must not change the outcome: the status is the same 7 as in a run
  // with large ones.
  const auto ev = go(*e, motion::run, 7, &slices);
  ASSERT_TRUE(std::holds_alternative<ended>(ev));
  EXPECT_EQ(std::get<ended>(ev).status, 7);
  // Three slices cover 3 * 7 = 21 instructions, so a longer run needs at least a fourth.
  EXPECT_GT(slices, 3);  // 5 rounds of the loop and print take more than 21 instructions
  EXPECT_TRUE(e->isEnded());
}

TEST(DebuggerEngine, CycleLimitEndsTheRun) {
  launchConfig c = countConfig();
  c.maxCycles = 50;
  auto e = launched(c);
  const auto ev = go(*e, motion::run);
  ASSERT_TRUE(std::holds_alternative<ended>(ev));
  // Status 3 marks the cycle limit, apart from the program's own 7.
  EXPECT_EQ(std::get<ended>(ev).status, 3);
  EXPECT_GE(e->cyclesSinceLaunch(), 50u);
  // An instruction is not cut short. One begun at cycle 49 may take up to 8 cycles on an NMOS 6502
  // and end at 57.
  EXPECT_LT(e->cyclesSinceLaunch(), 58u);
}

TEST(DebuggerEngine, WatchpointsStopAfterTheInstructionThatMadeTheAccess) {
  auto e = launched();
  const std::uint16_t at = *e->addressOf("counter");
  const std::uint16_t loop = *e->addressOf("loop");
  const std::uint16_t bump = *e->addressOf("bump");
  // The fields are the address, the length in bytes, whether to watch reads, whether to watch
  // writes, the condition and the hit count.
  const auto set = e->setWatchpoints({{at, 1, false, true, "", ""}});
  ASSERT_TRUE(set[0].verified) << set[0].message;
  // STA counter, the instruction before loop; then INC counter, whose NMOS dummy
  // write of the old value comes before the new one.
  for (const auto& [pcAfter, text] :
       {std::pair{loop, fmt::format("write of $00 to ${:04X} (counter)", at)},
        std::pair{static_cast<std::uint16_t>(bump + 2),
                  fmt::format("write of $01 to ${:04X} (counter)", at)}}) {
    // The second turn goes on from the first stop. INC counter is two bytes long, so the program
    // counter is then bump + 2.
    const auto ev = go(*e, motion::run);
    ASSERT_TRUE(std::holds_alternative<stopped>(ev));
    EXPECT_EQ(std::get<stopped>(ev).kind, stopKind::dataBreakpoint);
    EXPECT_TRUE(std::get<stopped>(ev).text.starts_with(text)) << std::get<stopped>(ev).text;
    EXPECT_EQ(pc(*e), pcAfter);
  }
  // A read watch on the range sees LDX counter, after INC; by single steps too.
  e->setWatchpoints({{at, 2, true, false, "", ""}});
  // The write watch is replaced, not added to, and the machine stands at LDX counter, so one step
  // makes the read.
  const auto ev = go(*e, motion::stepInstruction);
  EXPECT_TRUE(std::get<stopped>(ev).text.starts_with(fmt::format("read of $01 at ${:04X}", at)))
      << std::get<stopped>(ev).text;
  // Off again: the page is RAM, and the program runs to its end.
  e->setWatchpoints({});
  EXPECT_TRUE(std::holds_alternative<ended>(go(*e, motion::run)));
  // $E000 is the output device of this configuration, and a watchpoint there is refused.
  EXPECT_FALSE(e->setWatchpoints({{0xE000, 1, true, true, "", ""}})[0].verified);
}

// The whole machine: a step back and forward again must give it back exactly.
std::vector<std::uint8_t> machineState(const engine& e) {
  const auto& m = e.machine();
  std::vector<std::uint8_t> bytes(m.memory.begin(), m.memory.end());
  const auto& r = m.processor.registers;
  bytes.insert(bytes.end(), r.data.begin(), r.data.end());
  // The 64-bit cycle count goes in as eight bytes, low byte first. With it in the comparison, a
  // replay must give the same timing and not just the same memory and registers.
  for (int shift = 0; shift < 64; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(m.processor.cycles >> shift));
  }
  return bytes;
}

TEST(DebuggerEngine, StepsBackAndReverseContinues) {
  auto e = launched();
  EXPECT_EQ(e->stepBack().text.substr(0, 20), "at the start of the ");
  const std::uint16_t loop = *e->addressOf("loop");
  const std::uint16_t bump = *e->addressOf("bump");
  e->setBreakpoints(breakpointGroup::function, {{bump, "", "3"}});
  go(*e, motion::run);
  ASSERT_EQ(counter(*e), 2);
  const auto there = machineState(*e);
  const std::uint64_t executed = e->executed();
  // Back over the JSR: at loop, the counter as it was.
  const auto back = e->stepBack();
  EXPECT_TRUE(back.text.starts_with(fmt::format("back to ${:04X}:", loop))) << back.text;
  EXPECT_EQ(e->executed(), executed - 1);
  for (int i = 0; i < 6; ++i) e->stepBack();
  EXPECT_EQ(e->executed(), executed - 7);
  for (int i = 0; i < 7; ++i) go(*e, motion::stepInstruction);
  EXPECT_EQ(machineState(*e), there);
  // To the breakpoint passed before: the second call, with one bump done.
  const auto earlier = e->reverseContinue();
  EXPECT_EQ(earlier.kind, stopKind::breakpoint);
  EXPECT_EQ(pc(*e), bump);
  EXPECT_EQ(counter(*e), 1);
  // The hit counts went back with the run: the third hit stops it again.
  const auto again = go(*e, motion::run);
  ASSERT_TRUE(std::holds_alternative<stopped>(again));
  EXPECT_EQ(std::get<stopped>(again).kind, stopKind::functionBreakpoint);
  EXPECT_EQ(counter(*e), 2);
  e->reverseContinue();
  EXPECT_EQ(counter(*e), 1);
  e->reverseContinue();
  EXPECT_EQ(counter(*e), 0);
  EXPECT_TRUE(e->reverseContinue().text.starts_with("at the start of the run"));
  EXPECT_EQ(e->executed(), 0u);
  EXPECT_EQ(pc(*e), *e->addressOf("reset"));
  // Forward again from the start, to the end it had: status 7 once more.
  e->setBreakpoints(breakpointGroup::function, {});
  const auto end = go(*e, motion::run);
  ASSERT_TRUE(std::holds_alternative<ended>(end));
  EXPECT_EQ(std::get<ended>(end).status, 7);
  // And back from the end.
  e->stepBack();
  EXPECT_FALSE(e->isEnded());
  EXPECT_TRUE(std::holds_alternative<ended>(go(*e, motion::stepInstruction)));
}

// The user's edits in a random walk of motions, steps back and reverse continues:
// after each, the machine must be what a plain run from the launch gives, with
// every edit the walk made applied where it was made. Edits after a step back
// stay where they were, as later ones.
class editLog {
 public:
  struct edit {
    std::uint64_t at;
    int target;  // 0 to 0xFFFF: a byte of memory; 'A', 'X', 'Y': a register
    std::uint8_t value;
  };
  explicit editLog(const engine& e) : start_(e.machine().processor), memory_(e.machine().memory) {}
  void add(edit e) {
    const auto after = std::upper_bound(edits_.begin(), edits_.end(), e.at,
                                        [](std::uint64_t at, const edit& x) { return at < x.at; });
    edits_.insert(after, e);
  }
  // The machine `executed` instructions in, as a plain run with the edits gives it.
  [[nodiscard]] std::vector<std::uint8_t> stateAt(std::uint64_t executed,
                                                  quarvel::model cpuModel) const {
    quarvel::cpu c = start_;
    std::array<std::uint8_t, 0x10000> memory = memory_;
    quarvel::mappedBus bus;
    bus.mapRam(0x0000, 0xFFFF, memory);
    auto next = edits_.begin();
    for (std::uint64_t i = 0;; ++i) {
      for (; next != edits_.end() && next->at == i; ++next) {
        if (next->target == 'A')
          c.registers.setA(next->value);
        else if (next->target == 'X')
          c.registers.setX(next->value);
        else if (next->target == 'Y')
          c.registers.setY(next->value);
        else
          memory[static_cast<std::size_t>(next->target)] = next->value;
      }
      if (i == executed) break;
      quarvel::step(c, bus, cpuModel);
    }
    return stateOf(c, memory);
  }
  // Where two states differ: each byte's offset (memory, then A X Y P S PCL PCH
  // and the cycles) and the two values.
  static std::string difference(const std::vector<std::uint8_t>& a,
                                const std::vector<std::uint8_t>& b) {
    std::string text;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) text += fmt::format("[{}] {} not {}; ", i, a[i], b[i]);
    }
    return text;
  }
  static std::vector<std::uint8_t> stateOf(const quarvel::cpu& c,
                                           const std::array<std::uint8_t, 0x10000>& memory) {
    // The console's page is a device on the engine's bus, plain memory here.
    std::vector<std::uint8_t> bytes(memory.begin(), memory.begin() + 0xE000);
    bytes.insert(bytes.end(), memory.begin() + 0xE100, memory.end());
    bytes.insert(bytes.end(), c.registers.data.begin(), c.registers.data.end());
    for (int shift = 0; shift < 64; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(c.cycles >> shift));
    return bytes;
  }

 private:
  quarvel::cpu start_;
  std::array<std::uint8_t, 0x10000> memory_;
  std::vector<edit> edits_;
};

TEST(DebuggerEngine, EditsLastThroughStepsBackFramesAndReverseContinues) {
  for (unsigned seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    auto e = launched();
    ASSERT_TRUE(e);
    editLog log(*e);
    const std::uint16_t bump = *e->addressOf("bump");
    const std::array<std::uint16_t, 2> bytes{*e->addressOf("counter"), *e->addressOf("spare")};
    e->setBreakpoints(breakpointGroup::function, {{bump, "", ""}});
    std::mt19937 random(seed);
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::string walk;
    for (int op = 0; op < 80; ++op) {
      const unsigned what = pick(9);
      walk += static_cast<char>('0' + what);
      switch (what) {
        case 0:
          go(*e, motion::stepInstruction);
          break;
        case 1:
          go(*e, motion::nextInstruction);
          break;
        case 2:
          go(*e, motion::run);
          break;
        case 3:
          e->stepBack();
          break;
        case 4:
          e->reverseContinue();
          break;
        case 5:
        case 6: {
          // A counter kept small, so that the loop ends soon after.
          const std::uint16_t a = bytes[pick(2)];
          const auto v = static_cast<std::uint8_t>(pick(a == bytes[0] ? 5 : 256));
          // A write of what is there changes nothing, and the history keeps no edit for it.
          if (e->machine().memory[a] != v) log.add({e->executed(), a, v});
          e->edit([&] { e->machine().memory[a] = v; });
          break;
        }
        case 7: {
          const int r = std::array{'A', 'X', 'Y'}[pick(3)];
          const auto v = static_cast<std::uint8_t>(pick(256));
          auto& regs = e->machine().processor.registers;
          const std::uint8_t was = r == 'A' ? regs.getA() : r == 'X' ? regs.getX() : regs.getY();
          if (was != v) log.add({e->executed(), r, v});
          e->edit([&] {
            if (r == 'A')
              regs.setA(v);
            else if (r == 'X')
              regs.setX(v);
            else
              regs.setY(v);
          });
          break;
        }
        default:
          (void)e->frames();
          (void)e->cLocals();
          break;
      }
      const auto& m = e->machine();
      const auto now = editLog::stateOf(m.processor, m.memory);
      const auto want = log.stateAt(e->executed(), m.cpuModel);
      ASSERT_EQ(now, want) << "after the walk " << walk << " at " << e->executed() << ": "
                           << editLog::difference(now, want);
    }
  }
}

// bump made a loop without end (INC spare, JMP bump), so that a run goes on for
// as long as a test likes: an edit at the start, which going back keeps.
std::unique_ptr<engine> launchedEndless(const launchConfig& c = countConfig()) {
  auto e = launched(c);
  const std::uint16_t bump = *e->addressOf("bump");
  const auto spare = static_cast<std::uint8_t>(*e->addressOf("spare"));
  const std::array<std::uint8_t, 5> loop{0xE6, spare, 0x4C, static_cast<std::uint8_t>(bump),
                                         static_cast<std::uint8_t>(bump >> 8)};
  e->edit([&] { std::copy(loop.begin(), loop.end(), e->machine().memory.begin() + bump); });
  return e;
}

TEST(DebuggerEngine, HistoryStaysUnderItsBound) {
  // A bound of 4 MiB: some 60 snapshots. bump becomes a loop without end, INC spare
  // then JMP bump, run for 120 million instructions: past the snapshots of the
  // first distance.
  launchConfig c = countConfig();
  c.historyBytes = std::size_t{4} << 20;
  auto e = launchedEndless(c);
  const auto spare = static_cast<std::uint8_t>(*e->addressOf("spare"));
  auto& memory = e->machine().memory;
  e->begin(motion::run);
  while (e->executed() < 120'000'000) ASSERT_FALSE(e->advance(4'000'000));
  EXPECT_LE(e->snapshots() * 0x10000, c.historyBytes);
  // Thinned: fewer than one every first distance, and still many.
  EXPECT_LT(e->snapshots(), e->executed() / history::firstDistance);
  EXPECT_GT(e->snapshots(), 16u);
  const auto before = memory[spare];
  e->stepBack();  // the last INC spare or JMP: spare one less, or as it was
  EXPECT_TRUE(memory[spare] == before || memory[spare] == static_cast<std::uint8_t>(before - 1));
}

// The way back from 5.5 million instructions to a breakpoint set afterwards at
// loop, which the run passed once, four instructions in: a stretch between
// snapshots at a time, paused where it has looked, and gone on with.
TEST(DebuggerEngine, ReverseContinueGoesByStretchesAndCanBePaused) {
  auto e = launchedEndless();
  e->begin(motion::run);
  ASSERT_FALSE(e->advance(5'500'000));
  e->setBreakpoints(breakpointGroup::instruction, {{*e->addressOf("loop"), "", ""}});
  e->begin(motion::reverseRun);
  ASSERT_FALSE(e->advance(1));
  const std::uint64_t looked = e->executed();
  EXPECT_EQ(looked, 5'000'000u);  // back to the latest snapshot
  EXPECT_EQ(e->pause().kind, stopKind::pause);
  // Where it paused is the run's own point there.
  auto plain = launchedEndless();
  plain->begin(motion::run);
  ASSERT_FALSE(plain->advance(looked));
  EXPECT_EQ(machineState(*e), machineState(*plain));
  // Gone on with, by stretches, to the one pass.
  const auto back = go(*e, motion::reverseRun, 1);
  ASSERT_TRUE(std::holds_alternative<stopped>(back));
  EXPECT_EQ(std::get<stopped>(back).kind, stopKind::breakpoint);
  EXPECT_EQ(e->executed(), 4u);
  EXPECT_EQ(pc(*e), *e->addressOf("loop"));
  EXPECT_TRUE(e->reverseContinue().text.starts_with("at the start of the run"));
}

// Line by line as count.s stands: a line with code as its disassembly, a label
// alone blank, nothing past the last line with code.
TEST(DebuggerEngine, SourceTextShowsEachLinesCode) {
  auto e = launched();
  ASSERT_NE(e->debugInfo(), nullptr);
  const auto file = e->debugInfo()->fileNamed("count.s");
  ASSERT_TRUE(file);
  // Reads the source from the path in the debug information, to find lines by their words and not
  // by fixed numbers.
  std::ifstream in(e->debugInfo()->files()[*file].path);
  std::vector<std::string> source;
  for (std::string line; std::getline(in, line);) source.push_back(line);
  const auto text = e->sourceText(*file);
  ASSERT_TRUE(text);
  std::vector<std::string> shown;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  // Gives the index of the first source line that contains the words. The same index serves for
  // shown, because the engine's text has one line for each source line.
  const auto at = [&](std::string_view words) {
    const auto i = std::find_if(source.begin(), source.end(), [&](const std::string& l) {
      return l.find(words) != std::string::npos;
    });
    EXPECT_NE(i, source.end()) << words;
    return static_cast<std::size_t>(i - source.begin());
  };
  // Equal only if the last source line has code, as the text ends with the last such line.
  ASSERT_LE(shown.size(), source.size());
  EXPECT_EQ(shown[at("inc     counter")],
            fmt::format("${:04X} INC counter", *e->addressOf("bump")));
  EXPECT_EQ(shown[at("jsr     bump")], fmt::format("${:04X} JSR bump", *e->addressOf("loop")));
  EXPECT_EQ(shown[at("bump:")], "");
  EXPECT_EQ(shown[at("; The debug adapter's")], "");
  EXPECT_FALSE(shown.back().empty());
  // The number of files is one past the last index, so there is no text for it.
  EXPECT_FALSE(e->sourceText(static_cast<std::uint32_t>(e->debugInfo()->files().size())));
}

TEST(DebuggerEngine, RestartKeepsBreakpointsAndCountsAgain) {
  auto e = launched();
  const std::uint16_t bump = *e->addressOf("bump");
  e->setBreakpoints(breakpointGroup::function, {{bump, "", "2"}});
  go(*e, motion::run);
  EXPECT_EQ(counter(*e), 1);
  // A restart is a new engine from the old one's configuration; the old one must live until its
  // breakpoints are copied.
  auto again = launched(e->config());
  again->copyBreakpoints(*e);
  go(*again, motion::run);
  // The copy starts with no hits: it stops at the second call again, with one bump done. Had the
  // two earlier hits come along, the count of 2 would already be passed.
  EXPECT_EQ(counter(*again), 1);
}
#endif

}  // namespace
// NOLINTEND(bugprone-unchecked-optional-access)
