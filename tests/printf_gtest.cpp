// Unit tests of failure-message formatting and decoration.
#include <gtest/gtest.h>

#include <vector>

#include "check/check.hpp"
#include "quarvel/registers.hpp"

namespace check {
namespace {

// Checks formatPrintf, decorate and handle against literal expected strings. The tables pair a
// format and its argument list with the exact text formatPrintf must return, first for well-formed
// calls and then for misuse. decorate is tested directly with given file names and line numbers,
// then through handle, whose fail and failf must find the caller's file and line themselves.
struct formatRow {
  const char* format;
  std::vector<argument> args;
  std::string expected;
};

TEST(Printf, Placeholders) {
  quarvel::registers r;
  r.setA(0xE0);
  r.setP(0x01);
  // Kept as a named std::uint8_t so that the argument holds a byte rather than an int: %d must
  // print it as the number 200, not as a character.
  const std::uint8_t byte = 200;
  // With # the width counts digits without the prefix, so %#04x turns 0x12 into 0x0012, where C's
  // printf would give 0x12. Zero keeps its prefix too. The double nearest to 2.005 lies just below
  // it, hence 2.00.
  const formatRow rows[] = {
      {"Error in INX", {}, "Error in INX"},
      {"%#02x", {0}, "0x00"},
      {"%#02x", {0xE0}, "0xe0"},
      {"%#02x", {0x1FF}, "0x1ff"},
      {"%#04x", {0xC600}, "0xc600"},
      {"%#04x", {0x12}, "0x0012"},
      {"%#X", {255}, "0XFF"},
      {"%x %X", {255, 255}, "ff FF"},
      {"%08b", {5}, "00000101"},
      {"%08b", {0x1FF}, "111111111"},
      {"%#b", {5}, "0b101"},
      {"%o %#o", {8, 8}, "10 010"},
      {"%d", {-5}, "-5"},
      {"%05d", {-42}, "-0042"},
      {"%+d", {7}, "+7"},
      {"%4d|%-4d|", {7, 7}, "   7|7   |"},
      {"%d", {byte}, "200"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%d", {UINT64_MAX}, "18446744073709551615"},
      {"%.2f", {3.14159}, "3.14"},
      {"%.2f", {2.005}, "2.00"},
      {"%f", {1.5}, "1.500000"},
      {"%s", {"text"}, "text"},
      {"%s", {std::string("owned")}, "owned"},
      {"%5s|%-5s|%.2s", {"ab", "ab", "abc"}, "   ab|ab   |ab"},
      {"%v", {r}, r.String()},
      {"Error in ROR. %v", {r}, "Error in ROR. " + r.String()},
      {"%s", {r}, r.String()},
      {"%v %v %v %v", {true, 12, "x", 0.25}, "true 12 x 0.25"},
      {"100%% sure", {}, "100% sure"},
  };
  for (const formatRow& row : rows) {
    EXPECT_EQ(formatPrintf(row.format, row.args), row.expected) << row.format;
  }
}

// A malformed format or a wrong number of values shows a marker, never a crash.
TEST(Printf, MisuseShowsAMarker) {
  // A value of the wrong type is still consumed, so it shows once and is not reported again as
  // EXTRA. A format that ends before its verb consumes nothing: "abc%#0" with 1 therefore yields
  // both NOVERB and EXTRA.
  const formatRow rows[] = {
      {"%d", {}, "%!d(MISSING)"},
      {"a %d b %s", {1}, "a 1 b %!s(MISSING)"},
      {"%d", {"hi"}, "%!d(string=hi)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%x", {true}, "%!x(bool=true)"},
      {"%f", {3}, "%!f(int=3)"},
      {"%z", {1}, "%!z(int=1)"},
      {"abc%", {}, "abc%!(NOVERB)"},
      {"abc%#0", {1}, "abc%!(NOVERB)%!(EXTRA int=1)"},
      {"x", {1, "two"}, "x%!(EXTRA int=1, string=two)"},
  };
  for (const formatRow& row : rows) {
    EXPECT_EQ(formatPrintf(row.format, row.args), row.expected) << row.format;
  }
  // A width meant as a typo is capped rather than honoured.
  EXPECT_EQ(formatPrintf("%99999999999999999999d", std::vector<argument>{1}).size(), 1000U);
}

TEST(Decorate, MessageLines) {
  struct row {
    const char* text;
    const char* expected;
  };
  // One trailing newline is dropped before the text is split, and each later line is indented by
  // two tabs. So "one\n\n" keeps an empty second line, while "one\n" gives the same result as
  // "one".
  const row rows[] = {
      {"one", "\tf.cpp:7: one\n"},
      {"one\n", "\tf.cpp:7: one\n"},
      {"one\ntwo", "\tf.cpp:7: one\n\t\ttwo\n"},
      {"one\ntwo\n", "\tf.cpp:7: one\n\t\ttwo\n"},
      {"one\n\n", "\tf.cpp:7: one\n\t\t\n"},
      {"", "\tf.cpp:7: \n"},
      {"\n", "\tf.cpp:7: \n"},
  };
  for (const row& row : rows) EXPECT_EQ(decorate(row.text, "f.cpp", 7), row.expected) << row.text;
}

TEST(Decorate, PositionIsTheFilesBaseName) {
  EXPECT_EQ(decorate("m", "/src/checks/execute_test.cpp", 12), "\texecute_test.cpp:12: m\n");
  EXPECT_EQ(decorate("m", "C:\\src\\execute_test.cpp", 3), "\texecute_test.cpp:3: m\n");
  // A backslash separates directories only when the path has no forward slash, so here it stays in
  // the name.
  EXPECT_EQ(decorate("m", "a/b\\c.cpp", 3), "\tb\\c.cpp:3: m\n");
  // An empty name or a line of 0 makes the whole position unknown: x.cpp is dropped as well, and
  // the line becomes 1.
  EXPECT_EQ(decorate("m", "", 5), "\t???:1: m\n");
  EXPECT_EQ(decorate("m", "x.cpp", 0), "\t???:1: m\n");
}

TEST(Handle, FailAndFailfRecordTheCallersLine) {
  handle t;
  EXPECT_FALSE(t.failed());
  t.fail("Error in", 3, true);
  // Must stay directly below the call, since the expected line is computed as one less than this
  // one.
  const auto failLine = __LINE__ - 1;
  t.failf("Error in BIT, 2. %v", quarvel::registers{});
  const auto failfLine = __LINE__ - 1;
  t.failf("no placeholder");

  EXPECT_TRUE(t.failed());
  // An ASSERT, because the indexing below would read past the end if a message were missing.
  ASSERT_EQ(t.messages().size(), 3U);
  EXPECT_EQ(t.messages()[0].text, "Error in 3 true\n");
  EXPECT_EQ(t.messages()[0].decorated,
            "\tprintf_gtest.cpp:" + std::to_string(failLine) + ": Error in 3 true\n");
  EXPECT_EQ(t.messages()[1].decorated,
            "\tprintf_gtest.cpp:" + std::to_string(failfLine) +
                ": Error in BIT, 2. A: 0x00, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x00, "
                "(NV-BDIZC): 00000000\n");
  // failf stores the text as formatted, whereas fail separates its values with spaces and ends
  // them with a newline.
  EXPECT_EQ(t.messages()[2].text, "no placeholder");
}

}  // namespace
}  // namespace check
