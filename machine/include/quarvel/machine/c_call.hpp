// Calls of C functions by their C names, as cc65 passes arguments: "add(2, 3)"
// read, checked against what is known of the function, and laid out on the C
// stack and in A/X. c_function.hpp makes such a call on a program's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarvel/models.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace quarvel::machine {

// A call as written: the function's C name and each argument's text.
struct cCallText {
  std::string function;
  std::vector<std::string> arguments;  // each as written, without the spaces around it

  // "add(2, 3)": the call in one spelling, for the result line.
  [[nodiscard]] std::string text() const;
};

// Whether text is a C identifier: a letter or '_', then those and digits.
bool isCIdentifier(std::string_view text);

// "sq(7)", "add(2, -3)", "next()": the call, or what is wrong with the text.
std::variant<cCallText, std::string> parseCCall(std::string_view text);

// The address of a C object or function by its C name (as a debug file's C
// symbols or a label file's "_name" give it); none for a name not known.
using cNameLookup = std::function<std::optional<std::uint16_t>(std::string_view)>;

// An argument as a front end gives it: a number, or the name of a C object, which
// passes its address as C passes an array or &name.
using cArgument = std::variant<std::int64_t, std::string>;

// Each argument's value: a number as given, or the address of the C object named.
// What is wrong names the argument, and the call as `call` writes it.
std::variant<std::vector<std::int64_t>, std::string> argumentValues(
    std::string_view call, std::span<const cArgument> arguments, const cNameLookup& lookup);

// The same for a call as written: each argument a number (decimal with an optional
// sign, 0x or $ hex, or a character 'c'), or a C object's name, with & or without.
std::variant<std::vector<std::int64_t>, std::string> argumentValues(const cCallText& call,
                                                                    const cNameLookup& lookup);

struct cType;  // c_types.hpp

// What is known of a C function.
struct cFunction {
  std::string name;  // its C name
  std::uint16_t entry = 0;
  // Each parameter's size on the C stack, first to last; 0 where unknown (the
  // debug file gives parameters as offsets from sp, which leave the first one's
  // size open). None: the parameters are not known (no debug info, or register
  // parameters, which the debug file does not place).
  std::optional<std::vector<std::uint8_t>> parameters;
  bool fastcall = true;   // the last argument in A/X; cc65's default
  bool variadic = false;  // Y holds the size of the arguments on the C stack
  // What its declaration says it returns; null where it was not read.
  std::shared_ptr<const cType> result{};
};

// What a call puts where before its first instruction.
struct cArguments {
  std::vector<std::uint8_t> stack;  // pushed on the C stack: sp -= size, lowest address first
  std::uint8_t a = 0;
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  // How many bytes of the C stack the callee may leave unpopped: 1 when the first
  // argument's size was unknown and it went as an int, since a char takes one.
  std::uint8_t slack = 0;
};

// The arguments laid out as cc65 passes them: pushed on the C stack from the
// first, each as its type's size, little-endian; a fastcall function's last one
// in A (low) and X (high). Refused, with why: a count other than the
// parameters', a value that does not fit its parameter (a char -128 to 255, an
// int or pointer -32768 to 65535), a long parameter.
std::variant<cArguments, std::string> layOut(const cFunction& f,
                                             std::span<const std::int64_t> values);

// The function from a label file's symbols alone: "_name" at its entry, its
// parameters unknown, every argument an int, fastcall.
std::optional<cFunction> functionFromLabels(std::string_view name, const cNameLookup& symbol);

// A local of a C function as its debug file gives it: an automatic one at an
// offset from sp, a parameter from 0 up; or a register one, which has none.
struct cParameter {
  std::string name;
  std::int32_t offset = 0;
  bool registerStorage = false;
};

// How many bytes the routine at `routine` pushes on the C stack (its pointer the
// word at `stackPointer`) from A and X, as the runtime's pusha, pushax and pusheax
// do: 1, 2 or 4; 0 for a routine that does something else. Found by running it on
// a copy of `memory`.
std::uint8_t pushedFromRegisters(std::span<const std::uint8_t, 0x10000> memory,
                                 std::uint16_t routine, std::uint8_t stackPointer, model m);

// The function from its debug file's C symbols: its parameters' sizes from their
// offsets, and whether it is fastcall from its first instruction (a fastcall
// function pushes its last argument with a JSR to a routine that pushes A/X,
// pushedFromRegisters). `locals`: every automatic and register C symbol of its
// scope.
cFunction functionFromFrame(std::string name, std::uint16_t entry,
                            std::span<const cParameter> locals,
                            std::span<const std::uint8_t, 0x10000> memory,
                            std::uint8_t stackPointer, model m);

// The function of a C name from the debug file: its entry, and its parameters
// from its C symbols (functionFromFrame), the first one's size from what the
// function drops from the C stack where it leaves (for one without locals). A
// function without a scope of its own (written in assembler) is found by its
// label "_name", as functionFromLabels finds it. None for a name it does not have.
std::optional<cFunction> functionFromDebugInfo(std::string_view name, const tools::debugInfo& info,
                                               std::span<const std::uint8_t, 0x10000> memory,
                                               std::uint8_t stackPointer, model m);

// A 16-bit result as the result line shows it: "49", and for one with the top
// bit set both readings, "-5 (65531)".
std::string resultText(std::uint16_t ax);

}  // namespace quarvel::machine
