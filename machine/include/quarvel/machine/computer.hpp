// The computer the machine layer's programs run on: the core's.
#pragma once

#include "quarvel/computer.hpp"

namespace quarvel::machine {

using quarvel::computer;
using quarvel::pBit5;

}  // namespace quarvel::machine
