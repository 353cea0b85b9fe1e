// Check cases of instruction execution: each runs lines on a fresh machine state.
#include <array>
#include <cstdint>
#include <memory>

#include "cases.hpp"
#include "quarvel/execute.hpp"

namespace quarvel::checks {

namespace {

// One instruction line: exactly the bytes given, opcode first.
template <typename... Bytes>
constexpr std::array<std::uint8_t, sizeof...(Bytes)> line(Bytes... bytes) {
  return {static_cast<std::uint8_t>(bytes)...};
}

// A fresh all-zero state on the heap: 64 KiB is more than a stack should carry.
std::unique_ptr<state> newState() { return std::make_unique<state>(); }

}  // namespace

void TestLoad(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;
  memory& m = s->memory;

  executeLine(*s, line(0xA9, 0x42));  // LDA #$42
  if (r.getA() != 0x42) t.fail("Error in LDA #");

  executeLine(*s, line(0xA9, 0x00));  // LDA #$00
  if (r.getP() != 0x02) t.fail("Error in flags for LDA $0");

  executeLine(*s, line(0xA9, 0xF0));  // LDA #$F0
  if (r.getP() != 0x80) t.fail("Error in flags for LDA $F0");

  executeLine(*s, line(0xA0, 0xFE));  // LDY #$FE
  if (r.getY() != 0xFE) t.fail("Error in LDY #");

  m[0x0038] = 0x87;
  executeLine(*s, line(0xA5, 0x38));  // LDA $38
  if (r.getA() != 0x87) t.fail("Error in LDA zpg");

  m[0x0057] = 0x90;
  r.setX(0x10);
  executeLine(*s, line(0xB5, 0x47));  // LDA $47,X
  if (r.getA() != 0x90) t.fail("Error in LDA zpg, X");

  // 0xAF + 0x89 wraps to 0x0038; the unwrapped 0x0138 holds 0.
  m[0x0038] = 0x12;
  r.setX(0x89);
  executeLine(*s, line(0xB5, 0xAF));  // LDA $AF,X
  if (r.getA() != 0x12) t.fail("Error in LDA zpgX with sero page overflow");

  m[0x1234] = 0x67;
  executeLine(*s, line(0xAD, 0x34, 0x12));  // LDA $1234
  if (r.getA() != 0x67) t.fail("Error in LDA abs");

  m[0xC057] = 0x7E;
  r.setX(0x57);
  executeLine(*s, line(0xBD, 0x00, 0xC0));  // LDA $C000,X
  if (r.getA() != 0x7E) t.fail("Error in LDA abs, X");

  m[0xD059] = 0x7A;
  r.setY(0x59);
  executeLine(*s, line(0xB9, 0x00, 0xD0));  // LDA $D000,Y
  if (r.getA() != 0x7A) t.fail("Error in LDA abs, Y");

  m[0x0024] = 0x74;
  m[0x0025] = 0x20;
  r.setX(0x04);
  m[0x2074] = 0x66;
  executeLine(*s, line(0xA1, 0x20));  // LDA ($20,X)
  if (r.getA() != 0x66) t.fail("Error in LDA (oper,X)");

  m[0x0086] = 0x28;
  m[0x0087] = 0x40;
  r.setY(0x10);
  m[0x4038] = 0x99;
  executeLine(*s, line(0xB1, 0x86));  // LDA ($86),Y
  if (r.getA() != 0x99) t.fail("Error in LDA (oper),Y");
}

void TestStore(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;
  const memory& m = s->memory;
  // Three different values show that each store takes its own register.
  r.setA(0x10);
  r.setX(0x40);
  r.setY(0x80);

  executeLine(*s, line(0x85, 0x50));  // STA $50
  if (m[0x0050] != 0x10) t.fail("Error in STA zpg");

  executeLine(*s, line(0x86, 0x51));  // STX $51
  if (m[0x0051] != 0x40) t.fail("Error in STX zpg");

  executeLine(*s, line(0x84, 0x52));  // STY $52
  if (m[0x0052] != 0x80) t.fail("Error in STY zpg");

  executeLine(*s, line(0x8D, 0x20, 0xC0));  // STA $C020
  if (m[0xC020] != 0x10) t.fail("Error in STA abs");

  executeLine(*s, line(0x9D, 0x08, 0x10));  // STA $1008,X
  if (m[0x1048] != 0x10) t.fail("Error in STA abs, X");
}

void TestTransfer(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;

  r.setA(0xB0);
  executeLine(*s, line(0xAA));  // TAX
  if (r.getX() != 0xB0) t.fail("Error in TAX");
  if (r.getP() != 0x80) t.fail("Error in TAX flags");

  r.setA(0xB1);
  executeLine(*s, line(0xA8));  // TAY
  if (r.getY() != 0xB1) t.fail("Error in TAY");

  r.setSP(0xB2);
  executeLine(*s, line(0xBA));  // TSX
  if (r.getX() != 0xB2) t.fail("Error in TSX");

  r.setX(0xB3);
  executeLine(*s, line(0x8A));  // TXA
  if (r.getA() != 0xB3) t.fail("Error in TXA");

  r.setX(0xB4);
  executeLine(*s, line(0x9A));  // TXS
  if (r.getSP() != 0xB4) t.fail("Error in TXS");

  r.setY(0xB5);
  executeLine(*s, line(0x98));  // TYA
  if (r.getA() != 0xB5) t.fail("Error in TYA");
}

void TestIncDec(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;

  r.setX(0x7E);
  executeLine(*s, line(0xE8));  // INX
  if (r.getX() != 0x7F) t.failf("Error in INX");

  r.setY(0xFC);
  executeLine(*s, line(0x88));  // DEY
  if (r.getY() != 0xFB) t.fail("Error in DEY");
  // The whole status byte: DEY sets N, clears Z and leaves the rest alone.
  if (r.getP() != 0x80) t.fail("Error in DEY flags");
}

void TestShiftRotate(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;

  // The carry is clear: ROL shows only the shift and the carry out of bit 7.
  r.setA(0xF0);
  executeLine(*s, line(0x2A));  // ROL A
  if (r.getA() != 0xE0) t.failf("Error in ROL");
  if (!r.getFlag(flagC)) t.failf("Error in ROL carry. %v", r);

  // With the carry set, ROR brings it into bit 7 while ASL and LSR leave it out.
  r.setFlag(flagC);
  r.setA(0x0F);
  executeLine(*s, line(0x6A));  // ROR A
  if (r.getA() != 0x87) t.failf("Error in ROR. %v", r);
  if (!r.getFlag(flagC)) t.failf("Error in ROR carry");

  r.setFlag(flagC);
  r.setA(0x81);
  executeLine(*s, line(0x0A));  // ASL A
  if (r.getA() != 0x02) t.failf("Error in ASL. %v", r);
  if (!r.getFlag(flagC)) t.failf("Error in ASL carry");

  r.setFlag(flagC);
  r.setA(0x02);
  executeLine(*s, line(0x4A));  // LSR A
  if (r.getA() != 0x01) t.failf("Error in LSR. %v", r);
  if (r.getFlag(flagC)) t.failf("Error in LSR carry");
}

void TestClearSetFlag(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;

  r.setP(0x00);
  executeLine(*s, line(0xF8));  // SED
  if (!r.getFlag(flagD)) t.failf("Error in SED. %v", r);

  executeLine(*s, line(0xD8));  // CLD
  if (r.getFlag(flagD)) t.failf("Error in CLD. %v", r);
}

void TestBit(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;
  memory& m = s->memory;

  // The operand 0xF0 sets N and V whatever A holds; its AND with A is non-zero
  // in both rows, so Z stays clear: P is 0xC0 each time.
  r.setA(0x40);
  m[0x40] = 0xF0;
  executeLine(*s, line(0x24, 0x40));  // BIT $40
  if (r.getP() != 0xC0) t.failf("Error in BIT. %v", r);

  r.setA(0xF0);
  m[0x40] = 0xF0;
  executeLine(*s, line(0x24, 0x40));  // BIT $40
  if (r.getP() != 0xC0) t.failf("Error in BIT, 2. %v", r);
}

void TestBranch(check::handle& t) {
  const auto s = newState();
  registers& r = s->registers;

  r.setPC(0xC600);
  r.setFlag(flagV);
  executeLine(*s, line(0x50, 0x20));  // BVC +0x20: not taken, V is set
  if (r.getPC() != 0xC600) t.failf("Error in BVC, %v", r);

  executeLine(*s, line(0x70, 0x20));  // BVS +0x20: taken
  if (r.getPC() != 0xC620) t.failf("Error in BVS, %v", r);

  r.setPC(0xD600);
  r.clearFlag(flagC);
  executeLine(*s, line(0x90, 0xA0));  // BCC -96: taken, backwards
  if (r.getPC() != 0xD5A0) t.failf("Error in BCC, %v", r);
}

}  // namespace quarvel::checks
