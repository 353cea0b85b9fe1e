// Calling a program's C function: finding it, and its arguments on the C stack.
#include "quarvel/machine/c_function.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quarvel::machine {

namespace {

// cc65's C stack pointer: a zero-page word, which wraps in the zero page.
std::uint16_t stackPointerAt(std::span<const std::uint8_t, 0x10000> memory, std::uint8_t cell) {
  return static_cast<std::uint16_t>(memory[cell] | memory[static_cast<std::uint8_t>(cell + 1)]
                                                       << 8);
}

void setStackPointer(std::span<std::uint8_t, 0x10000> memory, std::uint8_t cell,
                     std::uint16_t value) {
  memory[cell] = static_cast<std::uint8_t>(value);
  memory[static_cast<std::uint8_t>(cell + 1)] = static_cast<std::uint8_t>(value >> 8);
}

// What the function's declaration adds: its result's type, and the sizes of
// parameters the debug file leaves open.
void declaredTypes(cFunction& f, const cTypes& types) {
  f.result = types.returns(f.name);
  const std::vector<cTypeRef> declared = types.parameters(f.name);
  if (!f.parameters || f.parameters->size() != declared.size()) return;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    std::uint8_t& size = (*f.parameters)[i];
    if (size == 0 && declared[i]->size > 0 && declared[i]->size <= 4) {
      size = static_cast<std::uint8_t>(declared[i]->size);
    }
  }
}

struct found {
  cFunction function;
  std::uint16_t main;
};

// The function and main: with the debug file, which knows each function's
// parameters; with the labels alone, as "_name", every argument an int.
std::variant<found, cCallError> findFunction(std::string_view name, const cProgram& in) {
  const names& known = in.known;
  if (known.empty()) return cCallError{cCallFault::noNames};
  const auto main = known.addressOf("main");
  if (!std::holds_alternative<std::uint16_t>(main)) return cCallError{cCallFault::noMain};
  std::optional<cFunction> f;
  if (const tools::debugInfo* debug = known.debug()) {
    f = functionFromDebugInfo(name, *debug, in.memory, in.stackPointer, in.cpuModel);
  } else {
    f = functionFromLabels(
        name, [&known](std::string_view label) { return known.table().addressOf(label); });
  }
  if (!f) return cCallError{cCallFault::noFunction};
  if (const cTypes* types = known.types()) declaredTypes(*f, *types);
  return found{std::move(*f), std::get<std::uint16_t>(main)};
}

cNameLookup objects(const names& known) {
  return [&known](std::string_view name) { return cObject(known, name); };
}

}  // namespace

std::optional<std::uint16_t> cObject(const names& known, std::string_view name) {
  if (!isCIdentifier(name)) return std::nullopt;
  const auto found = known.addressOf(name);
  if (const auto* at = std::get_if<std::uint16_t>(&found)) return *at;
  return std::nullopt;
}

std::variant<cCall, cCallError> cCall::find(const cCallText& call, const cProgram& in) {
  return make(call.function, in,
              [&call](const cNameLookup& objects) { return argumentValues(call, objects); });
}

std::variant<cCall, cCallError> cCall::find(std::string_view function,
                                            std::span<const cArgument> arguments,
                                            const cProgram& in) {
  return make(function, in, [function, arguments](const cNameLookup& objects) {
    return argumentValues(function, arguments, objects);
  });
}

std::variant<cCall, cCallError> cCall::make(std::string_view function, const cProgram& in,
                                            const valuesOf& values) {
  auto f = findFunction(function, in);
  if (auto* error = std::get_if<cCallError>(&f)) return std::move(*error);
  const auto given = values(objects(in.known));
  if (const auto* error = std::get_if<std::string>(&given)) {
    return cCallError{cCallFault::arguments, *error};
  }
  found& ready = std::get<found>(f);
  auto laid = layOut(ready.function, std::get<std::vector<std::int64_t>>(given));
  if (auto* error = std::get_if<std::string>(&laid)) {
    return cCallError{cCallFault::arguments, std::move(*error)};
  }
  return cCall(std::move(ready.function), std::move(std::get<cArguments>(laid)), ready.main,
               in.stackPointer);
}

void cCall::prepare(std::span<std::uint8_t, 0x10000> memory, registers& r) {
  const std::uint16_t before = stackPointerAt(memory, stackPointer_);
  const std::vector<std::uint8_t>& stack = arguments_.stack;
  const auto below = static_cast<std::uint16_t>(before - stack.size());
  for (std::size_t i = 0; i < stack.size(); ++i) {
    memory[static_cast<std::uint16_t>(below + i)] = stack[i];
  }
  setStackPointer(memory, stackPointer_, below);
  r.setA(arguments_.a);
  r.setX(arguments_.x);
  r.setY(arguments_.y);
  stackBefore_ = before;
}

std::int64_t cReturn::typedValue() const {
  if (!type || !type->scalar() || type->size > 2) return signedValue();
  const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(value),
                                          static_cast<std::uint8_t>(value >> 8)};
  return cScalarValue(*type, bytes);
}

std::string cReturn::text() const {
  if (!type || !type->scalar() || type->size > 2) return resultText(value);
  return cScalarText(*type, typedValue());
}

cReturn cCall::finish(std::span<std::uint8_t, 0x10000> memory, const registers& r) {
  cReturn out{static_cast<std::uint16_t>(r.getA() | r.getX() << 8), std::nullopt, function_.result};
  if (!stackBefore_) return out;
  const std::uint16_t after = stackPointerAt(memory, stackPointer_);
  setStackPointer(memory, stackPointer_, *stackBefore_);
  // Up is popped: the difference as the 16-bit pointer moved, either way.
  const int off = static_cast<std::int16_t>(static_cast<std::uint16_t>(after - *stackBefore_));
  stackBefore_.reset();
  if (off == 0 || (arguments_.slack > 0 && off == -arguments_.slack)) return out;
  const int bytes = std::abs(off);
  const std::size_t pushed = arguments_.stack.size();
  out.stackFault = fmt::format(
      "{} left the C stack pointer {} byte{} {} where it was before its arguments: does it take "
      "the arguments given ({} byte{} on the C stack)?",
      function_.name, bytes, bytes == 1 ? "" : "s", off < 0 ? "below" : "above", pushed,
      pushed == 1 ? "" : "s");
  return out;
}

}  // namespace quarvel::machine
