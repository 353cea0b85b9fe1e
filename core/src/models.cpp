// The models by name, and their descriptors.
#include "quarvel/models.hpp"

#include <array>

#include "descriptors.hpp"

namespace quarvel {

namespace {

struct named {
  model m;
  std::string_view name;
};
// Both lookups search this list, so a model without a row is named "?" and cannot be found by
// name.
constexpr std::array<named, 4> names{{
    {model::nmos6502, "nmos6502"},
    {model::nmos6502Documented, "nmos6502-documented"},
    {model::ricoh2a03, "2a03"},
    {model::wdc65c02, "65c02"},
}};

constexpr std::array<opcode, 256> nmos6502Opcodes = detail::describeAll(nmos6502::rows);
constexpr std::array<opcode, 256> ricoh2a03Opcodes = detail::describeAll(ricoh2a03::rows);
constexpr std::array<opcode, 256> wdc65c02Opcodes = detail::describeAll(wdc65c02::rows);

}  // namespace

std::string_view nameOf(model m) {
  for (const named& n : names) {
    if (n.m == m) return n.name;
  }
  return "?";
}

std::optional<model> modelNamed(std::string_view name) {
  for (const named& n : names) {
    // The match is exact, case included: "2a03" is found and "2A03" is not.
    if (n.name == name) return n.m;
  }
  return std::nullopt;
}

const opcode& opcodeAt(model m, std::uint8_t code) {
  switch (m) {
    case model::nmos6502:
      return nmos6502Opcodes[code];
    case model::ricoh2a03:
      return ricoh2a03Opcodes[code];
    case model::wdc65c02:
      return wdc65c02Opcodes[code];
    // Has no table here: it leaves the switch for the opcodeAt that takes only a code, as would a
    // value outside the enumeration. Any 8-bit code is within the 256 entries.
    case model::nmos6502Documented:
      break;
  }
  return opcodeAt(code);
}

}  // namespace quarvel
