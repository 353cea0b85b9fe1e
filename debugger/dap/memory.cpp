// The requests on memory: its bytes read and written, its instructions disassembled.
#include "dap/memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dap/fields.hpp"
#include "dap/inspection.hpp"
#include "dap/loop.hpp"
#include "quarvel/disassemble.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

json readMemory(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const std::uint16_t base =
      s.addressOfText(requiredString(args, "memoryReference"), "memoryReference");
  const std::int64_t start = base + intField(args, "offset").value_or(0);
  const std::int64_t count = intField(args, "count").value_or(0);
  if (count < 0) throw requestError("count: negative");
  const std::int64_t from = std::clamp<std::int64_t>(start, 0, 0x10000);
  const std::int64_t to = std::clamp<std::int64_t>(start + count, 0, 0x10000);
  const auto& memory = e.machine().memory;
  json body = {{"address", fmt::format("0x{:04X}", from)}};
  if (to > from) {
    body["data"] = base64Encode({memory.data() + from, static_cast<std::size_t>(to - from)});
  } else {
    body["data"] = "";
  }
  if (count > to - from) body["unreadableBytes"] = count - (to - from);
  return body;
}

json writeMemory(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const std::uint16_t base =
      s.addressOfText(requiredString(args, "memoryReference"), "memoryReference");
  const std::int64_t start = base + intField(args, "offset").value_or(0);
  const auto bytes = base64Decode(requiredString(args, "data"));
  if (!bytes) throw requestError("data: not base64");
  if (start < 0 || start + static_cast<std::int64_t>(bytes->size()) > 0x10000) {
    throw requestError(
        fmt::format("{} bytes from {} run past the end of memory", bytes->size(), start));
  }
  std::copy(bytes->begin(), bytes->end(), e.machine().memory.begin() + start);
  e.edited();
  if (!bytes->empty()) s.memoryChanged(static_cast<std::uint16_t>(start), bytes->size());
  return {{"bytesWritten", bytes->size()}};
}

json disassembleRequest(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const runner::machine& m = e.machine();
  const std::uint16_t base =
      s.addressOfText(requiredString(args, "memoryReference"), "memoryReference");
  auto address = static_cast<std::uint16_t>(base + intField(args, "offset").value_or(0));
  const std::int64_t skip = intField(args, "instructionOffset").value_or(0);
  const auto count = intField(args, "instructionCount");
  if (!count || *count < 0 || *count > 0x10000)
    throw requestError("instructionCount: missing or not 0 to 65536");
  const bool symbols = boolField(args, "resolveSymbols").value_or(true);
  const auto length = [&](std::uint16_t a) {
    return static_cast<std::uint16_t>(
        std::max(1, static_cast<int>(opcodeAt(m.part, m.memory[a]).bytes)));
  };
  if (skip < 0) {
    // Back from an address: decoded forwards from a label before it (the code's
    // own starts), else from the earliest byte whose instructions lead to it.
    const auto want = static_cast<std::size_t>(-skip);
    const auto leadsTo = [&](std::uint16_t from) {
      std::vector<std::uint16_t> seen;
      std::uint16_t a = from;
      while (a != address && static_cast<std::uint16_t>(address - a) <=
                                 static_cast<std::uint16_t>(address - from)) {
        seen.push_back(a);
        a = static_cast<std::uint16_t>(a + length(a));
      }
      if (a != address) seen.clear();
      return seen;
    };
    std::vector<std::uint16_t> before;
    for (unsigned back = 1; back <= 256 && before.size() < want; ++back) {
      const auto from = static_cast<std::uint16_t>(address - back);
      const std::string name = e.nameNear(from);
      if (name.empty() || name.find('+') != std::string::npos) continue;
      before = leadsTo(from);
    }
    for (std::size_t back = 3 * want; back >= want && before.size() < want; --back) {
      before = leadsTo(static_cast<std::uint16_t>(address - back));
    }
    address = before.size() >= want ? before[before.size() - want]
                                    : static_cast<std::uint16_t>(address - want);
  } else {
    for (std::int64_t i = 0; i < skip; ++i)
      address = static_cast<std::uint16_t>(address + length(address));
  }
  json list = json::array();
  for (std::int64_t i = 0; i < *count; ++i) {
    const std::uint16_t n = length(address);
    std::array<std::uint8_t, 3> line{};
    std::string bytes;
    for (std::uint16_t b = 0; b < n; ++b) {
      line[b] = m.memory[static_cast<std::uint16_t>(address + b)];
      bytes += fmt::format("{}{:02X}", b == 0 ? "" : " ", line[b]);
    }
    std::string text = symbols ? quarvel::disassemble({line.data(), n}, address, m.part,
                                                      [&](std::uint16_t a) {
                                                        const std::string name = e.nameNear(a);
                                                        return name.find('+') == std::string::npos
                                                                   ? name
                                                                   : std::string();
                                                      })
                               : quarvel::disassemble({line.data(), n}, address, m.part);
    json item = {
        {"address", hex16(address)}, {"instructionBytes", bytes}, {"instruction", std::move(text)}};
    const std::string own = e.nameNear(address);
    if (!own.empty() && own.find('+') == std::string::npos) item["symbol"] = own;
    if (const tools::debugInfo* info = e.debugInfo()) {
      if (const auto source = info->lineAt(address)) {
        item["location"] = sourceOf(e, e.describe(address));
        item["line"] = source->line;
      }
    }
    list.push_back(std::move(item));
    address = static_cast<std::uint16_t>(address + n);
  }
  return {{"instructions", std::move(list)}};
}

}  // namespace quarvel::debugger::dap
