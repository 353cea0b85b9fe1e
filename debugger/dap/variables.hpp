// The requests that show and change variables: scopes, variables, setVariable;
// and the variable references they and dataBreakpointInfo read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quarvel/machine/c_types.hpp"

namespace quarvel::debugger::dap {

class session;

nlohmann::json scopes(session& s, const nlohmann::json& args);
nlohmann::json variables(session& s, const nlohmann::json& args);
nlohmann::json setVariable(session& s, const nlohmann::json& args);

// Variable references: the registers, P's flags, the zero page and the stack,
// the C locals of the innermost frame and the C globals; from refOuterLocals,
// the C locals of the frames around it, by frame; from refObjects, the members or
// elements of a C struct or array.
constexpr int refRegisters = 1, refFlags = 2, refZeroPage = 3, refStack = 4, refLocals = 5,
              refGlobals = 6, refOuterLocals = 100, framesKept = 64, refObjects = 1000;
// The frame of a locals reference, or none for another reference.
std::optional<std::size_t> localsFrame(std::int64_t ref);

// A C value as variables and evaluate show it: its value (in hex when asked),
// type, memory reference, and a reference to its members or elements.
nlohmann::json cValueItem(session& s, std::uint16_t address, const machine::cTypeRef& type,
                          bool hex);
// Whether a request's format asks for hexadecimal.
bool hexFormat(const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
