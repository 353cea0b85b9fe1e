// The one rule for names: numbers, labels, linker symbols, C names, scoped names and
// source lines, against a debug file of our own and a labels table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "quarvel/machine/names.hpp"

namespace {

using quarvel::machine::labels;
using quarvel::machine::names;
using quarvel::tools::debugInfo;

// A C function sum_to at $0300 (a.c line 3, then a.s line 7 at $0301), a global
// counter at $0400, a label done inside the scope two at $0308, and the linker's
// __MAIN_START__ at $0310.
constexpr std::string_view debugText =
    "version\tmajor=2,minor=0\n"
    "info\tcsym=2,file=2,lib=0,line=2,mod=1,scope=3,seg=2,span=2,sym=4,type=1\n"
    "csym\tid=0,name=\"sum_to\",scope=1,type=0,sc=ext,sym=0\n"
    "csym\tid=1,name=\"counter\",scope=0,type=0,sc=ext,sym=3\n"
    "file\tid=0,name=\"a.c\",size=10,mtime=0x1,mod=0\n"
    "file\tid=1,name=\"a.s\",size=10,mtime=0x1,mod=0\n"
    "line\tid=0,file=0,line=3,type=1,span=0\n"
    "line\tid=1,file=1,line=7,span=1\n"
    "mod\tid=0,name=\"a.o\",file=0\n"
    "scope\tid=0,name=\"\",mod=0,size=32\n"
    "scope\tid=1,name=\"_sum_to\",mod=0,type=scope,size=8,parent=0,sym=0,span=0\n"
    "scope\tid=2,name=\"two\",mod=0,size=2,parent=0\n"
    "seg\tid=0,name=\"CODE\",start=0x000300,size=0x0020,addrsize=absolute,type=ro,"
    "oname=\"a\",ooffs=12\n"
    "seg\tid=1,name=\"BSS\",start=0x000400,size=0x0002,addrsize=absolute,type=rw\n"
    "span\tid=0,seg=0,start=0,size=8\n"
    "span\tid=1,seg=0,start=1,size=2\n"
    "sym\tid=0,name=\"_sum_to\",addrsize=absolute,size=8,scope=0,def=1,val=0x300,seg=0,type=lab\n"
    "sym\tid=1,name=\"done\",addrsize=absolute,scope=2,def=1,val=0x308,seg=0,type=lab\n"
    "sym\tid=2,name=\"__MAIN_START__\",addrsize=absolute,scope=0,def=1,val=0x310,type=lab\n"
    "sym\tid=3,name=\"_counter\",addrsize=absolute,size=2,scope=0,def=1,val=0x400,seg=1,type=lab\n"
    "type\tid=0,val=\"00\"\n";

names programNames() {
  labels user;
  user.add(0x0310, "start");  // the user's name for where __MAIN_START__ is
  user.add(0x0320, "@loop");
  user.add(0x0330, "@loop");
  return {std::move(user),
          std::make_shared<const debugInfo>(debugInfo::parse(debugText, "names.dbg", "."))};
}

using answer = std::variant<std::uint16_t, std::string>;

TEST(MachineNames, EachKindOfNameResolvesByOneRule) {
  const names n = programNames();
  const struct {
    const char* text;
    std::uint16_t address;
  } cases[] = {
      {"$0300", 0x0300},   {"0x0301", 0x0301},         {"768", 0x0300},       {"sum_to", 0x0300},
      {"_sum_to", 0x0300}, {"counter", 0x0400},        {"two::done", 0x0308}, {"done", 0x0308},
      {"start", 0x0310},   {"__MAIN_START__", 0x0310}, {"a.c:3", 0x0300},     {"a.c:1", 0x0300},
      {"a.s:7", 0x0301},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(n.addressOf(c.text), answer(c.address)) << c.text;
  }
  // An address goes by the user's name before the linker's.
  EXPECT_EQ(n.nameOf(0x0310), "start");
  EXPECT_EQ(n.nameOf(0x0308), "done");
}

TEST(MachineNames, WhatCannotBeResolvedSaysWhy) {
  const names n = programNames();
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a.c:99", "a.c:99: no line with code from there to the end of the file"},
      {"b.c:3", "b.c:3: b.c is not a source of the program"},
      {"@loop", "label @loop names more than one address; give the address"},
      {"nowhere", "no label nowhere"},
      {"0400", "no label 0400"},  // a decimal number has no leading zero
      {"$10000", "no label $10000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(n.addressOf(c.text), answer(std::string(c.error))) << c.text;
  }
  const names none;
  EXPECT_EQ(none.addressOf("a.c:3"),
            answer(std::string("a.c:3: a source line needs the program's debug file")));
  EXPECT_EQ(none.addressOf("x"),
            answer(std::string("x is not an address, and there is no --labels file")));
}

TEST(MachineNames, NumbersAndNameShapes) {
  using quarvel::machine::isNameText;
  using quarvel::machine::parseNumber;
  EXPECT_EQ(parseNumber("0", 10), 0U);
  EXPECT_EQ(parseNumber("$ff", 0xFF), 0xFFU);
  EXPECT_EQ(parseNumber("0X1F", 0xFF), 0x1FU);
  EXPECT_EQ(parseNumber("256", 0xFF), std::nullopt);
  EXPECT_EQ(parseNumber("010", 0xFF), std::nullopt);
  EXPECT_EQ(parseNumber("", 0xFF), std::nullopt);
  EXPECT_EQ(parseNumber("0x", 0xFF), std::nullopt);
  EXPECT_EQ(parseNumber("18446744073709551616", UINT64_MAX), std::nullopt);
  for (const char* good : {"main", "main::done", "@loop", ".x", "fib.c:26", "src/fib.c:1"}) {
    EXPECT_TRUE(isNameText(good)) << good;
  }
  for (const char* bad : {"", "1abc", "a b", "main::", "::x", "fib.c:", "fib.c:0", "a:b", ":3"}) {
    EXPECT_FALSE(isNameText(bad)) << bad;
  }
}

}  // namespace
