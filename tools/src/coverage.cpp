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
#include <tuple>
#include <type_traits>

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

// Whether every line of `file` with code is an assembler line of code that a C
// line of another file has too: what cc65 writes of a C source.
bool generatedFromC(const debugInfo& info, std::uint32_t file) {
  const auto lines = info.linesWithCode(file);
  return !lines.empty() && std::all_of(lines.begin(), lines.end(), [&](const auto& l) {
    const auto at = info.linesAt(l.second);
    return std::any_of(at.begin(), at.end(), [file](const sourceLine& s) {
      return s.kind == lineKind::c && s.file != file;
    });
  });
}

// One source file's counts, each kind in the order the tracefile lists it.
struct fileCounts {
  struct functionCount {
    std::string name;
    std::uint32_t line;
    std::uint64_t entries;
  };
  struct branchCount {
    std::uint32_t line;
    std::uint32_t block;
    std::uint32_t branch;
    std::optional<std::uint64_t> count;  // nothing where it never ran
  };
  std::vector<functionCount> functions;                        // by line, then name
  std::vector<branchCount> branches;                           // by line, block and branch
  std::vector<std::pair<std::uint32_t, std::uint64_t>> lines;  // by line: its entries' counts
};

fileCounts countFile(const debugInfo& info, std::uint32_t file, const executionCounts& counts,
                     std::span<const std::uint8_t> code, model m) {
  fileCounts out;
  // linesWithCode lists each line once, in order, so each kind comes out sorted.
  for (const auto& [line, first] : info.linesWithCode(file)) {
    std::uint64_t ran = 0;
    for (const std::uint16_t entry : info.entriesOf(file, line)) ran += counts.executed[entry];
    out.lines.emplace_back(line, ran);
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
          out.branches.push_back({line, block, 0, taken});
          out.branches.push_back({line, block, 1, notTaken});
          ++block;
        }
        pc += op.bytes > 0 ? static_cast<std::uint32_t>(op.bytes) : 1;
      }
    }
  }
  for (const function& f : info.functions()) {
    if (!f.declared || f.declared->file != file) continue;
    const auto named = [&out](std::string_view name) {
      return std::find_if(out.functions.begin(), out.functions.end(),
                          [name](const fileCounts::functionCount& c) { return c.name == name; });
    };
    // Two functions of one name in a file (static ones of two modules): by symbol.
    const std::string& name = named(f.name) == out.functions.end() ? f.name : f.symbol;
    const std::uint64_t entries = entriesOf(f, counts, code, m);
    if (auto same = named(name); same != out.functions.end()) {
      *same = {name, f.declared->line, entries};
    } else {
      out.functions.push_back({name, f.declared->line, entries});
    }
  }
  std::sort(out.functions.begin(), out.functions.end(), [](const auto& a, const auto& b) {
    return std::tie(a.line, a.name) < std::tie(b.line, b.name);
  });
  return out;
}

lcovFile fileCoverage(const fileCounts& counted) {
  lcovFile out;
  for (const auto& [line, count] : counted.lines) {
    out.lines.emplace_hint(out.lines.end(), line, count);
  }
  for (const auto& b : counted.branches) {
    out.branches.emplace_hint(out.branches.end(), std::tuple{b.line, b.block, b.branch}, b.count);
  }
  for (const auto& f : counted.functions) {
    out.functionLines[f.name] = f.line;
    out.functionCounts[f.name] = f.entries;
  }
  return out;
}

// Appends text and numbers: a tracefile has thousands of records, and a format
// string would be parsed again for each.
template <class... Parts>
void put(fmt::memory_buffer& out, const Parts&... parts) {
  const auto one = [&out](const auto& part) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(part)>>) {
      const fmt::format_int digits(part);
      out.append(digits.data(), digits.data() + digits.size());
    } else {
      const std::string_view text(part);
      out.append(text.data(), text.data() + text.size());
    }
  };
  (one(parts), ...);
}

// Whether a function's name starts as a number and a comma, which FN:line,name
// would read as lcov 2's FN:line,end,name.
bool readsAsEndLine(std::string_view name) {
  const std::size_t comma = name.find(',');
  return comma != std::string_view::npos && comma > 0 &&
         std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(comma),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A file's record in the tracefile.
void writeRecord(fmt::memory_buffer& out, std::string_view testName, std::string_view path,
                 const fileCounts& file) {
  put(out, "TN:", testName, "\nSF:", path, "\n");
  for (const auto& f : file.functions) {
    if (readsAsEndLine(f.name)) {
      put(out, "FN:", f.line, ",", f.line, ",", f.name, "\n");  // lcov 2's form, read back whole
    } else {
      put(out, "FN:", f.line, ",", f.name, "\n");
    }
  }
  std::size_t hit = 0;
  for (const auto& f : file.functions) {
    hit += f.entries > 0;
    put(out, "FNDA:", f.entries, ",", f.name, "\n");
  }
  put(out, "FNF:", file.functions.size(), "\nFNH:", hit, "\n");
  hit = 0;
  for (const auto& b : file.branches) {
    hit += b.count.value_or(0) > 0;
    if (b.count) {
      put(out, "BRDA:", b.line, ",", b.block, ",", b.branch, ",", *b.count, "\n");
    } else {
      put(out, "BRDA:", b.line, ",", b.block, ",", b.branch, ",-\n");
    }
  }
  put(out, "BRF:", file.branches.size(), "\nBRH:", hit, "\n");
  hit = 0;
  for (const auto& [line, count] : file.lines) {
    hit += count > 0;
    put(out, "DA:", line, ",", count, "\n");
  }
  put(out, "LF:", file.lines.size(), "\nLH:", hit, "\nend_of_record\n");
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
    // A line ending of \r\n, or more \r: none can end a name written back.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = line;
    if (l.empty()) continue;
    const std::size_t colon = l.find(':');
    const std::string_view key = l.substr(0, colon);
    const std::string_view value = colon == l.npos ? std::string_view{} : l.substr(colon + 1);
    if (key == "end_of_record") {
      if (!current) refuse(path, lineNo, "end_of_record outside a record");
      // A count of a function with no FN line could not be written back.
      for (const auto& [name, count] : current->functionCounts) {
        if (!current->functionLines.contains(name))
          refuse(path, lineNo, fmt::format("FNDA of {} without its FN line", name));
      }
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

void branchCounts(std::vector<fileCounts::branchCount>& out, const lcovFile& file) {
  for (const auto& [where, count] : file.branches) {
    const auto& [line, block, branch] = where;
    out.push_back({line, block, branch, count});
  }
}

// A merged record's counts, in the order the tracefile lists them.
fileCounts countsOf(const lcovFile& file) {
  fileCounts out;
  for (const auto& [name, line] : file.functionLines) {
    auto c = file.functionCounts.find(name);
    out.functions.push_back({name, line, c == file.functionCounts.end() ? 0 : c->second});
  }
  std::sort(out.functions.begin(), out.functions.end(), [](const auto& a, const auto& b) {
    return std::tie(a.line, a.name) < std::tie(b.line, b.name);
  });
  branchCounts(out.branches, file);
  for (const auto& [line, count] : file.lines) out.lines.emplace_back(line, count);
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
  fmt::memory_buffer out;
  for (const auto& [key, file] : trace) writeRecord(out, key.first, key.second, countsOf(file));
  const std::string_view text(out.data(), out.size());
  if (auto why = detail::writeWhole(path, text); !why.empty()) throw coverageError(why);
}

void writeLcov(const std::string& path, const debugInfo& info, const executionCounts& counts,
               std::span<const std::uint8_t> code, model m, bool includeLibraries, bool append) {
  // The files in the tracefile's order, by path.
  std::vector<std::pair<const std::string*, std::uint32_t>> files;
  for (std::uint32_t f = 0; f < info.files().size(); ++f) {
    const sourceFile& file = info.files()[f];
    if (file.library && !includeLibraries) continue;
    // A source not found keeps its records, under the name ld65 wrote: only its
    // text is missing. But for the assembler file cl65 made of a C source and
    // removed, whose code is all the C lines' and counted in their records.
    if (file.path.empty() && generatedFromC(info, f)) continue;
    files.emplace_back(file.path.empty() ? &file.name : &file.path, f);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::vector<fileCounts> counted;
  counted.reserve(files.size());
  bool samePath = false;  // two names for one file, whose records merge
  for (std::size_t i = 0; i < files.size(); ++i) {
    counted.push_back(countFile(info, files[i].second, counts, code, m));
    samePath = samePath || (i > 0 && *files[i].first == *files[i - 1].first);
  }
  std::error_code ec;
  if (!samePath && !(append && std::filesystem::exists(path, ec))) {
    // Nothing to merge: each file's record goes straight into the text.
    fmt::memory_buffer out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!counted[i].lines.empty()) writeRecord(out, "", *files[i].first, counted[i]);
    }
    const std::string_view text(out.data(), out.size());
    if (auto why = detail::writeWhole(path, text); !why.empty()) throw coverageError(why);
    return;
  }
  lcovTrace trace;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (counted[i].lines.empty()) continue;
    lcovTrace one;
    one.emplace(std::pair<std::string, std::string>{"", *files[i].first}, fileCoverage(counted[i]));
    mergeLcov(trace, one);
  }
  if (append && std::filesystem::exists(path, ec)) {
    lcovTrace before = readLcov(path);
    mergeLcov(before, trace);
    trace = std::move(before);
  }
  writeLcov(path, trace);
}

}  // namespace quarvel::tools
