// The one rule for names.
#include "quarvel/machine/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quarvel::machine {

namespace {

bool isLabelChar(char c, bool first) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '@' ||
         (!first && std::isdigit(static_cast<unsigned char>(c)) != 0);
}

bool isSimpleName(std::string_view name) {
  if (name.empty() || !isLabelChar(name.front(), true)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLabelChar(c, false); });
}

bool isScopedName(std::string_view text) {
  for (std::size_t colons; (colons = text.find("::")) != std::string_view::npos;) {
    if (!isSimpleName(text.substr(0, colons))) return false;
    text.remove_prefix(colons + 2);
  }
  return isSimpleName(text);
}

// "fib.c:26" as its file and line; none for another shape. A scoped name's "::" is
// no line's colon.
struct fileLine {
  std::string_view file;
  std::uint32_t line;
};
std::optional<fileLine> splitFileLine(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || text[colon - 1] == ':') return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  std::uint32_t line = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || line == 0) {
    return std::nullopt;
  }
  return fileLine{text.substr(0, colon), line};
}

// The debug file's labels after the user's own, so that theirs win; its linker
// symbols (__NAME__) after the program's own; then the names of scoped labels
// with their scopes ("main::done"), which tell apart labels of one name in two
// scopes, and which an address shows only where it has no other.
void addDebugLabels(labels& table, const tools::debugInfo& debug) {
  for (const bool linker : {false, true}) {
    for (const tools::symbol& s : debug.symbols()) {
      if (s.label && s.internal == linker) table.add(s.value, s.name);
    }
  }
  for (const tools::symbol& s : debug.symbols()) {
    if (s.label && s.qualified != s.name) table.add(s.value, s.qualified);
  }
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.starts_with('$')) {
    text.remove_prefix(1);
    base = 16;
  }
  if (base == 10 && text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || rest != end || value > max) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parseAddress(std::string_view text) {
  const auto value = parseNumber(text, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool isNameText(std::string_view text) {
  if (isScopedName(text)) return true;
  const auto line = splitFileLine(text);
  return line && !line->file.empty() &&
         std::none_of(line->file.begin(), line->file.end(),
                      [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

names::names(labels user, std::shared_ptr<const tools::debugInfo> debug,
             std::shared_ptr<const cTypes> types)
    : table_(std::move(user)), debug_(std::move(debug)), types_(std::move(types)) {
  if (debug_) addDebugLabels(table_, *debug_);
}

const cTypes* names::types() const {
  if (!types_ && debug_) types_ = std::make_shared<const cTypes>(cTypes::read(*debug_));
  return types_.get();
}

std::optional<std::uint16_t> names::sourceLine(std::string_view text, std::string& error) const {
  const auto where = splitFileLine(text);
  if (!where || isScopedName(text)) return std::nullopt;
  if (!debug_) {
    error = fmt::format("{}: a source line needs the program's debug file", text);
    return std::nullopt;
  }
  const auto file = debug_->fileNamed(where->file);
  if (!file) {
    error = fmt::format("{}: {} is not a source of the program", text, where->file);
    return std::nullopt;
  }
  const auto lines = debug_->linesWithCode(*file);
  const auto at =
      std::lower_bound(lines.begin(), lines.end(), std::pair{where->line, std::uint16_t{0}});
  if (at == lines.end()) {
    error = fmt::format("{}: no line with code from there to the end of the file", text);
    return std::nullopt;
  }
  return at->second;
}

std::optional<std::uint16_t> names::cName(std::string_view name) const {
  if (name.starts_with('_') || name.find("::") != std::string_view::npos) return std::nullopt;
  if (const auto a = table_.addressOf(fmt::format("_{}", name))) return a;
  if (!debug_) return std::nullopt;
  if (const tools::function* f = debug_->functionNamed(name)) return f->start;
  for (const tools::cSymbol& s : debug_->cSymbols()) {
    if (s.name == name && s.address && !s.function) return s.address;
  }
  return std::nullopt;
}

std::variant<std::uint16_t, std::string> names::addressOf(std::string_view text) const {
  if (const auto a = parseAddress(text)) return *a;
  std::string error;
  if (const auto a = sourceLine(text, error)) return *a;
  if (!error.empty()) return error;
  if (const auto a = table_.addressOf(text)) return *a;
  if (table_.isAmbiguous(text)) {
    return fmt::format("label {} names more than one address; give the address", text);
  }
  if (const auto a = cName(text)) return *a;
  if (empty()) return fmt::format("{} is not an address, and there is no --labels file", text);
  return fmt::format("no label {}", text);
}

}  // namespace quarvel::machine
