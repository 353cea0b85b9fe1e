// The lcov tracefile: written from counts, read back to merge.
#include "quarvel/tools/coverage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "output_file.hpp"

namespace quarvel::tools {

namespace {

// A conditional branch: the relative branches but the 65C02's BRA, and BBR/BBS.
bool conditionalBranch(const opcode& op) {
  return (op.addressMode == modeRelative && op.branchFlag != 0) ||
         op.addressMode == modeZeroPageRelative;
}

// The times `f` was entered: the runs of its first instruction but those where its
// own code came back to it by a branch or a JMP (a loop whose head is the entry,
// as cc65 makes of a do-while that starts a function). A JSR from inside is an entry.
std::uint64_t entriesOf(const function& f, const executionCounts& counts,
                        std::span<const std::uint8_t> code, model m) {
  std::uint64_t back = 0;
  for (std::uint32_t pc = f.start; pc < std::uint32_t{f.start} + f.size; ++pc) {
    if (counts.executed[pc] == 0 || pc >= code.size()) continue;  // no instruction starts here
    const opcode& op = opcodeAt(m, code[pc]);
    if (op.bytes <= 0 || pc + static_cast<std::uint32_t>(op.bytes) > code.size()) continue;
    std::uint32_t target = 0;
    std::uint64_t times = counts.executed[pc];  // BRA and JMP go every time
    if (op.addressMode == modeRelative || op.addressMode == modeZeroPageRelative) {
      const std::uint32_t next = pc + static_cast<std::uint32_t>(op.bytes);
      target = next + static_cast<std::uint32_t>(static_cast<std::int8_t>(code[next - 1]));
      if (conditionalBranch(op)) times = std::min(counts.taken[pc], counts.executed[pc]);
    } else if (code[pc] == 0x4C) {  // JMP absolute
      target = code[pc + 1] | std::uint32_t{code[pc + 2]} << 8;
    } else {
      continue;
    }
    if ((target & 0xFFFF) == f.start) back += times;
  }
  const std::uint64_t first = counts.executed[f.start];
  return first - std::min(back, first);
}

lcovFile fileCoverage(const debugInfo& info, std::uint32_t file, const executionCounts& counts,
                      std::span<const std::uint8_t> code, model m) {
  lcovFile out;
  for (const auto& [line, first] : info.linesWithCode(file)) {
    out.lines[line] = counts.executed[first];
    std::uint32_t block = 0;
    for (const auto& [from, to] : info.codeOf(file, line)) {
      for (std::uint32_t pc = from; pc <= to;) {
        const opcode& op = opcodeAt(m, pc < code.size() ? code[pc] : 0);
        if (conditionalBranch(op)) {
          const std::uint64_t reached = counts.executed[pc];
          std::optional<std::uint64_t> taken, notTaken;
          if (reached > 0) {
            taken = std::min(counts.taken[pc], reached);
            notTaken = reached - *taken;
          }
          out.branches[{line, block, 0}] = taken;
          out.branches[{line, block, 1}] = notTaken;
          ++block;
        }
        pc += op.bytes > 0 ? static_cast<std::uint32_t>(op.bytes) : 1;
      }
    }
  }
  for (const function& f : info.functions()) {
    if (!f.declared || f.declared->file != file) continue;
    std::string name = f.name;
    // Two functions of one name in a file (static ones of two modules): by symbol.
    if (out.functionLines.contains(name)) name = f.symbol;
    out.functionLines[name] = f.declared->line;
    out.functionCounts[name] = entriesOf(f, counts, code, m);
  }
  return out;
}

[[noreturn]] void refuse(const std::string& path, std::size_t lineNo, const std::string& why) {
  throw coverageError(fmt::format("{}:{}: {}", path, lineNo, why));
}

std::uint64_t numberIn(std::string_view s, const std::string& path, std::size_t lineNo) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) {
    refuse(path, lineNo, fmt::format("\"{}\" is not a count", s));
  }
  return v;
}

std::uint32_t lineNumberIn(std::string_view s, const std::string& path, std::size_t lineNo) {
  const std::uint64_t v = numberIn(s, path, lineNo);
  if (v > 0xFFFFFFFFu) refuse(path, lineNo, fmt::format("line {} is out of range", s));
  return static_cast<std::uint32_t>(v);
}

std::vector<std::string_view> split(std::string_view s, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos) break;
    out.push_back(s.substr(0, comma));
    s.remove_prefix(comma + 1);
  }
  out.push_back(s);
  return out;
}

}  // namespace

lcovTrace readLcov(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw coverageError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  lcovTrace trace;
  std::string testName;
  lcovFile* current = nullptr;
  std::string line;
  for (std::size_t lineNo = 1; std::getline(in, line); ++lineNo) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = line;
    if (l.empty()) continue;
    const std::size_t colon = l.find(':');
    const std::string_view key = l.substr(0, colon);
    const std::string_view value = colon == l.npos ? std::string_view{} : l.substr(colon + 1);
    if (key == "end_of_record") {
      if (!current) refuse(path, lineNo, "end_of_record outside a record");
      current = nullptr;
      continue;
    }
    if (colon == l.npos) refuse(path, lineNo, fmt::format("\"{}\" is not an lcov line", l));
    if (key == "TN") {
      testName = value;
      continue;
    }
    if (key == "SF") {
      if (current) refuse(path, lineNo, "SF inside a record: end_of_record is missing");
      current = &trace[{testName, std::string(value)}];
      continue;
    }
    if (key != "DA" && key != "FN" && key != "FNDA" && key != "BRDA") continue;  // totals, others
    if (!current) refuse(path, lineNo, fmt::format("{} outside a record", key));
    if (key == "DA") {
      const auto f = split(value, 3);  // line,count[,checksum]
      if (f.size() < 2) refuse(path, lineNo, "DA needs a line and a count");
      current->lines[lineNumberIn(f[0], path, lineNo)] += numberIn(f[1], path, lineNo);
    } else if (key == "FN") {
      // FN:line,name; lcov 2 writes FN:line,end,name.
      auto f = split(value, 2);
      if (f.size() < 2) refuse(path, lineNo, "FN needs a line and a name");
      const std::uint32_t at = lineNumberIn(f[0], path, lineNo);
      auto rest = split(f[1], 2);
      std::string_view name = f[1];
      if (rest.size() == 2 && !rest[0].empty() &&
          std::all_of(rest[0].begin(), rest[0].end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        name = rest[1];
      }
      current->functionLines.emplace(std::string(name), at);
    } else if (key == "FNDA") {
      const auto f = split(value, 2);
      if (f.size() < 2) refuse(path, lineNo, "FNDA needs a count and a name");
      current->functionCounts[std::string(f[1])] += numberIn(f[0], path, lineNo);
    } else {
      const auto f = split(value, 4);
      if (f.size() < 4) refuse(path, lineNo, "BRDA needs a line, a block, a branch and a count");
      auto& b =
          current->branches[{lineNumberIn(f[0], path, lineNo), lineNumberIn(f[1], path, lineNo),
                             lineNumberIn(f[2], path, lineNo)}];
      if (f[3] != "-") b = b.value_or(0) + numberIn(f[3], path, lineNo);
    }
  }
  if (in.bad()) throw coverageError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  if (current) refuse(path, 0, "the last record has no end_of_record: truncated");
  return trace;
}

// The branches apart from the other records: clang-tidy 16's optional-access
// analysis crashes on a function that walks them together.
namespace {

void mergeBranches(lcovFile& to, const lcovFile& more) {
  for (const auto& [where, count] : more.branches) {
    auto& b = to.branches[where];
    if (count) b = b.value_or(0) + *count;  // '-' and '-' stay '-'
  }
}

// A file's BRDA records and their totals.
std::string branchRecords(const lcovFile& file) {
  std::string out;
  std::size_t hit = 0;
  for (const auto& [where, count] : file.branches) {
    const auto& [line, block, branch] = where;
    hit += count.value_or(0) > 0;
    out += count ? fmt::format("BRDA:{},{},{},{}\n", line, block, branch, *count)
                 : fmt::format("BRDA:{},{},{},-\n", line, block, branch);
  }
  out += fmt::format("BRF:{}\nBRH:{}\n", file.branches.size(), hit);
  return out;
}

}  // namespace

void mergeLcov(lcovTrace& into, const lcovTrace& more) {
  for (const auto& [key, file] : more) {
    lcovFile& to = into[key];
    for (const auto& [line, count] : file.lines) to.lines[line] += count;
    for (const auto& [name, line] : file.functionLines) to.functionLines.emplace(name, line);
    for (const auto& [name, count] : file.functionCounts) to.functionCounts[name] += count;
    mergeBranches(to, file);
  }
}

void writeLcov(const std::string& path, const lcovTrace& trace) {
  std::string out;
  auto add = [&out](std::string_view s) { out += s; };
  for (const auto& [key, file] : trace) {
    add(fmt::format("TN:{}\nSF:{}\n", key.first, key.second));
    std::vector<std::pair<std::uint32_t, std::string>> functions;
    functions.reserve(file.functionLines.size());
    for (const auto& [name, line] : file.functionLines) functions.emplace_back(line, name);
    std::sort(functions.begin(), functions.end());
    for (const auto& [line, name] : functions) add(fmt::format("FN:{},{}\n", line, name));
    std::size_t hit = 0;
    for (const auto& [line, name] : functions) {
      auto c = file.functionCounts.find(name);
      const std::uint64_t count = c == file.functionCounts.end() ? 0 : c->second;
      hit += count > 0;
      add(fmt::format("FNDA:{},{}\n", count, name));
    }
    add(fmt::format("FNF:{}\nFNH:{}\n", functions.size(), hit));
    out += branchRecords(file);
    hit = 0;
    for (const auto& [line, count] : file.lines) {
      hit += count > 0;
      add(fmt::format("DA:{},{}\n", line, count));
    }
    add(fmt::format("LF:{}\nLH:{}\nend_of_record\n", file.lines.size(), hit));
  }
  if (auto why = detail::writeWhole(path, out); !why.empty()) throw coverageError(why);
}

void writeLcov(const std::string& path, const debugInfo& info, const executionCounts& counts,
               std::span<const std::uint8_t> code, model m, bool includeLibraries, bool append) {
  lcovTrace trace;
  for (std::uint32_t f = 0; f < info.files().size(); ++f) {
    const sourceFile& file = info.files()[f];
    // A source not on disk is left out: genhtml refuses a tracefile naming one.
    if (file.path.empty() || (file.library && !includeLibraries)) continue;
    lcovFile coverage = fileCoverage(info, f, counts, code, m);
    if (coverage.lines.empty()) continue;
    lcovTrace one;
    one.emplace(std::pair<std::string, std::string>{"", file.path}, std::move(coverage));
    mergeLcov(trace, one);
  }
  std::error_code ec;
  if (append && std::filesystem::exists(path, ec)) {
    lcovTrace before = readLcov(path);
    mergeLcov(before, trace);
    trace = std::move(before);
  }
  writeLcov(path, trace);
}

}  // namespace quarvel::tools
