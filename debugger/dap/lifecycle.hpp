// The requests that begin and end a session and its program: initialize, launch,
// configurationDone, restart, terminate, disconnect.
#pragma once

#include <nlohmann/json.hpp>

namespace quarvel::debugger::dap {

class session;

nlohmann::json initialize(session& s, const nlohmann::json& args);
nlohmann::json launch(session& s, const nlohmann::json& args);
nlohmann::json configurationDone(session& s, const nlohmann::json& args);
nlohmann::json restart(session& s, const nlohmann::json& args);
nlohmann::json terminate(session& s, const nlohmann::json& args);
nlohmann::json disconnect(session& s, const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
