// C calls' text, and their arguments laid out as cc65 passes them: on the C
// stack from the first, the last of a fastcall function in A/X, each as wide as
// its parameter, as cc65's generated code finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quarvel/machine/c_call.hpp"

namespace {

using namespace quarvel::machine;
using bytes = std::vector<std::uint8_t>;

TEST(CCallText, ReadsANameAndItsArguments) {
  struct accepted {
    const char* text;
    const char* name;
    std::vector<std::string> arguments;
  };
  const accepted cases[] = {
      {"sq(7)", "sq", {"7"}},
      {"  add ( 2 ,3 ) ", "add", {"2", "3"}},
      {"next()", "next", {}},
      {"next( )", "next", {}},
      {"f(-1, 0x1F, $20, 'a', table, &counter)",
       "f",
       {"-1", "0x1F", "$20", "'a'", "table", "&counter"}},
      {"g(',', ' ')", "g", {"','", "' '"}},
      {"_under_score9(1)", "_under_score9", {"1"}},
  };
  for (const accepted& c : cases) {
    const auto read = parseCCall(c.text);
    ASSERT_TRUE(std::holds_alternative<cCallText>(read)) << c.text;
    const auto& call = std::get<cCallText>(read);
    EXPECT_EQ(call.function, c.name) << c.text;
    EXPECT_EQ(call.arguments, c.arguments) << c.text;
  }
  EXPECT_EQ(std::get<cCallText>(parseCCall(" add(2,3)")).text(), "add(2, 3)");
}

TEST(CCallText, RefusesWhatIsNotACall) {
  struct refused {
    const char* text;
    const char* message;
  };
  const refused cases[] = {
      {"sq", "not a C function's call"},
      {"sq(7", "not a C function's call"},
      {"sq 7)", "not a C function's call"},
      {"(7)", "not a C function's name"},
      {"9sq(7)", "not a C function's name"},
      {"s-q(7)", "not a C function's name"},
      {"sq(7))", "a parenthesis inside"},
      {"sq((7)", "a parenthesis inside"},
      {"add(1,,2)", "argument 2 of add(1,,2) is empty"},
      {"add(1, )", "argument 2"},
      {"add(,1)", "argument 1 of add(,1) is empty"},
  };
  for (const refused& c : cases) {
    const auto read = parseCCall(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
    EXPECT_NE(std::get<std::string>(read).find(c.message), std::string::npos)
        << c.text << ": " << std::get<std::string>(read);
  }
}

TEST(CCallText, ArgumentsAreNumbersOrTheAddressesOfCObjects) {
  const cNameLookup lookup = [](std::string_view name) -> std::optional<std::uint16_t> {
    if (name == "table") return 0x0456;
    return std::nullopt;
  };
  const auto call = std::get<cCallText>(parseCCall("f(-12, 0x1F, $ff, 'a', table, &table, +3, 0)"));
  const auto values = argumentValues(call, lookup);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::int64_t>>(values));
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(values),
            (std::vector<std::int64_t>{-12, 0x1F, 0xFF, 'a', 0x0456, 0x0456, 3, 0}));
  for (const char* bad : {"f(nope)", "f(1x)", "f(0x)", "f(&)", "f('ab')", "f(--1)"}) {
    const auto v = argumentValues(std::get<cCallText>(parseCCall(bad)), lookup);
    EXPECT_TRUE(std::holds_alternative<std::string>(v)) << bad;
  }
}

cArguments laid(const cFunction& f, std::vector<std::int64_t> values) {
  auto out = layOut(f, values);
  if (auto* error = std::get_if<std::string>(&out)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<cArguments>(out);
}

// The stack bytes are as cc65's code reads them: with sp after the pushes, the
// parameter at offset n is at stack[n], low byte first; the first parameter is
// deepest.
TEST(CCallLayout, IntsCharsAndTheLastInAX) {
  const cFunction add{"add", 0x300, std::vector<std::uint8_t>{0, 2}, true, false};
  const cArguments two = laid(add, {0x1234, -2});
  EXPECT_EQ(two.stack, (bytes{0x34, 0x12}));
  EXPECT_EQ(two.a, 0xFE);
  EXPECT_EQ(two.x, 0xFF);
  EXPECT_EQ(two.slack, 1);  // the first may have been a char

  // mix(char a, int b, char c): a at 3, b at 1, c at 0 once c is pushed.
  const cFunction mix{"mix", 0x300, std::vector<std::uint8_t>{0, 2, 1}, true, false};
  const cArguments m = laid(mix, {7, 0x0102, 200});
  EXPECT_EQ(m.stack, (bytes{0x02, 0x01, 0x07, 0x00}));  // b, then a pushed as an int
  EXPECT_EQ(m.a, 200);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 4);

  // f(int a, char b, int c): c in A/X, b one byte at offset 0 of the stack.
  const cFunction f{"f", 0x300, std::vector<std::uint8_t>{0, 1, 2}, true, false};
  const cArguments c = laid(f, {-1, 'b', 300});
  EXPECT_EQ(c.stack, (bytes{'b', 0xFF, 0xFF}));
  EXPECT_EQ(c.a, 300 & 0xFF);
  EXPECT_EQ(c.x, 300 >> 8);

  // cdecl: every argument on the stack, the last at offset 0.
  const cFunction sub{"sub", 0x300, std::vector<std::uint8_t>{0, 2}, false, false};
  const cArguments s = laid(sub, {10, 3});
  EXPECT_EQ(s.stack, (bytes{3, 0, 10, 0}));
  EXPECT_EQ(s.y, 4);

  // One argument goes in A/X alone, with nothing left over.
  const cFunction sq{"sq", 0x300, std::vector<std::uint8_t>{2}, true, false};
  const cArguments one = laid(sq, {-181});
  EXPECT_TRUE(one.stack.empty());
  EXPECT_EQ(one.a | one.x << 8, 0xFFFF & -181);
  EXPECT_EQ(one.slack, 0);

  // Unknown parameters: ints; variadic: all on the stack, their size in Y.
  const cFunction unknown{"u", 0x300, std::nullopt, true, false};
  EXPECT_EQ(laid(unknown, {1, 2, 3}).stack, (bytes{2, 0, 1, 0}));
  const cFunction vari{"v", 0x300, std::vector<std::uint8_t>{0}, false, true};
  const cArguments v = laid(vari, {1, 2, 3});
  EXPECT_EQ(v.stack, (bytes{3, 0, 2, 0, 1, 0}));
  EXPECT_EQ(v.y, 6);
}

TEST(CCallLayout, RefusesAWrongCountARangeOrALong) {
  const cFunction add{"add", 0x300, std::vector<std::uint8_t>{0, 2}, true, false};
  const cFunction bump{"bump", 0x300, std::vector<std::uint8_t>{1}, true, false};
  const cFunction lng{"lng", 0x300, std::vector<std::uint8_t>{0, 4, 2}, true, false};
  const cFunction vari{"v", 0x300, std::vector<std::uint8_t>{0, 2}, false, true};
  struct refused {
    const cFunction* f;
    std::vector<std::int64_t> values;
    const char* message;
  };
  const refused cases[] = {
      {&add, {1}, "add takes 2 arguments, and 1 is given"},
      {&add, {1, 2, 3}, "add takes 2 arguments, and 3 are given"},
      {&bump, {}, "bump takes 1 argument, and 0 are given"},
      {&vari, {1}, "v takes at least 2 arguments"},
      {&add, {65536, 1}, "argument 1 of add, 65536, is out of range for an int"},
      {&add, {1, -32769}, "argument 2 of add, -32769, is out of range"},
      {&bump, {256}, "argument 1 of bump, 256, is out of range for a char (-128 to 255)"},
      {&bump, {-129}, "out of range for a char"},
      {&lng, {1, 2, 3}, "argument 2 of lng is a long"},
  };
  for (const refused& r : cases) {
    const auto out = layOut(*r.f, r.values);
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << r.message;
    EXPECT_NE(std::get<std::string>(out).find(r.message), std::string::npos)
        << std::get<std::string>(out);
  }
  EXPECT_TRUE(std::holds_alternative<cArguments>(layOut(bump, std::vector<std::int64_t>{-128})));
  EXPECT_TRUE(
      std::holds_alternative<cArguments>(layOut(add, std::vector<std::int64_t>{65535, -32768})));
}

// Routines that push A (and X) on the C stack, its pointer at $00, as the
// runtime's pusha, pushax and pusheax do; and one that loads instead.
constexpr std::uint8_t pushA[] = {0x48, 0xA5, 0x00, 0x38, 0xE9, 0x01, 0x85, 0x00, 0xB0,
                                  0x02, 0xC6, 0x01, 0x68, 0xA0, 0x00, 0x91, 0x00, 0x60};
constexpr std::uint8_t pushAX[] = {0x48, 0xA5, 0x00, 0x38, 0xE9, 0x02, 0x85, 0x00,
                                   0xB0, 0x02, 0xC6, 0x01, 0xA0, 0x01, 0x8A, 0x91,
                                   0x00, 0x68, 0x88, 0x91, 0x00, 0x60};
constexpr std::uint8_t pushFour[] = {0x48, 0xA5, 0x00, 0x38, 0xE9, 0x04, 0x85, 0x00,
                                     0xB0, 0x02, 0xC6, 0x01, 0xA0, 0x01, 0x8A, 0x91,
                                     0x00, 0x68, 0x88, 0x91, 0x00, 0x60};
// ldy #1 / lda (sp),y / tax / dey / lda (sp),y / rts: loads the word at sp.
constexpr std::uint8_t loadAX[] = {0xA0, 0x01, 0xB1, 0x00, 0xAA, 0x88, 0xB1, 0x00, 0x60};

struct frameMemory {
  std::array<std::uint8_t, 0x10000> bytes{};
  frameMemory() {
    put(0x0500, pushA);
    put(0x0520, pushAX);
    put(0x0540, pushFour);
    put(0x0560, loadAX);
    jsr(0x0300, 0x0500);
    jsr(0x0310, 0x0520);
    jsr(0x0320, 0x0540);
    jsr(0x0330, 0x0560);   // a cdecl function that loads its last argument
    bytes[0x0340] = 0xA0;  // ldy #$03: one that reads its arguments itself
    bytes[0x0350] = 0x60;  // rts
  }
  template <std::size_t N>
  void put(std::uint16_t at, const std::uint8_t (&code)[N]) {
    std::copy(code, code + N, bytes.begin() + at);
  }
  void jsr(std::uint16_t at, std::uint16_t to) {
    bytes[at] = 0x20;
    bytes[at + 1U] = static_cast<std::uint8_t>(to);
    bytes[at + 2U] = static_cast<std::uint8_t>(to >> 8);
  }
};

TEST(CCallFrame, APushRoutineIsKnownByWhatItDoes) {
  const frameMemory m;
  const auto nmos = quarvel::model::nmos6502;
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0500, 0x00, nmos), 1);
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0520, 0x00, nmos), 2);
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0540, 0x00, nmos), 4);
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0560, 0x00, nmos), 0);
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0340, 0x00, nmos), 0);  // runs into zeros: BRK
  // With the C stack pointer elsewhere, the routine moves another word.
  EXPECT_EQ(pushedFromRegisters(m.bytes, 0x0520, 0x10, nmos), 0);
}

// A frame as cc65's debug output gives it, and the function's first instruction.
TEST(CCallFrame, ParametersFromOffsetsAndTheConventionFromTheFirstInstruction) {
  const frameMemory memory;
  const auto nmos = quarvel::model::nmos6502;
  // mix(char a, int b, char c), fastcall: a at 3, b at 1, c at 0; s a local.
  const cParameter mix[] = {{"a", 3}, {"b", 1}, {"c", 0}, {"s", -2}};
  const cFunction m = functionFromFrame("mix", 0x0300, mix, memory.bytes, 0, nmos);
  EXPECT_TRUE(m.fastcall);
  EXPECT_EQ(m.parameters, (std::vector<std::uint8_t>{0, 2, 1}));

  const cParameter one[] = {{"c", 0}};
  EXPECT_EQ(functionFromFrame("bump", 0x0300, one, memory.bytes, 0, nmos).parameters,
            (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(functionFromFrame("sq", 0x0310, one, memory.bytes, 0, nmos).parameters,
            (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(functionFromFrame("widen", 0x0320, one, memory.bytes, 0, nmos).parameters,
            (std::vector<std::uint8_t>{4}));

  const cParameter two[] = {{"b", 0}, {"a", 2}};  // in any order
  for (const std::uint16_t cdecl : {std::uint16_t{0x0330}, std::uint16_t{0x0340}}) {
    const cFunction sub = functionFromFrame("sub", cdecl, two, memory.bytes, 0, nmos);
    EXPECT_FALSE(sub.fastcall) << cdecl;
    EXPECT_EQ(sub.parameters, (std::vector<std::uint8_t>{0, 2}));
  }
  EXPECT_TRUE(functionFromFrame("add", 0x0310, two, memory.bytes, 0, nmos).fastcall);

  const cFunction none = functionFromFrame("next", 0x0350, {}, memory.bytes, 0, nmos);
  EXPECT_EQ(none.parameters, std::vector<std::uint8_t>{});

  const cParameter variadic[] = {{"n", 1}, {"__argsize__", 0}};
  const cFunction v = functionFromFrame("v", 0x0350, variadic, memory.bytes, 0, nmos);
  EXPECT_TRUE(v.variadic);
  EXPECT_FALSE(v.fastcall);
  EXPECT_EQ(v.parameters, (std::vector<std::uint8_t>{0}));

  // A register parameter has no offset: nothing is known.
  const cParameter reg[] = {{"x", 4, true}};
  EXPECT_FALSE(functionFromFrame("r", 0x0310, reg, memory.bytes, 0, nmos).parameters);
}

TEST(CCallResult, ShowsBothReadingsOfANegativeInt) {
  EXPECT_EQ(resultText(49), "49");
  EXPECT_EQ(resultText(0x7FFF), "32767");
  EXPECT_EQ(resultText(0x8000), "-32768 (32768)");
  EXPECT_EQ(resultText(0xFFFB), "-5 (65531)");
}

}  // namespace
