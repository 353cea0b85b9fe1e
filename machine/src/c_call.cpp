// Reading a C call's text and laying out its arguments as cc65 passes them.
#include "quarvel/machine/c_call.hpp"
#include "quarvel/machine/names.hpp"

#include <fmt/format.h>

#include "quarvel/computer.hpp"
#include "quarvel/cpu.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>

namespace quarvel::machine {

using tools::cSymbol;
using tools::debugInfo;
using tools::function;
using tools::storage;
using tools::symbol;

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A number as C or an assembler writes it: -12, 0x1F, $1F, 'a'; its digits as every
// front end reads a number.
std::optional<std::int64_t> numberOf(std::string_view text) {
  if (text.size() == 3 && text.front() == '\'' && text.back() == '\'' && text[1] != '\'' &&
      text[1] != '\\') {
    return static_cast<unsigned char>(text[1]);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Far past any parameter's range, and still exact in an int64_t.
  const auto value = parseNumber(text, std::uint64_t{1} << 40);
  if (!value) return std::nullopt;
  const auto v = static_cast<std::int64_t>(*value);
  return negative ? -v : v;
}

}  // namespace

bool isCIdentifier(std::string_view text) {
  const auto start = [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  if (text.empty() || !start(text.front())) return false;
  for (const char c : text) {
    if (!start(c) && std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

std::string cCallText::text() const {
  std::string joined;
  for (const std::string& a : arguments) {
    if (!joined.empty()) joined += ", ";
    joined += a;
  }
  return fmt::format("{}({})", function, joined);
}

std::variant<cCallText, std::string> parseCCall(std::string_view text) {
  const std::string_view whole = trimmed(text);
  const std::size_t open = whole.find('(');
  if (open == std::string_view::npos || whole.back() != ')') {
    return fmt::format("not a C function's call, as sq(7) or add(2, 3): {}", text);
  }
  cCallText call{std::string(trimmed(whole.substr(0, open))), {}};
  if (!isCIdentifier(call.function)) {
    return fmt::format("not a C function's name: \"{}\" in {}", call.function, text);
  }
  const std::string_view inside = whole.substr(open + 1, whole.size() - open - 2);
  if (trimmed(inside).empty()) return call;
  // Commas split the arguments, but not one in a character: ','.
  std::size_t from = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    if (i < inside.size() && inside[i] == '\'') quoted = !quoted;
    if (i < inside.size() && (quoted || inside[i] != ',')) {
      if (inside[i] == '(' || inside[i] == ')') {
        return fmt::format("a parenthesis inside the arguments of {}", text);
      }
      continue;
    }
    const std::string_view argument = trimmed(inside.substr(from, i - from));
    if (argument.empty()) {
      return fmt::format("argument {} of {} is empty", call.arguments.size() + 1, text);
    }
    call.arguments.emplace_back(argument);
    from = i + 1;
  }
  return call;
}

std::variant<std::vector<std::int64_t>, std::string> argumentValues(
    std::string_view call, std::span<const cArgument> arguments, const cNameLookup& lookup) {
  std::vector<std::int64_t> values;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&arguments[i])) {
      values.push_back(*n);
      continue;
    }
    const std::string& name = std::get<std::string>(arguments[i]);
    const auto address = lookup(name);
    if (!address) return fmt::format("argument {} of {}: no C object {}", i + 1, call, name);
    values.push_back(*address);
  }
  return values;
}

std::variant<std::vector<std::int64_t>, std::string> argumentValues(const cCallText& call,
                                                                    const cNameLookup& lookup) {
  std::vector<cArgument> arguments;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const std::string& text = call.arguments[i];
    if (const auto n = numberOf(text)) {
      arguments.emplace_back(*n);
      continue;
    }
    const std::string_view whole = text;
    const std::string_view name = whole.starts_with('&') ? trimmed(whole.substr(1)) : whole;
    if (!isCIdentifier(name)) {
      return fmt::format(
          "argument {} of {}: not a number or a C name: {} (arguments are numbers as -12, 0x1F, "
          "$1F or 'a', or the names of C objects, for their addresses)",
          i + 1, call.text(), text);
    }
    arguments.emplace_back(std::string(name));
  }
  return argumentValues(call.text(), arguments, lookup);
}

std::variant<cArguments, std::string> layOut(const cFunction& f,
                                             std::span<const std::int64_t> values) {
  std::vector<std::uint8_t> sizes;
  if (f.parameters) {
    sizes = *f.parameters;
    const bool countOk = f.variadic ? values.size() >= sizes.size() : values.size() == sizes.size();
    if (!countOk) {
      return fmt::format("{} takes {}{} argument{}, and {} {} given", f.name,
                         f.variadic ? "at least " : "", sizes.size(), sizes.size() == 1 ? "" : "s",
                         values.size(), values.size() == 1 ? "is" : "are");
    }
  }
  // Unknown parameters, and a variadic function's variable ones, are ints; the
  // first of unknown ones may be a char.
  const bool known = f.parameters.has_value();
  sizes.resize(values.size(), 2);
  cArguments out;
  const bool firstUnknown = !sizes.empty() && (sizes.front() == 0 || !known);
  if (firstUnknown) sizes.front() = 2;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t size = sizes[i];
    if (size == 4) {
      return fmt::format(
          "argument {} of {} is a long: only int, char and pointer arguments are "
          "passed",
          i + 1, f.name);
    }
    if (size != 1 && size != 2) {
      return fmt::format("argument {} of {} takes {} bytes: not an int, char or pointer", i + 1,
                         f.name, size);
    }
    const std::int64_t low = size == 1 ? -128 : -32768;
    const std::int64_t high = size == 1 ? 255 : 65535;
    if (values[i] < low || values[i] > high) {
      return fmt::format("argument {} of {}, {}, is out of range for a{} ({} to {})", i + 1, f.name,
                         values[i], size == 1 ? " char" : "n int or pointer", low, high);
    }
  }
  // The last argument of a fastcall function goes in A/X; those before it on the
  // C stack, the first pushed first, so that it lies deepest.
  const std::size_t onStack =
      f.fastcall && !f.variadic && !values.empty() ? values.size() - 1 : values.size();
  std::size_t total = 0;
  for (std::size_t i = 0; i < onStack; ++i) total += sizes[i];
  out.stack.resize(total);
  std::size_t at = total;
  for (std::size_t i = 0; i < onStack; ++i) {
    at -= sizes[i];
    const auto v = static_cast<std::uint16_t>(values[i]);
    out.stack[at] = static_cast<std::uint8_t>(v);
    if (sizes[i] == 2) out.stack[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  if (onStack < values.size()) {
    const auto v = static_cast<std::uint16_t>(values.back());
    out.a = static_cast<std::uint8_t>(v);
    out.x = sizes.back() == 2 ? static_cast<std::uint8_t>(v >> 8) : 0;
  }
  if (firstUnknown && onStack > 0) out.slack = 1;
  out.y = static_cast<std::uint8_t>(total);
  return out;
}

std::optional<cFunction> functionFromLabels(std::string_view name, const cNameLookup& symbol) {
  const auto entry = symbol(fmt::format("_{}", name));
  if (!entry) return std::nullopt;
  return cFunction{std::string(name), *entry, std::nullopt, true, false};
}

namespace {

// Runs `routine` on a copy of memory, from a C stack pointer of its own at $C000,
// with A, X and Y given, until its RTS comes back to a stop: the C stack pointer
// then, and the copy; nothing when it does something else.
struct ranOnCopy {
  std::uint16_t sp;
  std::unique_ptr<std::array<std::uint8_t, 0x10000>> memory;
};
constexpr std::uint16_t kCopyStack = 0xC000;

std::optional<ranOnCopy> runOnCopy(std::span<const std::uint8_t, 0x10000> memory,
                                   std::uint16_t routine, std::uint8_t stackPointer, model m,
                                   std::uint8_t a, std::uint8_t x, std::uint8_t y) {
  constexpr std::uint16_t back = 0xFFFF;
  auto copy = std::make_unique<std::array<std::uint8_t, 0x10000>>();
  std::copy(memory.begin(), memory.end(), copy->begin());
  auto& mem = *copy;
  mem[stackPointer] = static_cast<std::uint8_t>(kCopyStack);
  mem[static_cast<std::uint8_t>(stackPointer + 1)] = static_cast<std::uint8_t>(kCopyStack >> 8);
  mappedBus bus;
  bus.mapRam(0x0000, 0xFFFF, mem);
  bus.setBreakpoint(back);
  cpu c;
  c.registers.setP(flagI | quarvel::pBit5);  // interrupts masked, as at reset
  c.registers.setA(a);
  c.registers.setX(x);
  c.registers.setY(y);
  mem[0x01FF] = static_cast<std::uint8_t>((back - 1) >> 8);
  mem[0x01FE] = static_cast<std::uint8_t>(back - 1);
  c.registers.setSP(0xFD);
  c.registers.setPC(routine);
  const runResult r = run(c, bus, runLimits{.instructions = 200}, m);
  if (r.reason != stopReason::breakpoint || c.registers.getPC() != back ||
      c.registers.getSP() != 0xFF) {
    return std::nullopt;
  }
  const auto after = static_cast<std::uint16_t>(
      mem[stackPointer] | mem[static_cast<std::uint8_t>(stackPointer + 1)] << 8);
  return ranOnCopy{after, std::move(copy)};
}

// The bytes a function drops from the C stack where it leaves: at each JMP out of
// its code [start, start + size) (cc65's jmp incsp3, or ldy #n and jmp addysp)
// and each JSR out that its RTS follows,
// what the routine jumped to drops, run on a copy. Nothing when an exit drops
// nothing, or the exits disagree.
std::optional<std::uint32_t> droppedAtExits(std::span<const std::uint8_t, 0x10000> memory,
                                            std::uint16_t start, std::uint32_t size,
                                            std::uint8_t stackPointer, model m) {
  std::optional<std::uint32_t> dropped;
  std::uint8_t y = 0;  // the operand of an LDY # just before, else 0
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{start} + size, 0x10000);
  for (std::uint32_t pc = start; pc < end;) {
    const std::uint8_t code = memory[pc];
    const opcode& op = opcodeAt(m, code);
    const auto length = static_cast<std::uint32_t>(op.bytes > 0 ? op.bytes : 1);
    if (pc + length > end) break;
    // A JMP, or a JSR just before an RTS (cc65's code without -O).
    const bool leaves = code == 0x4C || (code == 0x20 && pc + 3 < end && memory[pc + 3] == 0x60);
    if (leaves) {
      const auto target = static_cast<std::uint16_t>(memory[pc + 1] | memory[pc + 2] << 8);
      if (target < start || target >= end) {
        const auto ran = runOnCopy(memory, target, stackPointer, m, 0, 0, y);
        if (!ran || ran->sp <= kCopyStack) return std::nullopt;
        const std::uint32_t here = ran->sp - kCopyStack;
        if (dropped && *dropped != here) return std::nullopt;
        dropped = here;
      }
    }
    y = code == 0xA0 ? memory[pc + 1] : std::uint8_t{0};
    pc += length;
  }
  return dropped;
}

}  // namespace

std::uint8_t pushedFromRegisters(std::span<const std::uint8_t, 0x10000> memory,
                                 std::uint16_t routine, std::uint8_t stackPointer, model m) {
  // With marked values in A and X, found where the push put them.
  constexpr std::uint8_t low = 0x5A;
  constexpr std::uint8_t high = 0xA5;
  const auto ran = runOnCopy(memory, routine, stackPointer, m, low, high, 0);
  if (!ran) return 0;
  const auto& mem = *ran->memory;
  const int pushed = kCopyStack - ran->sp;
  if (pushed != 1 && pushed != 2 && pushed != 4) return 0;
  if (mem[ran->sp] != low || (pushed > 1 && mem[ran->sp + 1U] != high)) return 0;
  return static_cast<std::uint8_t>(pushed);
}

cFunction functionFromFrame(std::string name, std::uint16_t entry,
                            std::span<const cParameter> locals,
                            std::span<const std::uint8_t, 0x10000> memory,
                            std::uint8_t stackPointer, model m) {
  cFunction f{std::move(name), entry, std::nullopt, true, false};
  std::vector<std::int32_t> offsets;
  for (const cParameter& p : locals) {
    if (p.registerStorage) return f;  // a register parameter has no place in the frame
    if (p.name == "__argsize__") {
      f.variadic = true;
      f.fastcall = false;
      continue;
    }
    if (p.offset >= 0) offsets.push_back(p.offset);
  }
  // The first parameter lies deepest.
  std::sort(offsets.begin(), offsets.end(), std::greater<>());
  std::vector<std::uint8_t> sizes(offsets.size(), 0);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    sizes[i] = static_cast<std::uint8_t>(std::min(offsets[i - 1] - offsets[i], 255));
  }
  // A fastcall function pushes its last argument first thing, with a routine of
  // the runtime's (pusha, pushax, pusheax) whose push tells its size; a cdecl one
  // finds every argument pushed already. The runtime's symbols are not in the
  // debug file of a program whose library was built without -g: the routine is
  // known by what it does.
  if (!offsets.empty() && !f.variadic) {
    const auto routine =
        static_cast<std::uint16_t>(memory[static_cast<std::uint16_t>(entry + 1)] |
                                   memory[static_cast<std::uint16_t>(entry + 2)] << 8);
    const std::uint8_t pushed =
        memory[entry] == 0x20 ? pushedFromRegisters(memory, routine, stackPointer, m) : 0;
    f.fastcall = pushed != 0;
    if (pushed != 0 && offsets.size() == 1) sizes.front() = pushed;
  }
  f.parameters = std::move(sizes);
  return f;
}

std::optional<cFunction> functionFromDebugInfo(std::string_view name, const debugInfo& info,
                                               std::span<const std::uint8_t, 0x10000> memory,
                                               std::uint8_t stackPointer, model m) {
  const function* f = info.functionNamed(name);
  if (f == nullptr) {
    // A function written in assembler (declared in C, if at all) has no scope of
    // its own: known by its label, as the label file alone knows it.
    return functionFromLabels(name, [&info](std::string_view label) {
      for (const symbol& s : info.symbols()) {
        if (s.label && s.name == label) return std::optional<std::uint16_t>(s.value);
      }
      return std::optional<std::uint16_t>();
    });
  }
  const auto index = static_cast<std::size_t>(f - info.functions().data());
  std::vector<cParameter> locals;
  for (const cSymbol& c : info.cSymbols()) {
    if (c.function != index) continue;
    if (c.sc == storage::automatic) locals.push_back({c.name, c.offset, false});
    if (c.sc == storage::registerStorage) locals.push_back({c.name, c.offset, true});
  }
  cFunction out = functionFromFrame(std::string(name), f->start, locals, memory, stackPointer, m);
  // The first parameter's size is what the function drops where it leaves, less
  // the offset of that parameter: known so where it has no locals of its own,
  // which it would drop too.
  if (out.parameters && !out.parameters->empty() && out.parameters->front() == 0 && !out.variadic) {
    std::int32_t deepest = 0;
    bool hasLocals = false;
    for (const cParameter& p : locals) {
      hasLocals = hasLocals || p.offset < 0;
      deepest = std::max(deepest, p.offset);
    }
    const auto dropped =
        hasLocals ? std::nullopt : droppedAtExits(memory, f->start, f->size, stackPointer, m);
    if (dropped && *dropped > static_cast<std::uint32_t>(deepest)) {
      const std::uint32_t first = *dropped - static_cast<std::uint32_t>(deepest);
      if (first == 1 || first == 2) out.parameters->front() = static_cast<std::uint8_t>(first);
    }
  }
  return out;
}

std::string resultText(std::uint16_t ax) {
  if (ax < 0x8000) return fmt::format("{}", ax);
  return fmt::format("{} ({})", static_cast<int>(ax) - 0x10000, ax);
}

}  // namespace quarvel::machine
