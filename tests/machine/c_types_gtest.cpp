// The C declaration reader, on a table of declarations with the types and values
// each must give.
#include "quarvel/machine/c_types.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qm = quarvel::machine;

namespace {

const char* const source = R"(
/* A comment with int fake; inside */
#include <stdio.h>
#define SIZE 4
struct point {
    int x;
    unsigned char tag;
    long big;
};
typedef struct point point_t;
union both { int i; char c[3]; };
enum colour { red, green = 5 };
unsigned int counter = 3, *where;
char letter = 'A';
static const char *message = "a ; { string";
int table[SIZE] = {1, 2, 3, 4};
int grid[2][3];
point_t origin;
enum colour hue;
unsigned long (*handler)(int);
signed char tiny;
short sh;
unsigned short ush;

static unsigned int __fastcall__ sum_to(unsigned int n, char c)
{
    unsigned int total = 0;
    {
        long inner;
        inner = n;
    }
    while (n > 0) {
        total += n--;
    }
    return total;
}

int main(int argc, char **argv)
{
    struct point p, *pp = &p;
    int arr[3];
    union both u;
    p.x = argc;
    return 0;
}
)";

struct expected {
  const char* function;
  const char* name;
  const char* type;
  unsigned size;
};

}  // namespace

TEST(cTypes, declarationsGiveTheirTypesAndSizes) {
  qm::cTypes types;
  types.addSource(source);
  const std::vector<expected> table = {
      {"", "counter", "unsigned int", 2},
      {"", "where", "unsigned int *", 2},
      {"", "letter", "char", 1},
      {"", "message", "char *", 2},
      {"", "table", "int [4]", 8},
      {"", "grid", "int [2][3]", 12},
      {"", "origin", "struct point", 7},
      {"", "hue", "enum colour", 2},
      {"", "handler", "unsigned long () *", 2},
      {"", "tiny", "signed char", 1},
      {"", "sh", "short", 2},
      {"", "ush", "unsigned short", 2},
      {"sum_to", "n", "unsigned int", 2},
      {"sum_to", "c", "char", 1},
      {"sum_to", "total", "unsigned int", 2},
      {"sum_to", "inner", "long", 4},
      {"main", "argc", "int", 2},
      {"main", "argv", "char **", 2},
      {"main", "p", "struct point", 7},
      {"main", "pp", "struct point *", 2},
      {"main", "arr", "int [3]", 6},
      {"main", "u", "union both", 3},
  };
  for (const expected& e : table) {
    const qm::cTypeRef t = types.variable(e.function, e.name);
    ASSERT_NE(t, nullptr) << e.function << " " << e.name;
    EXPECT_EQ(t->name, e.type) << e.name;
    EXPECT_EQ(t->size, e.size) << e.name;
  }
  EXPECT_EQ(types.variable("", "fake"), nullptr);
  EXPECT_EQ(types.variable("main", "nosuch"), nullptr);
  // A local of one function is not another's, nor a global.
  EXPECT_EQ(types.variable("sum_to", "argc"), nullptr);
  EXPECT_EQ(types.variable("", "total"), nullptr);
  ASSERT_NE(types.returns("sum_to"), nullptr);
  EXPECT_EQ(types.returns("sum_to")->name, "unsigned int");
  ASSERT_EQ(types.parameters("sum_to").size(), 2U);
  EXPECT_EQ(types.parameters("sum_to")[1]->size, 1U);
  const qm::cTypeRef point = types.variable("", "origin");
  ASSERT_NE(point->member("big"), nullptr);
  EXPECT_EQ(point->member("big")->offset, 3U);
  EXPECT_EQ(types.variable("main", "u")->member("c")->offset, 0U);
}

TEST(cTypes, valuesAsACDebuggerShowsThem) {
  qm::cTypes types;
  types.addSource(source);
  std::vector<std::uint8_t> memory(0x10000);
  const auto at = [&](std::uint16_t a, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), memory.begin() + a);
  };
  at(0x0300, {0xC9, 0x04});                                // 1225
  at(0x0310, {0x41});                                      // 'A'
  at(0x0320, {0x4A, 0x0D});                                // a pointer
  at(0x0D4A, {'h', 'i', 0});                               // what it points at
  at(0x0330, {0x07, 0x00, 0x08, 0xF7, 0xFF, 0xFF, 0xFF});  // {7, 8, -9}
  at(0x0340, {0xFD});                                      // -3
  at(0x0350, {0xFF, 0xFF});                                // 65535 unsigned
  at(0x0360, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00});
  const std::span<const std::uint8_t, 0x10000> m(memory.data(), 0x10000);
  const std::vector<std::tuple<const char*, std::uint16_t, const char*>> table = {
      {"letter", 0x0310, "'A'"},
      {"sh", 0x0300, "1225"},
      {"message", 0x0320, "0x0D4A \"hi\""},
      {"where", 0x0320, "0x0D4A"},
      {"origin", 0x0330, "{x = 7, tag = 8, big = -9}"},
      {"tiny", 0x0340, "-3"},
      {"counter", 0x0350, "65535"},
      {"sh", 0x0350, "-1"},
      {"table", 0x0360, "{1, 2, 3, 4}"},
  };
  for (const auto& [name, address, text] : table) {
    EXPECT_EQ(qm::cValueText(*types.variable("", name), m, address), text) << name;
  }
  EXPECT_EQ(qm::cHexText(*types.variable("", "sh"), 1225), "0x04C9");
  EXPECT_EQ(qm::cHexText(*types.variable("", "letter"), 'A'), "0x41");
  EXPECT_EQ(qm::cHexText(*types.variable("", "sh"), -1), "0xFFFF");
}

// Text this reader does not know, or that is not C, adds nothing, and what follows
// it is read as before.
TEST(cTypes, WhatCannotBeReadAddsNothingAndTheRestIsRead) {
  const std::vector<std::string> broken = {
      "int",
      "int a[",
      "int a[N + 1];",
      "struct s { int x : 3; } bits;",
      "struct { int x; ",
      "unsigned char (*(*f)(void))[",
      "typedef",
      "int f(int a, ",
      "void f(void) { int x = ; { { ",
      "} } ) ] ;;; , = * & int int int",
      "enum e { a = b + 1 } x;",
      "'unterminated",
      "/* unterminated",
      std::string(100000, '(') + "int x",
      "int " + std::string(100000, '(') + "x;",
      [] {
        std::string nestedStructs;
        for (int i = 0; i < 5000; ++i) nestedStructs += "struct { ";
        return nestedStructs + "int x;";
      }(),
      std::string(10000, '{'),
      "struct a { " + std::string(5000, 's') + " } z;",
      std::string(2000, ' ') + "struct" + std::string(2000, '{'),
  };
  for (const std::string& text : broken) {
    qm::cTypes types;
    types.addSource(text);
    types.addSource("long after;\nint g(char c) { unsigned u; return c; }\n");
    ASSERT_NE(types.variable("", "after"), nullptr) << text.substr(0, 40);
    EXPECT_EQ(types.variable("", "after")->name, "long") << text.substr(0, 40);
    ASSERT_NE(types.variable("g", "u"), nullptr) << text.substr(0, 40);
    EXPECT_EQ(types.variable("g", "c")->size, 1U) << text.substr(0, 40);
  }
  // A declaration that cannot be laid out is left to the guess.
  qm::cTypes types;
  types.addSource(
      "int a[N + 1]; struct s { int x : 3; } bits; int fine;\n"
      "int huge[40000]; struct two { long x[10000]; long y[10000]; } wide;\n"
      "union fits { long x[16000]; char y[64000]; } u;");
  EXPECT_EQ(types.variable("", "a"), nullptr);
  EXPECT_EQ(types.variable("", "bits"), nullptr);
  // Bigger than memory, as cc65 refuses them.
  EXPECT_EQ(types.variable("", "huge"), nullptr);
  EXPECT_EQ(types.variable("", "wide"), nullptr);
  ASSERT_NE(types.variable("", "u"), nullptr);
  EXPECT_EQ(types.variable("", "u")->size, 64000U);
  EXPECT_NE(types.variable("", "fine"), nullptr);
}
