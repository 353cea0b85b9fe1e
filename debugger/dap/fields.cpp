// A request's argument fields, read with the field's name in every complaint;
// addresses and values written.
#include "dap/fields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "expression.hpp"
#include "quarvel/models.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

const json* field(const json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  const auto f = args.find(name);
  return f == args.end() || f->is_null() ? nullptr : &*f;
}

std::optional<std::string> stringField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_string()) throw requestError(fmt::format("{}: not a string", name));
  return f->get<std::string>();
}

std::optional<bool> boolField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_boolean()) throw requestError(fmt::format("{}: not true or false", name));
  return f->get<bool>();
}

std::optional<std::int64_t> intField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_number_integer()) throw requestError(fmt::format("{}: not a whole number", name));
  return f->get<std::int64_t>();
}

std::string requiredString(const json& args, const char* name) {
  auto s = stringField(args, name);
  if (!s) throw requestError(fmt::format("{}: missing", name));
  return *s;
}

const json& listField(const json& args, const char* name) {
  static const json empty = json::array();
  const json* f = field(args, name);
  if (f == nullptr) return empty;
  if (!f->is_array()) throw requestError(fmt::format("{}: not a list", name));
  for (const json& b : *f) {
    if (!b.is_object()) throw requestError(fmt::format("{}: not a list of objects", name));
  }
  return *f;
}

std::optional<place> placeField(const json& args, const char* name, const std::string& shown) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (f->is_number_integer()) {
    const auto v = f->get<std::int64_t>();
    if (v < 0 || v > 0xFFFF) throw requestError(fmt::format("{}: not an address: {}", shown, v));
    return place{static_cast<std::uint16_t>(v)};
  }
  if (!f->is_string()) throw requestError(fmt::format("{}: not an address or a label", shown));
  const std::string text = f->get<std::string>();
  const bool numeric =
      !text.empty() && (text[0] == '$' || std::isdigit(static_cast<unsigned char>(text[0])) != 0);
  if (!numeric) {
    if (text.empty()) throw requestError(fmt::format("{}: empty", shown));
    return place{text};
  }
  const auto v = evaluate(text, {});
  const auto* n = std::get_if<value>(&v);
  if (n == nullptr || n->number < 0 || n->number > 0xFFFF) {
    throw requestError(fmt::format("{}: not an address: {}", shown, text));
  }
  return place{static_cast<std::uint16_t>(n->number)};
}

std::uint16_t lengthAt(const quarvel::machine::computer& m, std::uint16_t a) {
  return static_cast<std::uint16_t>(
      std::max(1, static_cast<int>(opcodeAt(m.cpuModel, m.memory[a]).bytes)));
}

std::string hex16(std::uint16_t a) { return fmt::format("0x{:04X}", a); }

std::string byteText(std::int64_t v) {
  if (v >= 0 && v <= 0xFF) return fmt::format("${:02X} ({})", v, v);
  if (v >= 0 && v <= 0xFFFF) return fmt::format("${:04X} ({})", v, v);
  return fmt::format("{}", v);
}

}  // namespace quarvel::debugger::dap
