// The requests that run the program from a stop, and the one that stops it:
// continue, next, stepIn, stepOut, pause, stepBack, reverseContinue.
#pragma once

#include <nlohmann/json.hpp>

namespace quarvel::debugger::dap {

class session;

nlohmann::json continueRequest(session& s, const nlohmann::json& args);
nlohmann::json next(session& s, const nlohmann::json& args);
nlohmann::json stepIn(session& s, const nlohmann::json& args);
nlohmann::json stepOut(session& s, const nlohmann::json& args);
nlohmann::json pause(session& s, const nlohmann::json& args);
nlohmann::json stepBack(session& s, const nlohmann::json& args);
nlohmann::json reverseContinue(session& s, const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
