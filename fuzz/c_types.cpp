// libFuzzer target: C declarations as the debugger reads them from a program's
// sources. The input is a source; every name in it is looked up as a global, as a
// local of each function named, and as a function. Every type found is laid out
// as cc65 lays it out (a pointer 2 bytes, an array its elements', a member within
// its struct), and shows as a value from memory that the input fills.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "quarvel/machine/c_types.hpp"

namespace {

using namespace quarvel::machine;
using quarvel::fuzz::violated;

// The first names of a source, as C spells them.
std::set<std::string, std::less<>> namesIn(std::string_view text) {
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < text.size() && names.size() < 24;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c) == 0 && c != '_') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'))
      ++end;
    names.emplace(text.substr(i, end - i));
    i = end;
  }
  return names;
}

void check(const cType& t, const std::array<std::uint8_t, 0x10000>& memory, int depth = 0) {
  if (depth > 64) return;  // a member's member's...: deep enough
  if (t.name.empty()) violated("a type without a name");
  switch (t.kind) {
    case cTypeKind::integer:
      if (t.size != 1 && t.size != 2 && t.size != 4) violated("an integer of another size");
      (void)cScalarText(t, cScalarValue(t, std::span(memory).first(t.size)));
      break;
    case cTypeKind::pointer:
      if (t.size != 2 || !t.target) violated("a pointer that is not 2 bytes to a type");
      break;
    case cTypeKind::array:
      if (!t.target) violated("an array without an element type");
      if (std::uint64_t{t.count} * t.target->size != t.size)
        violated("an array that is not its elements' size");
      check(*t.target, memory, depth + 1);
      break;
    case cTypeKind::structure:
      for (const cMember& m : t.members) {
        if (!m.type) violated("a member without a type");
        if (std::uint32_t{m.offset} + m.type->size > t.size) violated("a member past its struct");
        check(*m.type, memory, depth + 1);
      }
      break;
    case cTypeKind::other:
      break;
  }
}

void look(const cTypeRef& t, const std::array<std::uint8_t, 0x10000>& memory) {
  if (!t) return;
  check(*t, memory);
  if (cValueText(*t, memory, 0x0300).empty()) violated("a value shown as nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::array<std::uint8_t, 0x10000> memory{};
  for (std::size_t i = 0; i < 0x100 && i < size; ++i) memory[0x0300 + i] = data[i];
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cTypes types;
  types.addSource(text);
  const auto names = namesIn(text);
  for (const std::string& name : names) {
    look(types.variable("", name), memory);
    look(types.returns(name), memory);
    for (const cTypeRef& p : types.parameters(name)) look(p, memory);
    for (const std::string& function : names) look(types.variable(function, name), memory);
  }
  return 0;
}
