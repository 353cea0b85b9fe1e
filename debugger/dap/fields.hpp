// A request's arguments read field by field, each complaint naming its field;
// and addresses and values as the adapter writes them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine.hpp"

namespace quarvel::debugger::dap {

// A request that cannot be served, with the message for its error response.
struct requestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A field, none where it is missing or null (or the arguments not an object).
const nlohmann::json* field(const nlohmann::json& args, const char* name);
std::optional<std::string> stringField(const nlohmann::json& args, const char* name);
std::optional<bool> boolField(const nlohmann::json& args, const char* name);
std::optional<std::int64_t> intField(const nlohmann::json& args, const char* name);
std::string requiredString(const nlohmann::json& args, const char* name);
// A list of objects; an empty list where the field is missing.
const nlohmann::json& listField(const nlohmann::json& args, const char* name);
// An address field: a number, or a string with a $ or 0x number or a label;
// `shown` names it in complaints.
std::optional<place> placeField(const nlohmann::json& args, const char* name,
                                const std::string& shown);

// The bytes of the instruction at `a`; 1 for an opcode with no instruction.
std::uint16_t lengthAt(const quarvel::machine::computer& m, std::uint16_t a);

// An address as a memory or instruction reference.
std::string hex16(std::uint16_t a);
// A value in hexadecimal and decimal: "$2A (42)".
std::string byteText(std::int64_t v);

}  // namespace quarvel::debugger::dap
