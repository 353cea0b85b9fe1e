// The requests on memory: readMemory, writeMemory, disassemble.
#pragma once

#include <nlohmann/json.hpp>

namespace quarvel::debugger::dap {

class session;

nlohmann::json readMemory(session& s, const nlohmann::json& args);
nlohmann::json writeMemory(session& s, const nlohmann::json& args);
nlohmann::json disassembleRequest(session& s, const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
