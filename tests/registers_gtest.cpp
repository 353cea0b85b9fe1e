// Unit tests of the register file: accessors, flag operations and the text form.
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

#include <sstream>

#include "quarvel/registers.hpp"

namespace quarvel {
namespace {

// Checks how the register file lays out its bytes and how its operations change them. A table of
// member-function pointers lets one loop drive the byte registers through setter, getter and
// index, while PC, which spans two bytes, is tested apart. The flag tests compare the whole of P,
// so a change to a wrong bit shows up as well. Each test starts from its own registers, so their
// order does not matter.
struct byteRegister {
  const char* name;
  int index;
  std::uint8_t (registers::*get)() const;
  void (registers::*set)(std::uint8_t);
};

constexpr byteRegister byteRegisters[] = {
    {"A", regA, &registers::getA, &registers::setA},
    {"X", regX, &registers::getX, &registers::setX},
    {"Y", regY, &registers::getY, &registers::setY},
    {"P", regP, &registers::getP, &registers::setP},
    {"SP", regSP, &registers::getSP, &registers::setSP},
};

// Every byte value reaches its own register and no other byte of the file.
TEST(Registers, EachAccessorHoldsEveryByteAndTouchesNothingElse) {
  for (const byteRegister& reg : byteRegisters) {
    // An int counter, since a std::uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int v = 0; v < 256; ++v) {
      registers r;
      (r.*reg.set)(static_cast<std::uint8_t>(v));
      ASSERT_EQ((r.*reg.get)(), v) << reg.name;
      ASSERT_EQ(r.getRegister(reg.index), v) << reg.name;
      registers expected;
      // Writes the byte through data, bypassing the setter under test, so that comparing whole
      // objects exposes a setter that stores to the wrong place.
      expected.data[static_cast<std::size_t>(reg.index)] = static_cast<std::uint8_t>(v);
      ASSERT_EQ(r, expected) << reg.name << " = " << v;
    }
  }
}

TEST(Registers, SetRegisterIsTheNamedSetter) {
  registers r;
  r.setRegister(regX, 0x5A);
  EXPECT_EQ(r.getX(), 0x5A);
  r.setRegister(regSP, 0xFD);
  EXPECT_EQ(r.getSP(), 0xFD);
}

TEST(Registers, PcIsStoredHighByteFirst) {
  registers r;
  r.setPC(0xC600);
  EXPECT_EQ(r.getPC(), 0xC600);
  EXPECT_EQ(r.data[6], 0xC6);
  EXPECT_EQ(r.data[7], 0x00);
  r.setPC(0x12FE);
  EXPECT_EQ(r.data[6], 0x12);
  EXPECT_EQ(r.data[7], 0xFE);
  // Steps through the 256 values whose two bytes are equal, 0x0000, 0x0101 up to 0xFFFF. These
  // cannot reveal swapped bytes; the two literal addresses above do that. The counter is 32 bits
  // wide because 0x10100, the value that ends the loop, does not fit in 16.
  for (std::uint32_t pc = 0; pc <= 0xFFFF; pc += 0x0101) {
    r.setPC(static_cast<std::uint16_t>(pc));
    ASSERT_EQ(r.getPC(), pc);
  }
}

TEST(Registers, FlagOperationsWorkByMask) {
  registers r;
  r.setFlag(flagD);
  EXPECT_TRUE(r.getFlag(flagD));
  EXPECT_EQ(r.getP(), 0x08);
  r.setFlag(flagC);
  // P is 0x09 here, so clearing D must leave C alone: 0x01.
  r.clearFlag(flagD);
  EXPECT_FALSE(r.getFlag(flagD));
  EXPECT_EQ(r.getP(), 0x01);
  r.updateFlag(flagV, true);
  EXPECT_EQ(r.getP(), 0x41);
  r.updateFlag(flagV, false);
  EXPECT_EQ(r.getP(), 0x01);

  r.setP(0x80);
  EXPECT_EQ(r.getFlagBit(flagN), 1);  // 1, not the mask 0x80
  EXPECT_EQ(r.getFlagBit(flagC), 0);
}

// Z and N follow the byte; every other bit of P stays as it was.
TEST(Registers, UpdateFlagZNChangesOnlyZAndNForEveryStatusAndByte) {
  for (int p = 0; p < 256; ++p) {
    for (int t = 0; t < 256; ++t) {
      registers r;
      r.setP(static_cast<std::uint8_t>(p));
      r.updateFlagZN(static_cast<std::uint8_t>(t));
      // N's mask is bit 7, so t & flagN copies the byte's sign straight into place. For p = 0xFF
      // and t = 0x10, clearing both flags gives 0x7D and neither is set again.
      const int expected = (p & ~(flagZ | flagN)) | (t == 0 ? flagZ : 0) | (t & flagN);
      ASSERT_EQ(r.getP(), expected) << "P " << p << " t " << t;
    }
  }
}

TEST(Registers, UpdateFlagZNSequence) {
  registers r;
  r.updateFlagZN(0x00);
  EXPECT_EQ(r.getP(), 0x02);
  r.updateFlagZN(0x10);
  EXPECT_EQ(r.getP(), 0x00);
  r.updateFlagZN(0xF2);
  EXPECT_EQ(r.getP(), 0x80);
  // 0x4D has Z and N clear and other flags set, so a zero byte may add only 0x02, giving 0x4F.
  r.setP(0x4D);
  r.updateFlagZN(0x00);
  EXPECT_EQ(r.getP(), 0x4F);
}

TEST(Registers, TextForm) {
  struct row {
    registers r;
    const char* text;
  };
  registers zero;
  registers accumulator;
  accumulator.setA(0xE0);
  accumulator.setP(0x01);
  registers all;
  // Every register gets a different value, so a text that mixed two of them up would not match.
  all.setA(0x12);
  all.setX(0x34);
  all.setY(0x56);
  all.setSP(0x78);
  all.setPC(0x9ABC);
  all.setP(0xA5);
  all.data[3] = 0xFF;  // the padding byte is never shown
  // The last field is P in binary, highest bit first, each digit matching a letter of NV-BDIZC:
  // 0xA5 gives 10100101, where the dash stands for bit 5, here 1.
  const row rows[] = {
      {zero, "A: 0x00, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x00, (NV-BDIZC): 00000000"},
      {accumulator,
       "A: 0xe0, X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x01, (NV-BDIZC): 00000001"},
      {all, "A: 0x12, X: 0x34, Y: 0x56, SP: 0x78, PC: 0x9abc, P: 0xa5, (NV-BDIZC): 10100101"},
  };
  for (const row& row : rows) {
    EXPECT_EQ(row.r.String(), row.text);
    EXPECT_EQ(fmt::format("{}", fmt::streamed(row.r)), row.text);  // through operator<<
    std::ostringstream out;
    out << row.r;
    EXPECT_EQ(out.str(), row.text);
  }
}

}  // namespace
}  // namespace quarvel
