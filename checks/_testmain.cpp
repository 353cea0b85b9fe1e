// Entry point of quarvel-check: the fixed list of check cases, handed to the harness.
#include <array>
#include <iostream>

#include "cases.hpp"
#include "quarvel/version.hpp"

namespace {

using namespace quarvel::checks;

// The instruction cases come first, then the register-file cases, each in the
// order they stand in their source file.
constexpr std::array tests{
    check::testCase{"TestLoad", TestLoad},
    check::testCase{"TestStore", TestStore},
    check::testCase{"TestTransfer", TestTransfer},
    check::testCase{"TestIncDec", TestIncDec},
    check::testCase{"TestShiftRotate", TestShiftRotate},
    check::testCase{"TestClearSetFlag", TestClearSetFlag},
    check::testCase{"TestBit", TestBit},
    check::testCase{"TestBranch", TestBranch},
    check::testCase{"TestRegA", TestRegA},
    check::testCase{"TestRegPC", TestRegPC},
    check::testCase{"TestFlags", TestFlags},
    check::testCase{"TestUpdateFlagZN", TestUpdateFlagZN},
};

// Recorded before main runs: the package under check, its cases and its version.
constexpr check::suite selfCheck{
    .package = "quarvel", .tests = tests, .version = QUARVEL_VERSION_STRING};

}  // namespace

int main(int argc, char** argv) {
  return check::run(selfCheck, {argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr);
}
