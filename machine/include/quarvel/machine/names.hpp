// What a program's names mean, by one rule for every front end: numbers, labels,
// C names and source lines, each turned into an address the same way in a command
// line, a launch request, a breakpoint and a Python call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarvel/machine/c_types.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::machine {

// A whole number as every front end reads it: decimal without leading zeros, or hex
// after "0x" or "$"; none for anything else or a value past `max`. ("0400" is more
// likely meant as hex than as 400, so it is refused.)
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max);
// An address: a number from 0 to $FFFF.
std::optional<std::uint16_t> parseAddress(std::string_view text);

// Whether text has the shape of a name: a label as assemblers write it (a letter,
// '_', '.' or '@', then those and digits), after the names of its scopes each
// followed by "::" ("main::done"); or a source line "file:line" ("fib.c:26").
bool isNameText(std::string_view text);

class names {
 public:
  names() = default;
  // `user`: the names the user gave (a labels file, Python's labels), which win.
  // `debug`: the program's debug file, or null: its labels come after the user's
  // and its linker symbols (__NAME__) after the program's own; its C names and
  // source lines resolve too. `types`: its C sources' types where already read,
  // else read from them when first asked for.
  names(labels user, std::shared_ptr<const tools::debugInfo> debug,
        std::shared_ptr<const cTypes> types = nullptr);

  // The address `text` stands for, tried in this order: a number; a source line
  // "file:line" (its first instruction, or that of the next line of the file with
  // code); a label (the user's, the debug file's, ld65's __NAME__, or a scoped one
  // as "main::done"); a C name as C writes it ("sum_to" for the label _sum_to, a C
  // function, a C global). What is wrong otherwise, without naming the option.
  [[nodiscard]] std::variant<std::uint16_t, std::string> addressOf(std::string_view text) const;

  // The name an address goes by in a trace, a summary or a disassembly; empty for none.
  [[nodiscard]] std::string_view nameOf(std::uint16_t address) const {
    return table_.nameOf(address);
  }
  // Every label known: the user's and the debug file's.
  [[nodiscard]] const labels& table() const { return table_; }
  [[nodiscard]] bool empty() const { return table_.empty() && !debug_; }
  [[nodiscard]] const tools::debugInfo* debug() const { return debug_.get(); }
  // The types the program's C sources declare; null without a debug file.
  [[nodiscard]] const cTypes* types() const;

 private:
  std::optional<std::uint16_t> sourceLine(std::string_view text, std::string& error) const;
  std::optional<std::uint16_t> cName(std::string_view name) const;

  labels table_;
  std::shared_ptr<const tools::debugInfo> debug_;
  mutable std::shared_ptr<const cTypes> types_;  // read when first asked for
};

}  // namespace quarvel::machine
