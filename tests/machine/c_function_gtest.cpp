// A C function's call on a program's memory: found by the program's names, its
// arguments pushed on the C stack and put in A/X/Y, and the C stack pointer put back
// and checked after the return, against labels of our own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarvel/machine/c_function.hpp"

namespace {

using namespace quarvel::machine;

constexpr std::uint8_t spCell = 0x02;  // the zero-page word of the C stack pointer

names withLabels(std::initializer_list<std::pair<const char*, std::uint16_t>> entries) {
  labels table;
  for (const auto& [name, address] : entries) table.add(address, name);
  return {std::move(table), nullptr};
}

// A cc65 program as its labels tell it: main, add at $0300, an array primes.
const names program = withLabels({{"_main", 0x0400}, {"_add", 0x0300}, {"_primes", 0x0520}});

struct memory {
  std::unique_ptr<std::array<std::uint8_t, 0x10000>> bytes =
      std::make_unique<std::array<std::uint8_t, 0x10000>>();
  explicit memory(std::uint16_t stackPointer) { setStackPointer(stackPointer); }
  [[nodiscard]] std::uint16_t stackPointer() const {
    return static_cast<std::uint16_t>((*bytes)[spCell] | (*bytes)[spCell + 1] << 8);
  }
  void setStackPointer(std::uint16_t at) {
    (*bytes)[spCell] = static_cast<std::uint8_t>(at);
    (*bytes)[spCell + 1] = static_cast<std::uint8_t>(at >> 8);
  }
};

std::variant<cCall, cCallError> found(const names& known, const char* text, const memory& m) {
  const auto call = parseCCall(text);
  EXPECT_TRUE(std::holds_alternative<cCallText>(call)) << text;
  return cCall::find(std::get<cCallText>(call),
                     {known, *m.bytes, spCell, quarvel::model::nmos6502});
}

TEST(MachineCCall, WhatCannotBeCalledSaysWhy) {
  const memory m(0xC000);
  const names none;
  const names noMain = withLabels({{"_add", 0x0300}});
  const struct {
    const names& known;
    const char* call;
    cCallFault fault;
    const char* message;
  } cases[] = {
      {none, "add(1, 2)", cCallFault::noNames, ""},
      {noMain, "add(1, 2)", cCallFault::noMain, ""},
      {program, "nope(1)", cCallFault::noFunction, ""},
      {program, "add(x)", cCallFault::arguments, "argument 1 of add(x): no C object x"},
      {program, "add(70000)", cCallFault::arguments, "argument 1 of add, 70000, is out of range"},
      // A C object by its C name, not a label of another kind that names::addressOf knows.
      {program, "add(main::x)", cCallFault::arguments, "not a number or a C name"},
  };
  for (const auto& c : cases) {
    const auto result = found(c.known, c.call, m);
    ASSERT_TRUE(std::holds_alternative<cCallError>(result)) << c.call;
    const cCallError& e = std::get<cCallError>(result);
    EXPECT_EQ(e.fault, c.fault) << c.call;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.call << ": " << e.message;
  }
}

TEST(MachineCCall, ArgumentsGoOnTheCStackAndInTheRegisters) {
  memory m(0xC000);
  // A C object by its C name or its label, as in a call's text.
  const cArgument given[] = {std::int64_t{0x1234}, std::string("primes"), std::int64_t{-2}};
  auto result = cCall::find("add", given, {program, *m.bytes, spCell, quarvel::model::nmos6502});
  ASSERT_TRUE(std::holds_alternative<cCall>(result));
  cCall& call = std::get<cCall>(result);
  EXPECT_EQ(call.entry(), 0x0300);
  EXPECT_EQ(call.main(), 0x0400);

  quarvel::registers r;
  call.prepare(*m.bytes, r);
  // The first argument deepest, the last (fastcall) in A/X, Y the bytes pushed.
  EXPECT_EQ(m.stackPointer(), 0xC000 - 4);
  const std::vector<std::uint8_t> pushed(m.bytes->begin() + 0xC000 - 4, m.bytes->begin() + 0xC000);
  EXPECT_EQ(pushed, (std::vector<std::uint8_t>{0x20, 0x05, 0x34, 0x12}));
  EXPECT_EQ(r.getA(), 0xFE);
  EXPECT_EQ(r.getX(), 0xFF);
  EXPECT_EQ(r.getY(), 4);

  // The callee pops its arguments and returns -5.
  m.setStackPointer(0xC000);
  r.setA(0xFB);
  r.setX(0xFF);
  const cReturn back = call.finish(*m.bytes, r);
  EXPECT_EQ(back.value, 0xFFFB);
  EXPECT_EQ(back.signedValue(), -5);
  EXPECT_EQ(back.text(), "-5 (65531)");
  EXPECT_FALSE(back.stackFault) << back.stackFault.value_or("");
}

TEST(MachineCCall, TheCStackPointerIsPutBackAndChecked) {
  // add(0x1234, 7) by its labels: the first argument, pushed as an int, may have been
  // a char, which the callee pops as one byte.
  const struct {
    int popped;
    const char* fault;  // null: none
  } cases[] = {
      {2, nullptr},
      {1, nullptr},
      {0,
       "add left the C stack pointer 2 bytes below where it was before its arguments: does it "
       "take the arguments given (2 bytes on the C stack)?"},
      {3, "add left the C stack pointer 1 byte above where it was"},
      {-1, "add left the C stack pointer 3 bytes below"},
  };
  for (const auto& c : cases) {
    memory m(0xC000);
    auto result = found(program, "add(0x1234, 7)", m);
    ASSERT_TRUE(std::holds_alternative<cCall>(result));
    cCall& call = std::get<cCall>(result);
    quarvel::registers r;
    call.prepare(*m.bytes, r);
    m.setStackPointer(static_cast<std::uint16_t>(m.stackPointer() + c.popped));
    const cReturn back = call.finish(*m.bytes, r);
    EXPECT_EQ(m.stackPointer(), 0xC000) << c.popped;
    EXPECT_EQ(back.value, 7) << c.popped;
    if (c.fault == nullptr) {
      EXPECT_FALSE(back.stackFault) << c.popped << ": " << back.stackFault.value_or("");
    } else {
      ASSERT_TRUE(back.stackFault) << c.popped;
      EXPECT_NE(back.stackFault->find(c.fault), std::string::npos) << *back.stackFault;
    }
    // Finished once: a second finish leaves memory as it is.
    m.setStackPointer(0x1234);
    EXPECT_FALSE(call.finish(*m.bytes, r).stackFault);
    EXPECT_EQ(m.stackPointer(), 0x1234);
  }
}

TEST(MachineCCall, TheCStackWrapsAtTheTopOfMemory) {
  memory m(0x0001);
  auto result = found(program, "add(0x1234, 7)", m);
  ASSERT_TRUE(std::holds_alternative<cCall>(result));
  quarvel::registers r;
  std::get<cCall>(result).prepare(*m.bytes, r);
  EXPECT_EQ(m.stackPointer(), 0xFFFF);
  EXPECT_EQ((*m.bytes)[0xFFFF], 0x34);
  EXPECT_EQ((*m.bytes)[0x0000], 0x12);
}

TEST(MachineCCall, ObjectsAreFoundByTheirCNames) {
  EXPECT_EQ(cObject(program, "primes"), std::optional<std::uint16_t>(0x0520));
  EXPECT_EQ(cObject(program, "_primes"), std::optional<std::uint16_t>(0x0520));
  for (const char* notOne : {"nope", "0x0520", "1280", "", "main::x", "a.c:3"}) {
    EXPECT_FALSE(cObject(program, notOne)) << notOne;
  }
}

}  // namespace
