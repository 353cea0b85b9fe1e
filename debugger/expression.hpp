// The debugger's expressions: breakpoint conditions and what evaluate reads,
// over the registers, memory and the program's names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarvel/registers.hpp"

namespace quarvel::debugger {

// What an expression can see.
struct expressionScope {
  const registers* regs = nullptr;
  std::function<std::uint8_t(std::uint16_t)> peek;                     // a byte of memory
  std::function<std::optional<std::uint16_t>(std::string_view)> name;  // a label's address
};

// An expression's value, and whether it names an address (a label or a $ number
// on its own), which a comparison then reads the byte of.
struct value {
  std::int64_t number = 0;
  bool isAddress = false;
};

// Evaluates TEXT: numbers ($hex, 0xhex, %binary, decimal), the registers A X Y S
// (or SP) P PC in capitals, names, mem[E] and word[E], unary - ! ~, * / % + - << >> & ^ |,
// comparisons and && ||, with parentheses. In a comparison an operand that is a
// name or a $ number on its own stands for the byte there: "counter == 5",
// "$0200 != 0". Returns the value or what is wrong.
std::variant<value, std::string> evaluate(std::string_view text, const expressionScope& scope);

}  // namespace quarvel::debugger
