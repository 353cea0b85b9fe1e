// Reading label files, and which of an address's names it goes by.
#include "quarvel/machine/labels.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quarvel::machine {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next word of a line, and the line after it.
std::string_view word(std::string_view& line) {
  std::size_t start = 0;
  while (start < line.size() && isSpace(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isSpace(line[end])) ++end;
  const std::string_view found = line.substr(start, end - start);
  line.remove_prefix(end);
  return found;
}

// A line as an error message shows it: printable, and short. A binary file's
// line may hold anything.
std::string shown(std::string_view line) {
  constexpr std::size_t longest = 40;
  std::string text;
  for (std::size_t i = 0; i < line.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(text), "\\x{:02x}", c);
    }
  }
  if (line.size() > longest) text += "...";
  return text;
}

}  // namespace

int nameRank(std::string_view name) {
  if (name.size() > 4 && name.starts_with("__") && name.ends_with("__")) return 2;
  if (name.starts_with('@')) return 1;
  return 0;
}

std::variant<std::vector<labelEntry>, std::string> labels::parse(std::string_view text,
                                                                 std::string_view file) {
  std::vector<labelEntry> entries;
  bool anyLabel = false;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    const std::string_view whole = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    std::string_view rest = whole;
    const std::string_view command = word(rest);
    if (command.empty()) continue;  // a blank line
    const std::string_view address = word(rest);
    std::string_view name = word(rest);
    if (name.starts_with('.')) name.remove_prefix(1);
    const bool extra = !word(rest).empty();
    if (command != "al" || address.empty() || name.empty() || extra) {
      return fmt::format("{}:{}: not a label line (al ADDR .name): {}", file, number, shown(whole));
    }
    // VICE's monitor writes the memory space before the address: C: is the
    // computer's; the others (a drive's 8:) are no address of this machine's.
    std::string_view digits = address;
    if (digits.starts_with("C:")) digits.remove_prefix(2);
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    const auto [past, ec] = std::from_chars(digits.data(), end, value, 16);
    if (ec != std::errc() || past != end || digits.size() > 6) {
      return fmt::format("{}:{}: not an address: {}", file, number, shown(address));
    }
    anyLabel = true;
    if (value <= 0xFFFF) entries.push_back({std::string(name), static_cast<std::uint16_t>(value)});
  }
  if (!anyLabel)
    return fmt::format("{}: not a label file: it has no label line (al ADDR .name)", file);
  return entries;
}

std::variant<labels, std::string> labels::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read labels {}: {}", path, std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fmt::format("cannot read labels {}: {}", path, std::strerror(errno));
  auto parsed = parse(content.view(), path);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  labels result;
  for (labelEntry& e : std::get<std::vector<labelEntry>>(parsed)) {
    result.add(e.address, std::move(e.name));
  }
  return result;
}

void labels::add(std::uint16_t address, std::string name) {
  const auto [at, added] = byAddress_.try_emplace(address, name);
  // A scoped name tells this address apart from others where the name shown so far
  // also names them ("done" in two scopes, then "two::done").
  const bool clearer = name.find("::") != std::string::npos && isAmbiguous(at->second) &&
                       nameRank(name) == nameRank(at->second) && !byName_.contains(name);
  if (!added && (nameRank(name) < nameRank(at->second) || clearer)) at->second = name;
  const auto [named, first] = byName_.try_emplace(std::move(name), address);
  if (!first && named->second != address) ambiguous_.insert(named->first);
}

std::optional<std::uint16_t> labels::addressOf(std::string_view name) const {
  const auto found = byName_.find(std::string(name));
  if (found == byName_.end() || isAmbiguous(name)) return std::nullopt;
  return found->second;
}

bool labels::isAmbiguous(std::string_view name) const {
  return ambiguous_.contains(std::string(name));
}

std::string_view labels::nameOf(std::uint16_t address) const {
  const auto found = byAddress_.find(address);
  return found == byAddress_.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace quarvel::machine
