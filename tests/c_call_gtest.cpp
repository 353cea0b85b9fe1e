// C calls' text, and their arguments laid out as cc65 passes them: on the C
// stack from the first, the last of a fastcall function in A/X, each as wide as
// its parameter, as cc65's generated code finds them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quarvel/tools/c_call.hpp"

namespace {

using namespace quarvel::tools;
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

// A frame as cc65's debug output gives it, and the function's first instruction.
TEST(CCallFrame, ParametersFromOffsetsAndTheConventionFromTheFirstInstruction) {
  std::array<std::uint8_t, 0x10000> memory{};
  const cNameLookup symbols = [](std::string_view name) -> std::optional<std::uint16_t> {
    if (name == "pusha") return 0x0500;
    if (name == "pushax") return 0x0510;
    if (name == "pusheax") return 0x0520;
    return std::nullopt;
  };
  const auto jsrAt = [&memory](std::uint16_t at, std::uint16_t to) {
    memory[at] = 0x20;
    memory[at + 1U] = static_cast<std::uint8_t>(to);
    memory[at + 2U] = static_cast<std::uint8_t>(to >> 8);
  };
  jsrAt(0x0300, 0x0500);  // pusha
  jsrAt(0x0310, 0x0510);  // pushax
  jsrAt(0x0320, 0x0520);  // pusheax
  memory[0x0330] = 0xA0;  // ldy #$03: a cdecl function reads its arguments
  memory[0x0340] = 0x60;  // rts

  // mix(char a, int b, char c), fastcall: a at 3, b at 1, c at 0; s a local.
  const cParameter mix[] = {{"a", 3}, {"b", 1}, {"c", 0}, {"s", -2}};
  const cFunction m = functionFromFrame("mix", 0x0300, mix, memory, symbols);
  EXPECT_TRUE(m.fastcall);
  EXPECT_EQ(m.parameters, (std::vector<std::uint8_t>{0, 2, 1}));

  const cParameter one[] = {{"c", 0}};
  EXPECT_EQ(functionFromFrame("bump", 0x0300, one, memory, symbols).parameters,
            (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(functionFromFrame("sq", 0x0310, one, memory, symbols).parameters,
            (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(functionFromFrame("widen", 0x0320, one, memory, symbols).parameters,
            (std::vector<std::uint8_t>{4}));

  const cParameter two[] = {{"b", 0}, {"a", 2}};  // in any order
  const cFunction sub = functionFromFrame("sub", 0x0330, two, memory, symbols);
  EXPECT_FALSE(sub.fastcall);
  EXPECT_EQ(sub.parameters, (std::vector<std::uint8_t>{0, 2}));

  const cFunction none = functionFromFrame("next", 0x0340, {}, memory, symbols);
  EXPECT_EQ(none.parameters, std::vector<std::uint8_t>{});

  const cParameter variadic[] = {{"n", 1}, {"__argsize__", 0}};
  const cFunction v = functionFromFrame("v", 0x0340, variadic, memory, symbols);
  EXPECT_TRUE(v.variadic);
  EXPECT_FALSE(v.fastcall);
  EXPECT_EQ(v.parameters, (std::vector<std::uint8_t>{0}));

  // A register parameter has no offset: nothing is known.
  const cParameter reg[] = {{"x", 4, true}};
  EXPECT_FALSE(functionFromFrame("r", 0x0310, reg, memory, symbols).parameters);

  // Without the push routines' addresses, cc65's default.
  const cNameLookup nothing = [](std::string_view) { return std::optional<std::uint16_t>(); };
  EXPECT_TRUE(functionFromFrame("sub", 0x0330, two, memory, nothing).fastcall);
}

TEST(CCallResult, ShowsBothReadingsOfANegativeInt) {
  EXPECT_EQ(resultText(49), "49");
  EXPECT_EQ(resultText(0x7FFF), "32767");
  EXPECT_EQ(resultText(0x8000), "-32768 (32768)");
  EXPECT_EQ(resultText(0xFFFB), "-5 (65531)");
}

}  // namespace
