// libFuzzer target: --call expressions. The input's first bytes describe the
// function (its parameters' sizes, fastcall, variadic), the rest is the call. A
// refusal is a message; an accepted call reads back the same from its own text,
// and its arguments are laid out as each parameter's bytes, little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz.hpp"
#include "quarvel/machine/c_call.hpp"

namespace {

using namespace quarvel::machine;
using quarvel::fuzz::violated;

std::optional<std::uint16_t> lookup(std::string_view name) {
  if (name == "buffer") return 0x0300;
  if (name == "_add") return 0x0400;
  return std::nullopt;
}

cFunction functionOf(std::uint8_t shape, std::uint8_t sizes) {
  cFunction f{.name = "add", .entry = 0x0400};
  f.fastcall = (shape & 1) != 0;
  f.variadic = (shape & 2) != 0;
  if ((shape & 4) != 0) {
    std::vector<std::uint8_t> p;
    // Up to four parameters of 0 (unknown), 1, 2 or 4 bytes, two bits each.
    for (int i = 0; i < (shape >> 3) % 5; ++i) {
      static constexpr std::uint8_t size[] = {0, 1, 2, 4};
      p.push_back(size[(sizes >> (2 * i)) & 3]);
    }
    f.parameters = std::move(p);
  }
  return f;
}

// The laid-out arguments hold each value: those on the stack from the deepest,
// the last of a fastcall function's in A/X.
void checkLayout(const cFunction& f, const std::vector<std::int64_t>& values,
                 const cArguments& out) {
  if (out.y != static_cast<std::uint8_t>(out.stack.size())) violated("Y is not the stack's size");
  const bool inRegisters = f.fastcall && !f.variadic && !values.empty();
  std::size_t at = out.stack.size();
  for (std::size_t i = 0; i + (inRegisters ? 1 : 0) < values.size(); ++i) {
    // An accepted layout has only chars and ints; an unknown first one is an int.
    const std::size_t size =
        f.parameters && i < f.parameters->size() && (*f.parameters)[i] == 1 ? 1 : 2;
    if (at < size) violated("the stack is too small for the arguments");
    at -= size;
    const auto v = static_cast<std::uint16_t>(values[i]);
    if (out.stack[at] != static_cast<std::uint8_t>(v)) violated("an argument's low byte");
    if (size == 2 && out.stack[at + 1] != static_cast<std::uint8_t>(v >> 8))
      violated("an argument's high byte");
  }
  if (at != 0) violated("the stack holds more than the arguments");
  if (inRegisters && out.a != static_cast<std::uint8_t>(values.back()))
    violated("A is not the last argument's low byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const cFunction f = functionOf(data[0], data[1]);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto parsed = parseCCall(text);
  if (std::holds_alternative<std::string>(parsed)) return 0;
  const cCallText& call = std::get<cCallText>(parsed);
  auto again = parseCCall(call.text());
  const auto* back = std::get_if<cCallText>(&again);
  if (back == nullptr || back->function != call.function || back->arguments != call.arguments)
    violated("a call does not read back from its own text");
  auto values = argumentValues(call, &lookup);
  if (std::holds_alternative<std::string>(values)) return 0;
  const auto& v = std::get<std::vector<std::int64_t>>(values);
  (void)functionFromLabels(call.function, &lookup);
  auto laid = layOut(f, v);
  if (const auto* out = std::get_if<cArguments>(&laid)) checkLayout(f, v, *out);
  return 0;
}
