// Labels from a label file: what ld65 writes with -Ln, the VICE monitor's
// "al C000 .name" lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace quarvel::runner {

class labels {
 public:
  // Reads "al ADDR .name" lines (ADDR in hex, 16 bits; ld65 writes six digits);
  // other lines, and blank ones, are skipped. Returns the labels, or what is
  // wrong, naming the file and line.
  static std::variant<labels, std::string> read(const std::string& path);

  void add(std::uint16_t address, std::string name);
  // The address of a name; none for a name the file does not give, or gives
  // to more than one address (as cheap locals such as "@loop" often are).
  [[nodiscard]] std::optional<std::uint16_t> addressOf(std::string_view name) const;
  [[nodiscard]] bool isAmbiguous(std::string_view name) const;
  // The name of an address: the first the file gave it, a cheap local only when
  // it has no other; empty for none.
  [[nodiscard]] std::string_view nameOf(std::uint16_t address) const;
  [[nodiscard]] bool empty() const { return byName_.empty(); }

 private:
  std::unordered_map<std::string, std::uint16_t> byName_;
  std::map<std::uint16_t, std::string> byAddress_;
  std::unordered_set<std::string> ambiguous_;
};

}  // namespace quarvel::runner
