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

namespace {

// The instructions decoded from `from` up to `to`, or none when they step over it.
std::vector<std::uint16_t> instructionsBetween(const quarvel::machine::computer& m,
                                               std::uint16_t from, std::uint16_t to) {
  std::vector<std::uint16_t> seen;
  std::uint16_t a = from;
  while (a != to && static_cast<std::uint16_t>(to - a) <= static_cast<std::uint16_t>(to - from)) {
    seen.push_back(a);
    a = static_cast<std::uint16_t>(a + lengthAt(m, a));
  }
  if (a != to) seen.clear();
  return seen;
}

// An address and its request's offset, the offset held far past memory at both
// ends, so that no sum with it or with a count overflows.
constexpr std::int64_t farPastMemory = std::int64_t{1} << 40;
std::int64_t offsetFrom(std::uint16_t base, const json& args) {
  return base + std::clamp<std::int64_t>(intField(args, "offset").value_or(0), -farPastMemory,
                                         farPastMemory);
}

// How many instructions back a disassembly may start: far more than a client
// shows above the current one.
constexpr std::int64_t maxBack = 4096;

// A label that starts code, not one with "+N" from a label below.
bool isOwnLabel(const std::string& name) {
  return !name.empty() && name.find('+') == std::string::npos;
}

// The instruction `want` instructions back from `address`: decoded forwards from a
// label before it (the code's own starts), else from the earliest byte whose
// instructions lead to it.
std::uint16_t instructionsBack(const engine& e, std::uint16_t address, std::size_t want) {
  const quarvel::machine::computer& m = e.machine();
  std::vector<std::uint16_t> before;
  for (unsigned back = 1; back <= 256 && before.size() < want; ++back) {
    const auto from = static_cast<std::uint16_t>(address - back);
    if (!isOwnLabel(e.nameNear(from))) continue;
    before = instructionsBetween(m, from, address);
  }
  for (std::size_t back = 3 * want; back >= want && before.size() < want; --back) {
    before = instructionsBetween(m, static_cast<std::uint16_t>(address - back), address);
  }
  return before.size() >= want ? before[before.size() - want]
                               : static_cast<std::uint16_t>(address - want);
}

// The disassemble response's item for the instruction at `address`.
json instructionItem(const engine& e, std::uint16_t address, bool symbols) {
  const quarvel::machine::computer& m = e.machine();
  const std::uint16_t n = lengthAt(m, address);
  std::array<std::uint8_t, 3> line{};
  std::string bytes;
  for (std::uint16_t b = 0; b < n; ++b) {
    line[b] = m.memory[static_cast<std::uint16_t>(address + b)];
    bytes += fmt::format("{}{:02X}", b == 0 ? "" : " ", line[b]);
  }
  const auto labelOf = [&](std::uint16_t a) {
    const std::string name = e.nameNear(a);
    return name.find('+') == std::string::npos ? name : std::string();
  };
  std::string text = symbols ? quarvel::disassemble({line.data(), n}, address, m.cpuModel, labelOf)
                             : quarvel::disassemble({line.data(), n}, address, m.cpuModel);
  json item = {
      {"address", hex16(address)}, {"instructionBytes", bytes}, {"instruction", std::move(text)}};
  const std::string own = e.nameNear(address);
  if (isOwnLabel(own)) item["symbol"] = own;
  if (const tools::debugInfo* info = e.debugInfo()) {
    if (const auto source = info->lineAt(address)) {
      item["location"] = sourceOf(e, e.describe(address));
      item["line"] = source->line;
    }
  }
  return item;
}

}  // namespace

json readMemory(session& s, const json& args) {
  engine& e = s.stoppedEngine();
  const std::uint16_t base =
      s.addressOfText(requiredString(args, "memoryReference"), "memoryReference");
  const std::int64_t start = offsetFrom(base, args);
  const std::int64_t count = intField(args, "count").value_or(0);
  if (count < 0) throw requestError("count: negative");
  const std::int64_t from = std::clamp<std::int64_t>(start, 0, 0x10000);
  const std::int64_t to =
      std::clamp<std::int64_t>(start + std::min(count, farPastMemory), 0, 0x10000);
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
  const std::int64_t start = offsetFrom(base, args);
  const auto bytes = base64Decode(requiredString(args, "data"));
  if (!bytes) throw requestError("data: not base64");
  if (start < 0 || start + static_cast<std::int64_t>(bytes->size()) > 0x10000) {
    throw requestError(
        fmt::format("{} bytes from {} run past the end of memory", bytes->size(), start));
  }
  e.edit([&] { std::copy(bytes->begin(), bytes->end(), e.machine().memory.begin() + start); });
  if (!bytes->empty()) s.memoryChanged(static_cast<std::uint16_t>(start), bytes->size());
  return {{"bytesWritten", bytes->size()}};
}

json disassembleRequest(session& s, const json& args) {
  const engine& e = s.stoppedEngine();
  const std::uint16_t base =
      s.addressOfText(requiredString(args, "memoryReference"), "memoryReference");
  auto address = static_cast<std::uint16_t>(offsetFrom(base, args));
  const std::int64_t skip = intField(args, "instructionOffset").value_or(0);
  const auto count = intField(args, "instructionCount");
  if (!count || *count < 0 || *count > 0x10000)
    throw requestError("instructionCount: missing or not 0 to 65536");
  // Forwards further than memory is long goes round it; backwards, each start up to
  // three times as far is tried, which far back takes seconds.
  if (skip < -maxBack || skip > 0x10000)
    throw requestError(fmt::format("instructionOffset: not -{} to 65536", maxBack));
  const bool symbols = boolField(args, "resolveSymbols").value_or(true);
  if (skip < 0) {
    address = instructionsBack(e, address, static_cast<std::size_t>(-skip));
  } else {
    for (std::int64_t i = 0; i < skip; ++i)
      address = static_cast<std::uint16_t>(address + lengthAt(e.machine(), address));
  }
  json list = json::array();
  for (std::int64_t i = 0; i < *count; ++i) {
    list.push_back(instructionItem(e, address, symbols));
    address = static_cast<std::uint16_t>(address + lengthAt(e.machine(), address));
  }
  return {{"instructions", std::move(list)}};
}

}  // namespace quarvel::debugger::dap
