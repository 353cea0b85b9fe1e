// Labels from a label file: what ld65 writes with -Ln, the VICE monitor's
// "al C:C000 .name" lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quarvel::machine {

// One line of a label file.
struct labelEntry {
  std::string name;
  std::uint16_t address;
};

// How strongly a name claims an address it shares with others: the lower, the
// stronger. The program's own labels come first, then its cheap locals ("@loop"),
// then the linker's symbols of the form __NAME__ (__BSS_LOAD__, __STACKSTART__);
// among names of one rank, the first given wins.
int nameRank(std::string_view name);

class labels {
 public:
  // The entries of a label file's text: lines "al ADDR .name" (ADDR hex, up to
  // six digits as ld65 writes them, after "C:" as VICE's monitor writes them or
  // without it; the dot optional) and blank lines, nothing else, and at least one
  // label line. A value past $FFFF is a constant, not an address, and is left
  // out. What is wrong names `file` and the line.
  static std::variant<std::vector<labelEntry>, std::string> parse(std::string_view text,
                                                                  std::string_view file);
  // The labels of a file, as parse reads them.
  static std::variant<labels, std::string> read(const std::string& path);

  void add(std::uint16_t address, std::string name);
  // The address of a name; none for a name the file does not give, or gives
  // to more than one address (as cheap locals such as "@loop" often are).
  [[nodiscard]] std::optional<std::uint16_t> addressOf(std::string_view name) const;
  [[nodiscard]] bool isAmbiguous(std::string_view name) const;
  // The name of an address: the one of the lowest nameRank, the first given of
  // those, but that a scoped one ("two::done") given later is shown in place of one
  // that names other addresses too; empty for none.
  [[nodiscard]] std::string_view nameOf(std::uint16_t address) const;
  [[nodiscard]] bool empty() const { return byName_.empty(); }

 private:
  std::unordered_map<std::string, std::uint16_t> byName_;
  std::map<std::uint16_t, std::string> byAddress_;
  std::unordered_set<std::string> ambiguous_;
};

}  // namespace quarvel::machine
