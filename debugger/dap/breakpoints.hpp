// The requests that set breakpoints: on source lines, functions, instructions,
// exceptions and data.
#pragma once

#include <nlohmann/json.hpp>

namespace quarvel::debugger::dap {

class session;

nlohmann::json setBreakpoints(session& s, const nlohmann::json& args);
nlohmann::json setFunctionBreakpoints(session& s, const nlohmann::json& args);
nlohmann::json setInstructionBreakpoints(session& s, const nlohmann::json& args);
nlohmann::json setExceptionBreakpoints(session& s, const nlohmann::json& args);
nlohmann::json dataBreakpointInfo(session& s, const nlohmann::json& args);
nlohmann::json setDataBreakpoints(session& s, const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
