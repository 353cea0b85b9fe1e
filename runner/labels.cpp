// Reading label files.
#include "labels.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quarvel::runner {

std::variant<labels, std::string> labels::read(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fmt::format("cannot read labels {}: {}", path, std::strerror(errno));
  labels result;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string command, address, name;
    if (!(words >> command) || command != "al") continue;
    if (!(words >> address >> name)) {
      return fmt::format("{}:{}: an \"al\" line needs an address and a name", path, number);
    }
    unsigned value = 0;
    const char* end = address.data() + address.size();
    const auto [rest, ec] = std::from_chars(address.data(), end, value, 16);
    if (ec != std::errc() || rest != end || value > 0xFFFFFF) {
      return fmt::format("{}:{}: not an address: {}", path, number, address);
    }
    if (name.starts_with('.')) name.erase(0, 1);
    if (name.empty()) return fmt::format("{}:{}: a label needs a name", path, number);
    result.add(static_cast<std::uint16_t>(value & 0xFFFF), std::move(name));
  }
  if (in.bad()) return fmt::format("cannot read labels {}: {}", path, std::strerror(errno));
  return result;
}

void labels::add(std::uint16_t address, std::string name) {
  // An address's name: a cheap local ("@loop") only when it has no other.
  const auto [at, added] = byAddress_.try_emplace(address, name);
  if (!added && at->second.starts_with('@') && !name.starts_with('@')) at->second = name;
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

}  // namespace quarvel::runner
