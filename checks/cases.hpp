// The self-check cases, in the order the executable runs them.
#pragma once

#include "check/check.hpp"

namespace quarvel::checks {

// Instruction execution.
void TestLoad(check::handle& t);
void TestStore(check::handle& t);
void TestTransfer(check::handle& t);
void TestIncDec(check::handle& t);
void TestShiftRotate(check::handle& t);
void TestClearSetFlag(check::handle& t);
void TestBit(check::handle& t);
void TestBranch(check::handle& t);

// Register file.
void TestRegA(check::handle& t);
void TestRegPC(check::handle& t);
void TestFlags(check::handle& t);
void TestUpdateFlagZN(check::handle& t);

}  // namespace quarvel::checks
