// The self-check cases, in the order the executable runs them.
#pragma once

#include "check/check.hpp"

namespace quarvel::checks {

// Register file.
void TestRegA(check::handle& t);
void TestRegPC(check::handle& t);
void TestFlags(check::handle& t);
void TestUpdateFlagZN(check::handle& t);

}  // namespace quarvel::checks
