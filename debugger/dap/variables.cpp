// The requests that show and change variables: the registers and flags, the zero
// page and the stack, and C's locals and globals.
#include "dap/variables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "dap/fields.hpp"
#include "dap/loop.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

namespace {

constexpr std::array<std::pair<char, std::uint8_t>, 7> flagNames{{{'N', flagN},
                                                                  {'V', flagV},
                                                                  {'B', flagB},
                                                                  {'D', flagD},
                                                                  {'I', flagI},
                                                                  {'Z', flagZ},
                                                                  {'C', flagC}}};

std::string flagsText(std::uint8_t p) {
  std::string t;
  for (const auto& [name, mask] : flagNames) t += (p & mask) != 0 ? name : '-';
  return t;
}

json registerItems(const registers& r) {
  json list = json::array();
  const auto add = [&](const char* name, std::int64_t v) {
    list.push_back({{"name", name}, {"value", byteText(v)}, {"variablesReference", 0}});
  };
  add("A", r.getA());
  add("X", r.getX());
  add("Y", r.getY());
  add("S", r.getSP());
  add("PC", r.getPC());
  list.push_back({{"name", "P"},
                  {"value", fmt::format("${:02X} ({})", r.getP(), flagsText(r.getP()))},
                  {"variablesReference", refFlags}});
  return list;
}

json flagItems(const registers& r) {
  json list = json::array();
  for (const auto& [name, mask] : flagNames) {
    list.push_back({{"name", std::string(1, name)},
                    {"value", r.getFlag(mask) ? "1" : "0"},
                    {"variablesReference", 0}});
  }
  return list;
}

json zeroPageItems(const quarvel::machine::computer& m) {
  json list = json::array();
  for (unsigned a = 0; a < 0x100; ++a) {
    list.push_back({{"name", fmt::format("${:02X}", a)},
                    {"value", fmt::format("${:02X}", m.memory[a])},
                    {"variablesReference", 0},
                    {"memoryReference", hex16(static_cast<std::uint16_t>(a))}});
  }
  return list;
}

// The stack in use: above S to the top of its page.
json stackItems(const quarvel::machine::computer& m) {
  json list = json::array();
  for (unsigned s = m.processor.registers.getSP() + 1u; s <= 0xFF; ++s) {
    const auto a = static_cast<std::uint16_t>(0x100 + s);
    list.push_back({{"name", fmt::format("${:04X}", a)},
                    {"value", fmt::format("${:02X}", m.memory[a])},
                    {"variablesReference", 0},
                    {"memoryReference", hex16(a)}});
  }
  return list;
}

// C variables as their types show them.
json cVariableItems(session& s, const std::vector<cVariable>& vars, bool hex) {
  json list = json::array();
  for (const cVariable& v : vars) {
    json item = cValueItem(s, v.address, v.type, hex);
    item["name"] = v.name;
    item["evaluateName"] = v.name;
    list.push_back(std::move(item));
  }
  return list;
}

// A C object's members, or its elements (the first 256 of an array).
std::vector<cVariable> partsOf(const cObject& o) {
  std::vector<cVariable> parts;
  if (o.type->kind == machine::cTypeKind::structure) {
    for (const machine::cMember& m : o.type->members) {
      parts.push_back({m.name, static_cast<std::uint16_t>(o.address + m.offset), false, m.type});
    }
  } else if (o.type->kind == machine::cTypeKind::array && o.type->target) {
    const machine::cTypeRef& element = o.type->target;
    for (unsigned i = 0; i < o.type->count && i < 256; ++i) {
      parts.push_back({fmt::format("[{}]", i),
                       static_cast<std::uint16_t>(o.address + i * element->size), false, element});
    }
  }
  return parts;
}

// A value that setVariable writes: the number and the text it came from.
struct newValue {
  std::int64_t number;
  std::string_view text;

  [[nodiscard]] std::uint8_t byte() const {
    if (number < 0 || number > 0xFF) throw requestError(fmt::format("value: not a byte: {}", text));
    return static_cast<std::uint8_t>(number);
  }
};

std::int64_t registerValue(const registers& r, const std::string& name) {
  return name == "A"   ? r.getA()
         : name == "X" ? r.getX()
         : name == "Y" ? r.getY()
         : name == "S" ? r.getSP()
         : name == "P" ? r.getP()
                       : r.getPC();
}

json setRegister(registers& r, const std::string& name, const newValue& v) {
  if (name == "A") {
    r.setA(v.byte());
  } else if (name == "X") {
    r.setX(v.byte());
  } else if (name == "Y") {
    r.setY(v.byte());
  } else if (name == "S") {
    r.setSP(v.byte());
  } else if (name == "P") {
    r.setP(v.byte() | quarvel::machine::pBit5);
  } else if (name == "PC") {
    if (v.number < 0 || v.number > 0xFFFF)
      throw requestError(fmt::format("value: not an address: {}", v.text));
    r.setPC(static_cast<std::uint16_t>(v.number));
  } else {
    throw requestError(fmt::format("name: no register {}", name));
  }
  return {{"value", byteText(registerValue(r, name))}};
}

json setFlag(registers& r, const std::string& name, const newValue& v) {
  const auto f = std::find_if(flagNames.begin(), flagNames.end(),
                              [&](const auto& p) { return name == std::string(1, p.first); });
  if (f == flagNames.end()) throw requestError(fmt::format("name: no flag {}", name));
  const std::int64_t n = v.number;
  if (n != 0 && n != 1) throw requestError(fmt::format("value: a flag is 0 or 1: {}", v.text));
  r.setP(static_cast<std::uint8_t>(n != 0 ? r.getP() | f->second : r.getP() & ~f->second));
  return {{"value", n != 0 ? "1" : "0"}};
}

// A C variable's new value, written as its type lays it out.
json setCVariable(session& s, const std::vector<cVariable>& vars, const std::string& name,
                  const newValue& v, bool hex) {
  const auto c =
      std::find_if(vars.begin(), vars.end(), [&](const cVariable& x) { return x.name == name; });
  if (c == vars.end()) throw requestError(fmt::format("name: no variable {}", name));
  const machine::cType& t = *c->type;
  if (!t.scalar() || t.size == 0 || t.size > 4) {
    throw requestError(fmt::format("name: {} is a {}: set its members or elements", name, t.name));
  }
  // Any value the type's bytes hold, read as signed or unsigned.
  const std::int64_t top = std::int64_t{1} << (8 * t.size);
  if (v.number < -(top / 2) || v.number >= top) {
    throw requestError(fmt::format("value: {} does not fit {} ({} bytes)", v.text, t.name, t.size));
  }
  quarvel::machine::computer& m = s.current().machine();
  for (unsigned i = 0; i < t.size; ++i) {
    m.memory[static_cast<std::uint16_t>(c->address + i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(v.number) >> (8 * i));
  }
  s.memoryChanged(c->address, t.size);
  json item = cValueItem(s, c->address, c->type, hex);
  item.erase("evaluateName");
  return item;
}

// A byte of the zero page or the stack page, named by its address.
json setPageByte(session& s, quarvel::machine::computer& m, const std::string& name,
                 const newValue& v) {
  const auto a = evaluate(name, {});
  const auto* at = std::get_if<value>(&a);
  if (at == nullptr || at->number < 0 || at->number > 0x1FF)
    throw requestError(fmt::format("name: not an address: {}", name));
  const auto address = static_cast<std::uint16_t>(at->number);
  m.memory[address] = v.byte();
  s.memoryChanged(address, 1);
  return {{"value", fmt::format("${:02X}", m.memory[address])}};
}

}  // namespace

std::optional<std::size_t> localsFrame(std::int64_t ref) {
  if (ref == refLocals) return 0;
  if (ref > refOuterLocals && ref < refOuterLocals + framesKept) {
    return static_cast<std::size_t>(ref - refOuterLocals);
  }
  return std::nullopt;
}

bool hexFormat(const json& args) {
  const json* format = field(args, "format");
  return format != nullptr && boolField(*format, "hex").value_or(false);
}

json cValueItem(session& s, std::uint16_t address, const machine::cTypeRef& type, bool hex) {
  const quarvel::machine::computer& m = s.current().machine();
  json item = {
      {"type", type->name}, {"variablesReference", 0}, {"memoryReference", hex16(address)}};
  if (type->scalar()) {
    const std::int64_t n = machine::cScalarAt(*type, m.memory, address);
    item["value"] =
        hex ? machine::cHexText(*type, n) : machine::cValueText(*type, m.memory, address);
  } else {
    item["value"] = machine::cValueText(*type, m.memory, address);
    if (type->kind == machine::cTypeKind::structure || type->kind == machine::cTypeKind::array) {
      item["variablesReference"] = s.objectReference(address, type);
    }
  }
  return item;
}

namespace {

// The C variables of a reference: the globals, a frame's locals, an object's parts.
std::vector<cVariable> cVariablesOf(session& s, std::int64_t ref) {
  engine& e = s.stoppedEngine();
  if (ref == refGlobals) return e.cGlobals();
  if (ref >= refObjects && ref - refObjects < static_cast<std::int64_t>(s.objects.size())) {
    return partsOf(s.objects[static_cast<std::size_t>(ref - refObjects)]);
  }
  const auto frame = localsFrame(ref);
  auto locals = frame ? e.cLocals(*frame) : std::nullopt;
  if (!locals) throw requestError(fmt::format("variablesReference: no variables {}", ref));
  return std::move(*locals);
}

}  // namespace

json scopes(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const auto scope = [](const char* name, int ref) {
    return json{{"name", name}, {"variablesReference", ref}, {"expensive", false}};
  };
  const auto frameId = intField(args, "frameId").value_or(0);
  if (frameId < 0 || static_cast<std::uint64_t>(frameId) >= e.frames().size()) {
    throw requestError(fmt::format("frameId: no frame {}", frameId));
  }
  const auto frame = static_cast<std::size_t>(frameId);
  json list = json::array({scope("Registers", refRegisters)});
  list.back()["presentationHint"] = "registers";
  if (e.debugInfo() != nullptr) {
    // A frame whose locals cannot be placed exactly shows none.
    if (frame < framesKept && e.cLocals(frame)) {
      list.push_back(
          scope("Locals", frame == 0 ? refLocals : refOuterLocals + static_cast<int>(frame)));
      list.back()["presentationHint"] = "locals";
    }
    list.push_back(scope("Globals", refGlobals));
  }
  list.push_back(scope("Zero page", refZeroPage));
  list.push_back(scope("Stack page", refStack));
  return {{"scopes", std::move(list)}};
}

json variables(session& s, const json& args) {
  const quarvel::machine::computer& m = s.stoppedEngine().machine();
  const auto ref = intField(args, "variablesReference").value_or(0);
  json list;
  switch (ref) {
    case refRegisters:
      list = registerItems(m.processor.registers);
      break;
    case refFlags:
      list = flagItems(m.processor.registers);
      break;
    case refZeroPage:
      list = zeroPageItems(m);
      break;
    case refStack:
      list = stackItems(m);
      break;
    default:
      list = cVariableItems(s, cVariablesOf(s, ref), hexFormat(args));
  }
  return {{"variables", std::move(list)}};
}

json setVariable(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  quarvel::machine::computer& m = e.machine();
  const auto ref = intField(args, "variablesReference").value_or(0);
  const std::string name = requiredString(args, "name");
  const std::string text = requiredString(args, "value");
  const auto v = evaluate(text, s.scope());
  if (const auto* error = std::get_if<std::string>(&v))
    throw requestError(fmt::format("value: {}", *error));
  const newValue wanted{std::get<value>(v).number, text};
  json answer;
  if (ref == refRegisters || ref == refFlags || ref == refZeroPage || ref == refStack) {
    e.edit([&] {
      if (ref == refRegisters) {
        answer = setRegister(m.processor.registers, name, wanted);
      } else if (ref == refFlags) {
        answer = setFlag(m.processor.registers, name, wanted);
      } else {
        answer = setPageByte(s, m, name, wanted);
      }
    });
    return answer;
  }
  // A C variable: placed first (which may run the program again), then written.
  const std::vector<cVariable> vars = cVariablesOf(s, ref);
  e.edit([&] { answer = setCVariable(s, vars, name, wanted, hexFormat(args)); });
  return answer;
}

}  // namespace quarvel::debugger::dap
