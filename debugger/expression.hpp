// The debugger's expressions: breakpoint conditions and what evaluate reads,
// over the registers, memory and the program's names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarvel/machine/c_types.hpp"
#include "quarvel/registers.hpp"

namespace quarvel::debugger {

// A C object: where it lies and its type.
struct cObject {
  std::uint16_t address;
  machine::cTypeRef type;
};

// What an expression can see.
struct expressionScope {
  const registers* regs = nullptr;
  std::function<std::uint8_t(std::uint16_t)> peek;                     // a byte of memory
  std::function<std::optional<std::uint16_t>(std::string_view)> name;  // a label's address
  // A C variable: a local of the frame, else a global.
  std::function<std::optional<cObject>(std::string_view)> cName;
};

// An expression's value, and whether it names an address (a label or a $ number
// on its own), which a comparison then reads the byte of. A C value has its type,
// and the object it was read from where it is one.
struct value {
  std::int64_t number = 0;
  bool isAddress = false;
  machine::cTypeRef type{};               // null for a number or an address
  std::optional<std::uint16_t> object{};  // where the C object lies
};

// Evaluates TEXT: numbers ($hex, 0xhex, %binary, decimal, 'c'), the registers A X Y S
// (or SP) P PC in capitals, names, mem[E] and word[E], unary - ! ~, * / % + - << >> & ^ |,
// comparisons and && ||, with parentheses. In a comparison an operand that is a
// name or a $ number on its own stands for the byte there: "counter == 5",
// "$0200 != 0". A C variable stands for its value as its type reads it (an array
// or a struct for its address), with C's &name, *ptr, arr[i], s.field and
// p->field; a C pointer adds in its pointee's size. Returns the value or what is
// wrong.
std::variant<value, std::string> evaluate(std::string_view text, const expressionScope& scope);

}  // namespace quarvel::debugger
