// Reading ld65's debug file into tables, and the lookups over them.
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::tools {

debugInfo debugInfo::read(const std::string& path) {
  throw debugInfoError(path + ": reading debug files is not implemented yet");
}
debugInfo debugInfo::parse(std::string_view, const std::string& pathForMessages,
                           const std::string&) {
  throw debugInfoError(pathForMessages + ": reading debug files is not implemented yet");
}
void debugInfo::checkImage(std::span<const std::uint8_t>, const std::string&,
                           std::uint16_t) const {}
std::span<const sourceLine> debugInfo::linesAt(std::uint16_t) const { return {}; }
std::optional<sourceLine> debugInfo::lineAt(std::uint16_t) const { return std::nullopt; }
std::optional<std::uint16_t> debugInfo::addressOf(std::uint32_t, std::uint32_t) const {
  return std::nullopt;
}
std::vector<std::pair<std::uint32_t, std::uint16_t>> debugInfo::linesWithCode(
    std::uint32_t) const {
  return {};
}
std::vector<std::pair<std::uint16_t, std::uint16_t>> debugInfo::codeOf(std::uint32_t,
                                                                       std::uint32_t) const {
  return {};
}
std::optional<std::uint32_t> debugInfo::fileNamed(std::string_view) const {
  return std::nullopt;
}
const function* debugInfo::functionAt(std::uint16_t) const { return nullptr; }
const function* debugInfo::functionNamed(std::string_view) const { return nullptr; }
std::string debugInfo::describe(const sourceLine& l) const {
  return files_.at(l.file).name + ":" + std::to_string(l.line);
}

}  // namespace quarvel::tools
