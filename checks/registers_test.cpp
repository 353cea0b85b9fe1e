// Check cases of the register file alone: no memory and no instruction.
#include "quarvel/registers.hpp"
#include "cases.hpp"

namespace quarvel::checks {

void TestRegA(check::handle& t) {
  registers r;
  r.setA(0xC8);
  if (r.getA() != 0xC8) t.fail("Error storing and loading A");
}

void TestRegPC(check::handle& t) {
  registers r;
  r.setPC(0xC600);
  if (r.getPC() != 0xC600) t.fail("Error storing and loading PC");
}

void TestFlags(check::handle& t) {
  registers r;
  // 0x23 holds Z, C and bit 5, the bit that has no flag of its own.
  r.setP(0x23);
  if (r.getP() != 0x23) t.fail("Error storing and loading P");

  r.setP(0x00);
  r.setFlag(flagD);
  if (!r.getFlag(flagD)) t.fail("Error setting and getting flag");

  r.clearFlag(flagD);
  if (r.getFlag(flagD)) t.fail("Error clearing flag");

  r.updateFlag(flagD, true);
  if (!r.getFlag(flagD)) t.fail("Error update flag to true");

  r.updateFlag(flagD, false);
  if (r.getFlag(flagD)) t.fail("Error updating flag to false");
}

void TestUpdateFlagZN(check::handle& t) {
  registers r;
  r.updateFlagZN(0x00);
  if (r.getP() != 0x02) t.fail("Error update flags ZN with 0");

  // Z must be cleared again, not only set.
  r.updateFlagZN(0x10);
  if (r.getP() != 0x00) t.fail("Error update flags ZN with 0x10");

  r.updateFlagZN(0xF2);
  if (r.getP() != 0x80) t.fail("Error update flags ZN with 0xF2");
}

}  // namespace quarvel::checks
