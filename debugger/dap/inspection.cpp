// The requests that look at the stopped program: its frames, expressions, sources.
#include "dap/inspection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "dap/fields.hpp"
#include "dap/loop.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

json sourceOf(const engine& e, const frameInfo& where) {
  json source = {{"name", std::filesystem::path(where.sourceName).filename().string()}};
  if (!where.sourcePath.empty()) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(where.sourcePath, ec);
    source["path"] = ec ? where.sourcePath : full.string();
    return source;
  }
  const tools::debugInfo* info = e.debugInfo();
  if (where.file && info != nullptr) {
    source["sourceReference"] = *where.file + 1;
    if (info->files()[*where.file].library) source["presentationHint"] = "deemphasize";
  } else {
    source["presentationHint"] = "deemphasize";
  }
  return source;
}

std::uint32_t referencedFile(const engine& e, std::int64_t ref) {
  const tools::debugInfo* info = e.debugInfo();
  if (info == nullptr || ref < 1 || static_cast<std::uint64_t>(ref) > info->files().size()) {
    throw requestError(fmt::format("sourceReference: no source {}", ref));
  }
  return static_cast<std::uint32_t>(ref - 1);
}

json threads(session& /*s*/, const json& /*args*/) {
  return {{"threads", json::array({{{"id", 1}, {"name", "6502"}}})}};
}

json stackTrace(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  std::vector<std::uint16_t> pcs;
  for (const stackFrame& f : e.frames()) pcs.push_back(f.pc);
  const std::int64_t first = std::max<std::int64_t>(0, intField(args, "startFrame").value_or(0));
  std::int64_t levels = intField(args, "levels").value_or(0);
  if (levels <= 0) levels = static_cast<std::int64_t>(pcs.size());
  json list = json::array();
  for (auto i = static_cast<std::size_t>(first);
       i < pcs.size() && static_cast<std::int64_t>(list.size()) < levels; ++i) {
    const frameInfo where = e.describe(pcs[i]);
    json frame = {{"id", i},
                  {"name", where.name.empty() ? fmt::format("${:04X}", pcs[i])
                                              : fmt::format("{} (${:04X})", where.name, pcs[i])},
                  {"line", where.line},
                  {"column", where.line != 0 ? 1 : 0},
                  {"instructionPointerReference", hex16(pcs[i])}};
    if (where.line != 0) frame["source"] = sourceOf(e, where);
    list.push_back(std::move(frame));
  }
  return {{"stackFrames", std::move(list)}, {"totalFrames", pcs.size()}};
}

json evaluateRequest(session& s, const json& args) {
  const engine& e = s.stoppedEngine();
  const std::string text = requiredString(args, "expression");
  const auto v = evaluate(text, s.scope());
  if (const auto* error = std::get_if<std::string>(&v)) throw requestError(*error);
  const value& n = std::get<value>(v);
  json body = {{"variablesReference", 0}};
  if (n.isAddress && n.number >= 0 && n.number <= 0xFFFF) {
    const auto a = static_cast<std::uint16_t>(n.number);
    const quarvel::machine::computer& m = e.machine();
    body["result"] = fmt::format("${:04X}: ${:02X} ({})", a, m.memory[a], m.memory[a]);
    body["memoryReference"] = hex16(a);
  } else {
    body["result"] = byteText(n.number);
  }
  return body;
}

// The program's own sources that have code: not cc65's runtime and libraries.
json loadedSources(session& s, const json& /*args*/) {
  const engine& e = s.current();
  json list = json::array();
  if (const tools::debugInfo* info = e.debugInfo()) {
    for (std::uint32_t f = 0; f < info->files().size(); ++f) {
      const tools::sourceFile& file = info->files()[f];
      if (file.library || info->linesWithCode(f).empty()) continue;
      list.push_back(sourceOf(e, {{}, file.name, file.path, 0, f}));
    }
  }
  return {{"sources", std::move(list)}};
}

json sourceRequest(session& s, const json& args) {
  const engine& e = s.current();
  auto ref = intField(args, "sourceReference");
  if (const json* source = field(args, "source"); source != nullptr && source->is_object()) {
    if (const auto inner = intField(*source, "sourceReference")) ref = inner;
  }
  if (!ref) throw requestError("sourceReference: missing");
  const auto text = e.sourceText(referencedFile(e, *ref));
  if (!text) throw requestError(fmt::format("sourceReference: no source {}", *ref));
  return {{"content", *text}, {"mimeType", "text/plain"}};
}

}  // namespace quarvel::debugger::dap
