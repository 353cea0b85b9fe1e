// The requests that look at the stopped program: threads, stackTrace, evaluate,
// loadedSources, source; and sources as the responses name them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "engine.hpp"

namespace quarvel::debugger::dap {

class session;

nlohmann::json threads(session& s, const nlohmann::json& args);
nlohmann::json stackTrace(session& s, const nlohmann::json& args);
nlohmann::json evaluateRequest(session& s, const nlohmann::json& args);
nlohmann::json loadedSources(session& s, const nlohmann::json& args);
nlohmann::json sourceRequest(session& s, const nlohmann::json& args);

// A source as the debug information names it: its path on disk, or, where it is
// not found, a reference that the source request answers (the file's index + 1).
nlohmann::json sourceOf(const engine& e, const frameInfo& where);
// The debug information's file of a source reference; an error for none.
std::uint32_t referencedFile(const engine& e, std::int64_t ref);

}  // namespace quarvel::debugger::dap
