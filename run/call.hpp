// quarvel-run's --call 'NAME(ARGS)': the C function found and laid out by the
// machine layer, the program's startup code run up to main by quarvel-run's loop,
// and after the call its result line.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "quarvel/machine/c_call.hpp"
#include "quarvel/machine/c_function.hpp"
#include "quarvel/machine/program.hpp"
#include "session.hpp"

namespace quarvel::cli {

// The startup code stopped before main: how, under the plan it ran with.
struct startupStop {
  plan startup;
  outcome result;
};

// Finds the function and its arguments, runs the program's startup code from reset
// to main (not main itself) under the limits of `p`, and puts the arguments on the
// C stack and in the registers: the call ready to run; or where the startup code
// stopped, or what is wrong with the call.
std::variant<machine::cCall, startupStop, std::string> prepareCCall(const machine::cCallText& call,
                                                                    machine::builtMachine& built,
                                                                    const plan& p);

// After the call's return: its result line on standard output, the C stack pointer
// put back; what is wrong when the function left it elsewhere.
std::optional<std::string> finishCCall(const machine::cCallText& text, machine::cCall& call,
                                       machine::computer& m);

}  // namespace quarvel::cli
