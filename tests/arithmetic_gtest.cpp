// ADC, SBC and the compares against integer arithmetic: every A, operand and
// carry in binary mode, and every pair of valid BCD bytes in decimal mode.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "quarvel/execute.hpp"

namespace quarvel {
namespace {

// Flags the arithmetic must leave alone, set on every input to see that they stay.
constexpr std::uint8_t untouched = flagI | flagB;

struct outcome {
  std::uint8_t a;
  std::uint8_t p;
};

// Runs `code` #m on A = a with the carry and D as given.
outcome run(state& s, std::uint8_t code, int a, int m, bool carry, bool decimal) {
  registers& r = s.registers;
  r.setA(static_cast<std::uint8_t>(a));
  r.setP(static_cast<std::uint8_t>(untouched | (carry ? flagC : 0) | (decimal ? flagD : 0)));
  const std::array<std::uint8_t, 2> line{code, static_cast<std::uint8_t>(m)};
  executeLine(s, line);
  return {r.getA(), r.getP()};
}

// The status byte of an 8-bit result with its carry and overflow.
std::uint8_t status(int result, bool carry, bool overflow, bool decimal) {
  const auto byte = static_cast<std::uint8_t>(result);
  return static_cast<std::uint8_t>(untouched | (decimal ? flagD : 0) | (byte & 0x80 ? flagN : 0) |
                                   (overflow ? flagV : 0) | (byte == 0 ? flagZ : 0) |
                                   (carry ? flagC : 0));
}

int toSigned(int byte) { return byte >= 0x80 ? byte - 0x100 : byte; }
int toBcd(int n) { return n / 10 * 16 + n % 10; }

// Stops a sweep after a few mismatches instead of flooding the log.
class mismatches {
 public:
  bool more() const { return count_ < 8; }
  void add() { ++count_; }

 private:
  int count_ = 0;
};

TEST(Arithmetic, BinaryAddAndSubtractMatchIntegers) {
  const auto s = std::make_unique<state>();
  mismatches seen;
  for (int a = 0; a < 256 && seen.more(); ++a) {
    for (int m = 0; m < 256 && seen.more(); ++m) {
      for (const int c : {0, 1}) {
        const int sum = a + m + c;
        const int signedSum = toSigned(a) + toSigned(m) + c;
        const outcome add = run(*s, 0x69, a, m, c == 1, false);
        const outcome addWant{static_cast<std::uint8_t>(sum),
                              status(sum, sum > 0xFF, signedSum < -128 || signedSum > 127, false)};

        const int difference = a - m - (1 - c);
        const int signedDifference = toSigned(a) - toSigned(m) - (1 - c);
        const outcome sub = run(*s, 0xE9, a, m, c == 1, false);
        const outcome subWant{static_cast<std::uint8_t>(difference),
                              status(difference, difference >= 0,
                                     signedDifference < -128 || signedDifference > 127, false)};

        for (const auto& [got, want, name] :
             {std::tuple{add, addWant, "ADC"}, std::tuple{sub, subWant, "SBC"}}) {
          if (got.a != want.a || got.p != want.p) {
            seen.add();
            ADD_FAILURE() << fmt::format(
                "{} A={:#04x} M={:#04x} C={}: A={:#04x} P={:#04x}, "
                "expected A={:#04x} P={:#04x}",
                name, a, m, c, got.a, got.p, want.a, want.p);
          }
        }
      }
    }
  }
}

// In decimal mode A and C follow decimal arithmetic for valid BCD. ADC's Z comes
// from the binary sum; SBC's N, V and Z are those of the binary subtraction.
TEST(Arithmetic, DecimalAddAndSubtractMatchDecimalArithmetic) {
  const auto s = std::make_unique<state>();
  mismatches seen;
  for (int x = 0; x < 100 && seen.more(); ++x) {
    for (int y = 0; y < 100 && seen.more(); ++y) {
      for (const int c : {0, 1}) {
        const int a = toBcd(x);
        const int m = toBcd(y);

        const int sum = x + y + c;
        const outcome add = run(*s, 0x69, a, m, c == 1, true);
        const bool addZero = ((a + m + c) & 0xFF) == 0;
        if (add.a != toBcd(sum % 100) || ((add.p & flagC) != 0) != (sum >= 100) ||
            ((add.p & flagZ) != 0) != addZero ||
            (add.p & (untouched | flagD)) != (untouched | flagD)) {
          seen.add();
          ADD_FAILURE() << fmt::format("ADC {:02x} + {:02x} + {}: A={:#04x} P={:#04x}", a, m, c,
                                       add.a, add.p);
        }

        const int difference = x - y - (1 - c);
        const outcome sub = run(*s, 0xE9, a, m, c == 1, true);
        const int binary = a - m - (1 - c);
        const int signedBinary = toSigned(a) - toSigned(m) - (1 - c);
        const std::uint8_t subWant =
            status(binary, binary >= 0, signedBinary < -128 || signedBinary > 127, true);
        if (sub.a != toBcd((difference + 100) % 100) || sub.p != subWant ||
            ((sub.p & flagC) != 0) != (difference >= 0)) {
          seen.add();
          ADD_FAILURE() << fmt::format("SBC {:02x} - {:02x} - {}: A={:#04x} P={:#04x}", a, m, 1 - c,
                                       sub.a, sub.p);
        }
      }
    }
  }
}

// CMP, CPX and CPY: C when register >= operand, Z when equal, N from bit 7 of the
// difference, in binary even with D set; A, X and Y and the other flags stay.
TEST(Arithmetic, ComparesMatchIntegers) {
  const auto s = std::make_unique<state>();
  struct compareOp {
    std::uint8_t code;
    int reg;
  };
  mismatches seen;
  for (const compareOp op : {compareOp{0xC9, regA}, {0xE0, regX}, {0xC0, regY}}) {
    for (int v = 0; v < 256 && seen.more(); ++v) {
      for (int m = 0; m < 256; ++m) {
        registers& r = s->registers;
        r.setRegister(op.reg, static_cast<std::uint8_t>(v));
        r.setP(untouched | flagD | flagV);
        const std::array<std::uint8_t, 2> line{op.code, static_cast<std::uint8_t>(m)};
        executeLine(*s, line);
        const auto difference = static_cast<std::uint8_t>(v - m);
        const auto want =
            static_cast<std::uint8_t>(untouched | flagD | flagV | (v >= m ? flagC : 0) |
                                      (v == m ? flagZ : 0) | (difference & 0x80 ? flagN : 0));
        if (r.getP() != want || r.getRegister(op.reg) != v) {
          seen.add();
          ADD_FAILURE() << fmt::format(
              "{:#04x} with {:#04x} and {:#04x}: P={:#04x}, expected {:#04x}", op.code, v, m,
              r.getP(), want);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarvel
