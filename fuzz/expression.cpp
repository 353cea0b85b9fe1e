// libFuzzer target: the debugger's expressions and conditions, over registers and
// memory from the input and C variables of every kind of type. A refusal is a
// message; an accepted expression has the same value in parentheses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "expression.hpp"
#include "fuzz.hpp"
#include "quarvel/machine/c_types.hpp"

namespace {

using namespace quarvel::debugger;
using quarvel::fuzz::violated;

std::optional<std::uint16_t> nameOf(std::string_view n) {
  if (n == "counter") return 0x0200;
  if (n == "@loop") return 0x0410;
  if (n == "main.done") return 0xFFFF;
  return std::nullopt;
}

// C globals as a program declares them, each at its own place in memory.
std::optional<cObject> cNameOf(std::string_view n) {
  static const quarvel::machine::cTypes types = [] {
    quarvel::machine::cTypes t;
    t.addSource(
        "struct point { int x; char tag; struct point *next; };\n"
        "int n; unsigned char c; long l; int arr[4]; char text[8];\n"
        "struct point p; struct point *pp; char *s;\n");
    return t;
  }();
  static const std::array<std::pair<std::string_view, std::uint16_t>, 8> places{{{"n", 0x0300},
                                                                                 {"c", 0x0302},
                                                                                 {"l", 0x0303},
                                                                                 {"arr", 0x0308},
                                                                                 {"text", 0x0310},
                                                                                 {"p", 0x0318},
                                                                                 {"pp", 0x0320},
                                                                                 {"s", 0x0322}}};
  for (const auto& [name, address] : places) {
    if (name == n) return cObject{address, types.variable("", name)};
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::array<std::uint8_t, 0x10000> memory{};
  quarvel::registers regs;
  const std::size_t taken = std::min(size, regs.data.size());
  std::memcpy(regs.data.data(), data, taken);
  // The C variables' bytes come from the input too: pointers that point anywhere.
  for (std::size_t i = 0; i < 256; ++i) memory[0x0200 + i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < 0x30 && taken + i < size; ++i) memory[0x0300 + i] = data[taken + i];
  const expressionScope scope{&regs, [](std::uint16_t a) { return memory[a]; }, &nameOf, &cNameOf};
  const std::string_view text(reinterpret_cast<const char*>(data + taken), size - taken);
  const auto v = evaluate(text, scope);
  if (const auto* error = std::get_if<std::string>(&v)) {
    if (error->empty()) violated("a refusal without a message");
    return 0;
  }
  // Parenthesised, the value is the same number.
  const auto inParentheses = evaluate("(" + std::string(text) + ")", scope);
  const auto* same = std::get_if<value>(&inParentheses);
  if (same == nullptr || same->number != std::get<value>(v).number)
    violated("an expression in parentheses has another value");
  return 0;
}
