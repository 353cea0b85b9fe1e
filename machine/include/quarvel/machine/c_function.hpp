// A C function of a cc65 program called as cc65 calls it, for every front end: the
// function and main found by the program's names, its arguments laid out, put on the
// C stack and in A/X/Y before the call, and after it the C stack pointer put back
// and checked, and the result read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarvel/machine/c_call.hpp"
#include "quarvel/machine/c_types.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/models.hpp"
#include "quarvel/registers.hpp"

namespace quarvel::machine {

// What a call is found in: the program's names (its labels, and its debug file
// when it has one, which knows each function's parameters) and its memory, on a
// copy of which the runtime's push routines run to tell the convention.
struct cProgram {
  const names& known;
  std::span<const std::uint8_t, 0x10000> memory;
  std::uint8_t stackPointer = 0;  // the zero-page address of the C stack pointer (simProgram's)
  model cpuModel = model::nmos6502;
};

// Why a call cannot be made, for each front end to say in its own words.
enum class cCallFault {
  noNames,     // neither a debug file nor labels, which find a function
  noMain,      // no main, where the startup code ends
  noFunction,  // no C function of that name
  arguments,   // the arguments do not fit the function: message says which and why
};

struct cCallError {
  cCallFault fault;
  std::string message{};
};

// What a function returned: its int, char or pointer result in A (low) and X (high).
struct cReturn {
  std::uint16_t value = 0;
  // What is wrong when the function left the C stack pointer elsewhere than where it
  // was before its arguments.
  std::optional<std::string> stackFault{};
  // What the function's declaration says it returns; null where it was not read.
  cTypeRef type{};

  // As C reads an int: -32768 to 32767.
  [[nodiscard]] int signedValue() const { return value < 0x8000 ? value : value - 0x10000; }
  // As its declared type reads it (a char from A alone, unsigned or signed as
  // declared); as an int where none was read.
  [[nodiscard]] std::int64_t typedValue() const;
  // As its declared type shows it: "45150", "'A'", "0x0D4A"; without one, "49",
  // and for one with the top bit set both readings: "-5 (65531)".
  [[nodiscard]] std::string text() const;
};

// The address of a C object by its C name ("primes" for the label _primes, a C
// global), as an argument names it: by the names' one rule.
std::optional<std::uint16_t> cObject(const names& known, std::string_view name);

// A call found and laid out, made in two steps around the run that makes it: prepare
// once the program's startup code has reached main, finish once the function has
// returned.
class cCall {
 public:
  // A call as written, "add(2, 3)": its arguments numbers or the names of C objects.
  static std::variant<cCall, cCallError> find(const cCallText& call, const cProgram& in);
  // A call with its arguments given one by one, a C object by its name.
  static std::variant<cCall, cCallError> find(std::string_view function,
                                              std::span<const cArgument> arguments,
                                              const cProgram& in);

  [[nodiscard]] const cFunction& function() const { return function_; }
  [[nodiscard]] const cArguments& arguments() const { return arguments_; }
  [[nodiscard]] std::uint16_t entry() const { return function_.entry; }
  // Where the startup code ends, which runs before the first call.
  [[nodiscard]] std::uint16_t main() const { return main_; }

  // Pushes the arguments on the C stack, moving its pointer down past them, and sets
  // A, X and Y: the function is ready to be called at entry().
  void prepare(std::span<std::uint8_t, 0x10000> memory, registers& r);
  // After the call returned, or a run of it ended elsewhere: the C stack pointer back
  // where it was before the arguments, and the result. A callee that popped more or
  // fewer bytes than its arguments (less the slack of a first argument that may have
  // been a char) has not taken the arguments given.
  [[nodiscard]] cReturn finish(std::span<std::uint8_t, 0x10000> memory, const registers& r);

 private:
  // The arguments' values, C objects' by the lookup given.
  using valuesOf =
      std::function<std::variant<std::vector<std::int64_t>, std::string>(const cNameLookup&)>;
  static std::variant<cCall, cCallError> make(std::string_view function, const cProgram& in,
                                              const valuesOf& values);
  cCall(cFunction f, cArguments a, std::uint16_t main, std::uint8_t stackPointer)
      : function_(std::move(f)),
        arguments_(std::move(a)),
        main_(main),
        stackPointer_(stackPointer) {}

  cFunction function_;
  cArguments arguments_;
  std::uint16_t main_;
  std::uint8_t stackPointer_;
  std::optional<std::uint16_t> stackBefore_;  // the C stack pointer before prepare pushed
};

}  // namespace quarvel::machine
