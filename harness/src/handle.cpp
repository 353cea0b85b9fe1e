// Recording and decorating failure messages.
#include <string_view>

#include "check/check.hpp"

namespace check {

namespace {

// A forward slash decides first and a backslash counts only when there is none. A path that ends
// in its separator gives an empty name, which decorate() shows as unknown.
std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) return path.substr(slash + 1);
  const std::size_t backslash = path.rfind('\\');
  if (backslash != std::string_view::npos) return path.substr(backslash + 1);
  return path;
}

}  // namespace

std::string decorate(std::string_view text, std::string_view file, std::uint_least32_t line) {
  file = baseName(file);
  const bool known = !file.empty() && line != 0;

  std::string out = "\t";
  out += known ? file : "???";
  out += ':';
  out += std::to_string(known ? line : 1);
  out += ": ";

  // A trailing newline ends the text; it starts no empty continuation line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // For the last piece `end` is npos, and substr cuts the huge count down to what is left.
    out.append(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += "\n\t\t";
    start = end + 1;
  }
  out += '\n';
  return out;
}

void handle::record(std::string text, const position& where) {
  failed_ = true;
  const auto line = where.line > 0 ? static_cast<std::uint_least32_t>(where.line) : 0;
  // Decorating comes first because the push below moves `text` away.
  std::string decorated = decorate(text, where.file != nullptr ? where.file : "", line);
  messages_.push_back({std::move(text), std::move(decorated)});
}

}  // namespace check
