// The requests that look at the stopped program: its frames, expressions, sources.
#include "dap/inspection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "dap/fields.hpp"
#include "dap/loop.hpp"
#include "dap/variables.hpp"
#include "quarvel/disassemble.hpp"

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

namespace {

// Sources of disassembly for code without source lines: by reference from here
// on, the address their listing starts at.
constexpr std::int64_t refDisassembly = 0x100000;
constexpr unsigned disassemblyLines = 128;

// Where the disassembly that shows `pc` starts: the label at or below it whose
// instructions lead to it, else pc itself; and pc's line in it, from 1.
std::pair<std::uint16_t, std::uint32_t> disassemblyOf(const engine& e, std::uint16_t pc) {
  const quarvel::machine::computer& m = e.machine();
  for (unsigned back = 0; back < 256 && back <= pc; ++back) {
    const auto start = static_cast<std::uint16_t>(pc - back);
    if (e.symbolAt(start).empty()) continue;
    std::uint32_t line = 1;
    std::uint16_t a = start;
    while (a < pc && line < disassemblyLines) {
      a = static_cast<std::uint16_t>(a + lengthAt(m, a));
      ++line;
    }
    if (a == pc) return {start, line};
    break;
  }
  return {pc, 1};
}

std::string disassemblyText(const engine& e, std::uint16_t start) {
  const quarvel::machine::computer& m = e.machine();
  const auto name = [&e](std::uint16_t a) { return e.symbolAt(a); };
  std::string text;
  std::uint32_t a = start;
  for (unsigned i = 0; i < disassemblyLines && a <= 0xFFFF; ++i) {
    const auto at = static_cast<std::uint16_t>(a);
    const auto n = static_cast<std::size_t>(std::min<std::uint32_t>(lengthAt(m, at), 0x10000 - a));
    std::array<std::uint8_t, 3> bytes{};
    for (std::size_t b = 0; b < n; ++b) bytes[b] = m.memory[a + b];
    const std::string label = e.symbolAt(at);
    text += fmt::format("${:04X} {}{}\n", a,
                        quarvel::disassemble({bytes.data(), n}, at, m.cpuModel, name),
                        label.empty() ? "" : fmt::format("  ; {}", label));
    a += static_cast<std::uint32_t>(n);
  }
  return text;
}

}  // namespace

json threads(session& /*s*/, const json& /*args*/) {
  return {{"threads", json::array({{{"id", 1}, {"name", "6502"}}})}};
}

// A C value's result: as variables shows it; on hover, its hex beside it.
json cResult(session& s, const value& n, const json& args) {
  const bool hex = hexFormat(args);
  json body;
  if (n.object) {
    body = cValueItem(s, *n.object, n.type, hex);
  } else {
    body = {{"type", n.type->name},
            {"variablesReference", 0},
            {"value",
             hex ? machine::cHexText(*n.type, n.number) : machine::cScalarText(*n.type, n.number)}};
  }
  body["result"] = body["value"];
  body.erase("value");
  if (n.type->kind == machine::cTypeKind::integer && !hex &&
      stringField(args, "context").value_or("") == "hover") {
    body["result"] = fmt::format("{} ({})", body["result"].get<std::string>(),
                                 machine::cHexText(*n.type, n.number));
  }
  return body;
}

void checkThread(const json& args) {
  const auto thread = intField(args, "threadId");
  if (!thread) throw requestError("threadId: missing");
  if (*thread != 1) throw requestError(fmt::format("threadId: no thread {}", *thread));
}

std::size_t frameOf(engine& e, const json& args) {
  const auto frame = intField(args, "frameId").value_or(0);
  if (frame < 0 || static_cast<std::uint64_t>(frame) >= e.frames().size()) {
    throw requestError(fmt::format("frameId: no frame {}", frame));
  }
  return static_cast<std::size_t>(frame);
}

json stackTrace(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  checkThread(args);
  std::vector<std::uint16_t> pcs;
  for (const stackFrame& f : e.frames()) pcs.push_back(f.pc);
  const std::int64_t first = std::max<std::int64_t>(0, intField(args, "startFrame").value_or(0));
  std::int64_t levels = intField(args, "levels").value_or(0);
  if (levels <= 0) levels = static_cast<std::int64_t>(pcs.size());
  json list = json::array();
  for (auto i = static_cast<std::size_t>(first);
       i < pcs.size() && static_cast<std::int64_t>(list.size()) < levels; ++i) {
    const frameInfo where = e.describe(pcs[i]);
    // A C function by its C name; code of the assembler by its label and address.
    const tools::debugInfo* info = e.debugInfo();
    const tools::function* fn = info != nullptr ? info->functionAt(pcs[i]) : nullptr;
    const bool c = fn != nullptr && fn->declared && fn->declared->kind == tools::lineKind::c;
    json frame = {{"id", i},
                  {"name", c                    ? where.name
                           : where.name.empty() ? fmt::format("${:04X}", pcs[i])
                                                : fmt::format("{} (${:04X})", where.name, pcs[i])},
                  {"line", where.line},
                  {"column", 1},
                  {"instructionPointerReference", hex16(pcs[i])}};
    if (where.line != 0) {
      frame["source"] = sourceOf(e, where);
    } else {
      // Code without a source line: its disassembly.
      const auto [start, line] = disassemblyOf(e, pcs[i]);
      frame["source"] = {{"name", fmt::format("${:04X}.s", start)},
                         {"sourceReference", refDisassembly + start},
                         {"presentationHint", "deemphasize"}};
      frame["line"] = line;
    }
    list.push_back(std::move(frame));
  }
  return {{"stackFrames", std::move(list)}, {"totalFrames", pcs.size()}};
}

json evaluateRequest(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const std::string text = requiredString(args, "expression");
  const std::size_t frame = field(args, "frameId") != nullptr ? frameOf(e, args) : 0;
  const auto v = evaluate(text, s.scope(frame));
  if (const auto* error = std::get_if<std::string>(&v)) throw requestError(*error);
  const value& n = std::get<value>(v);
  if (n.type) return cResult(s, n, args);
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
  if (*ref >= refDisassembly && *ref <= refDisassembly + 0xFFFF) {
    return {{"content", disassemblyText(e, static_cast<std::uint16_t>(*ref - refDisassembly))},
            {"mimeType", "text/x-asm"}};
  }
  const auto text = e.sourceText(referencedFile(e, *ref));
  if (!text) throw requestError(fmt::format("sourceReference: no source {}", *ref));
  return {{"content", *text}, {"mimeType", "text/plain"}};
}

}  // namespace quarvel::debugger::dap
