// The requests that set breakpoints, each list replacing the one before.
#include "dap/breakpoints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "dap/fields.hpp"
#include "dap/inspection.hpp"
#include "dap/loop.hpp"
#include "dap/variables.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

namespace {

// A breakpoint request's common fields.
breakpointSpec specOf(const json& b, std::uint16_t address) {
  return {address, stringField(b, "condition").value_or(""),
          stringField(b, "hitCondition").value_or("")};
}

json breakpointsBody(const std::vector<breakpointResult>& results) {
  json list = json::array();
  for (const breakpointResult& r : results) {
    json b = {{"id", r.id}, {"verified", r.verified}};
    if (r.address) b["instructionReference"] = hex16(*r.address);
    if (r.line) b["line"] = *r.line;
    if (!r.message.empty()) b["message"] = r.message;
    list.push_back(std::move(b));
  }
  return {{"breakpoints", std::move(list)}};
}

}  // namespace

json setBreakpoints(session& s, const json& args) {
  engine& e = s.current();
  const json* source = field(args, "source");
  if (source == nullptr || !source->is_object()) throw requestError("source: missing");
  auto path = stringField(*source, "path");
  if (const auto ref = intField(*source, "sourceReference"); !path && ref && *ref > 0) {
    const std::uint32_t file = referencedFile(e, *ref);
    path = e.debugInfo()->files()[file].name;
  }
  if (!path) path = stringField(*source, "name");
  if (!path) throw requestError("source: neither a path, a reference nor a name");
  std::vector<lineBreakpointSpec> specs;
  for (const json& b : listField(args, "breakpoints")) {
    const auto line = intField(b, "line");
    if (!line || *line < 1) throw requestError("breakpoints: line: missing or below 1");
    specs.push_back({static_cast<std::uint32_t>(*line), stringField(b, "condition").value_or(""),
                     stringField(b, "hitCondition").value_or("")});
  }
  json body = breakpointsBody(e.setLineBreakpoints(*path, specs));
  for (json& b : body["breakpoints"]) b["source"] = *source;
  return body;
}

json setFunctionBreakpoints(session& s, const json& args) {
  engine& e = s.current();
  const json& list = listField(args, "breakpoints");
  std::vector<breakpointSpec> specs;
  std::vector<std::optional<std::string>> unknown;
  for (const json& b : list) {
    const std::string name = requiredString(b, "name");
    auto a = e.addressOf(name);
    if (!a && !name.empty() &&
        (name[0] == '$' || std::isdigit(static_cast<unsigned char>(name[0])) != 0)) {
      a = s.addressOfText(name, "name");
    }
    unknown.push_back(a ? std::nullopt : std::optional(name));
    if (a) specs.push_back(specOf(b, *a));
  }
  const auto set = e.setBreakpoints(breakpointGroup::function, specs);
  std::vector<breakpointResult> results;
  std::size_t next = 0;
  for (const auto& u : unknown) {
    if (u) {
      results.push_back(
          {0, false, std::nullopt, fmt::format("no function or label {}", *u), std::nullopt});
    } else {
      results.push_back(set[next++]);
    }
  }
  return breakpointsBody(results);
}

json setInstructionBreakpoints(session& s, const json& args) {
  engine& e = s.current();
  std::vector<breakpointSpec> specs;
  for (const json& b : listField(args, "breakpoints")) {
    const std::uint16_t base =
        s.addressOfText(requiredString(b, "instructionReference"), "instructionReference");
    const std::int64_t offset = intField(b, "offset").value_or(0);
    specs.push_back(specOf(b, static_cast<std::uint16_t>(base + offset)));
  }
  return breakpointsBody(e.setBreakpoints(breakpointGroup::instruction, specs));
}

json setExceptionBreakpoints(session& s, const json& args) {
  engine& e = s.current();
  exceptionFilters f{false, false, false, false};
  json result = json::array();
  const json* list = field(args, "filters");
  if (list == nullptr || !list->is_array()) throw requestError("filters: not a list");
  for (const json& name : *list) {
    if (name == "halt") {
      f.halt = true;
    } else if (name == "noInstruction") {
      f.noInstruction = true;
    } else if (name == "brk") {
      f.brk = true;
    } else if (name == "trap") {
      f.trap = true;
    } else {
      throw requestError(fmt::format("filters: no filter {} (halt, noInstruction, brk, trap)",
                                     name.is_string() ? name.get<std::string>() : name.dump()));
    }
    result.push_back({{"verified", true}});
  }
  e.setExceptionFilters(f);
  return {{"breakpoints", std::move(result)}};
}

json dataBreakpointInfo(session& s, const json& args) {
  engine& e = s.current();
  const std::string name = requiredString(args, "name");
  const auto ref = intField(args, "variablesReference").value_or(0);
  if (ref == refRegisters || ref == refFlags) {
    return {{"dataId", nullptr}, {"description", "a register cannot be watched"}};
  }
  std::uint16_t address = 0;
  std::uint32_t length = 1;
  std::optional<std::vector<cVariable>> vars;  // none where the name is an address
  if (ref == refGlobals) {
    vars = e.cGlobals();
  } else if (const auto frame = localsFrame(ref)) {
    vars = e.cLocals(*frame).value_or(std::vector<cVariable>{});
  }
  if (vars) {
    const auto v = std::find_if(vars->begin(), vars->end(),
                                [&](const cVariable& c) { return c.name == name; });
    if (v == vars->end()) throw requestError(fmt::format("name: no variable {}", name));
    address = v->address;
    length = std::max<std::uint32_t>(1, v->type->size);
  } else if (const auto object = s.objectOfText(name)) {
    address = object->address;  // a C object, over its whole size
    length = std::max<std::uint32_t>(1, object->type->size);
  } else {
    address = s.addressOfText(name, "name");
  }
  const std::string label = e.nameNear(address);
  return {{"dataId", fmt::format("0x{:04X}:{}", address, length)},
          {"description", label.empty() ? fmt::format("${:04X}", address)
                                        : fmt::format("{} (${:04X})", label, address)},
          {"accessTypes", json::array({"read", "write", "readWrite"})},
          {"canPersist", false}};
}

json setDataBreakpoints(session& s, const json& args) {
  engine& e = s.current();
  std::vector<watchSpec> specs;
  for (const json& b : listField(args, "breakpoints")) {
    const std::string id = requiredString(b, "dataId");
    const std::size_t colon = id.rfind(':');
    std::uint32_t length = 1;
    if (colon != std::string::npos) {
      const std::string count = id.substr(colon + 1);
      const auto [rest, ec] = std::from_chars(count.data(), count.data() + count.size(), length);
      if (count.empty() || ec != std::errc() || rest != count.data() + count.size()) {
        throw requestError(fmt::format("dataId: not ADDR:LENGTH: {}", id));
      }
    }
    const std::uint16_t first = s.addressOfText(id.substr(0, colon), "dataId");
    const std::string type = stringField(b, "accessType").value_or("write");
    if (type != "read" && type != "write" && type != "readWrite") {
      throw requestError(fmt::format("accessType: not read, write or readWrite: {}", type));
    }
    specs.push_back({first, length, type != "write", type != "read",
                     stringField(b, "condition").value_or(""),
                     stringField(b, "hitCondition").value_or("")});
  }
  return breakpointsBody(e.setWatchpoints(specs));
}

}  // namespace quarvel::debugger::dap
