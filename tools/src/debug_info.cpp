// Reading ld65's debug file into tables, and the lookups over them.
#include "quarvel/tools/debug_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace quarvel::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t addressSpace = 0x10000;
// More (address, line) pairs than any 6502 program has: a few lines per byte of
// 64 KiB. A file past it is refused rather than filling memory.
constexpr std::size_t mostLineEntries = std::size_t{addressSpace} * 32;

// The record kinds of version 2: the order is that of the info record's keys.
enum kind : std::uint8_t { kCsym, kFile, kLib, kLine, kMod, kScope, kSeg, kSpan, kSym, kType };
constexpr std::array<std::string_view, 10> kindNames = {"csym",  "file", "lib",  "line", "mod",
                                                        "scope", "seg",  "span", "sym",  "type"};

// A name of up to 7 bytes as a number, its size in the top byte, so that names
// compare in one step (a string comparison costs more than these few bytes, on
// every record and field); 0 for a longer name, which no name known here is.
constexpr std::uint64_t packed(std::string_view n) {
  if (n.size() > 7) return 0;
  std::uint64_t v = std::uint64_t{n.size()} << 56;
  for (std::size_t i = 0; i < n.size(); ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(n[i])} << (8 * i);
  }
  return v;
}

template <std::size_t Count>
constexpr std::array<std::uint64_t, Count> packedAll(
    const std::array<std::string_view, Count>& names) {
  std::array<std::uint64_t, Count> out{};
  for (std::size_t i = 0; i < Count; ++i) out[i] = packed(names[i]);
  return out;
}

constexpr std::array<std::uint64_t, kindNames.size()> kindsPacked = packedAll(kindNames);

std::optional<kind> kindNamed(std::string_view n) {
  const std::uint64_t p = packed(n);
  for (std::size_t i = 0; i < kindsPacked.size(); ++i) {
    if (kindsPacked[i] == p) return static_cast<kind>(i);
  }
  return std::nullopt;
}

// The keys looked up, as codes given when a field is read: a lookup then compares
// one byte, not a string, for each field of a record.
enum keyCode : std::uint8_t {
  keyOther,  // a key the reader does not use
  keyCsym,
  keyDef,
  keyExp,
  keyFile,
  keyId,
  keyLib,
  keyLine,
  keyMajor,
  keyMinor,
  keyMod,
  keyName,
  keyOffs,
  keyOname,
  keyOoffs,
  keyParent,
  keyRef,
  keySc,
  keyScope,
  keySeg,
  keySize,
  keySpan,
  keyStart,
  keySym,
  keyType,
  keyVal,
};
constexpr std::array<std::string_view, 26> keyNames = {
    "",      "csym", "def",  "exp",  "file",  "id",    "lib",    "line", "major",
    "minor", "mod",  "name", "offs", "oname", "ooffs", "parent", "ref",  "sc",
    "scope", "seg",  "size", "span", "start", "sym",   "type",   "val"};
// The info record's key for the count of each kind.
constexpr std::array<keyCode, 10> keyOfKind = {keyCsym,  keyFile, keyLib,  keyLine, keyMod,
                                               keyScope, keySeg,  keySpan, keySym,  keyType};

// keyNames is sorted: the names of one first letter are those from its entry
// here to the next letter's, so that a field's key is compared with a few only.
constexpr std::array<std::uint8_t, 27> keysByLetter = [] {
  std::array<std::uint8_t, 27> at{};
  std::size_t k = 1;
  for (std::size_t letter = 0; letter < 26; ++letter) {
    at[letter] = static_cast<std::uint8_t>(k);
    while (k < keyNames.size() && keyNames[k][0] == static_cast<char>('a' + letter)) ++k;
  }
  at[26] = static_cast<std::uint8_t>(k);
  return at;
}();

constexpr std::array<std::uint64_t, keyNames.size()> keysPacked = packedAll(keyNames);

keyCode keyNamed(std::string_view n) {
  if (n[0] < 'a' || n[0] > 'z') return keyOther;
  const auto letter = static_cast<std::size_t>(n[0] - 'a');
  const std::uint64_t p = packed(n);
  for (std::size_t i = keysByLetter[letter]; i < keysByLetter[letter + 1]; ++i) {
    if (keysPacked[i] == p) return static_cast<keyCode>(i);
  }
  return keyOther;
}

struct field {
  std::string_view key;
  std::string_view value;  // without the quotes of a string
  bool quoted;
  keyCode code;
  bool decimal;            // a decimal number of 32 bits, read as the field was
  std::uint32_t asNumber;  // its value
};

// One record as read: its fields, which point into the text, are the parser's
// fields from `firstField`, all records' in one array.
struct record {
  kind what;
  std::size_t lineNo;
  std::uint32_t firstField;
  std::uint32_t fieldCount;
};

// A number as ld65 writes it: decimal, or hexadecimal after 0x; at most 32 bits.
// By hand rather than std::from_chars: this runs on most fields of the file.
std::optional<std::uint64_t> unsignedValue(std::string_view s) {
  constexpr std::uint64_t most = 0xFFFFFFFFu;
  std::uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (const char c : s.substr(2)) {
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      v = v * 16 + digit;
      if (v > most) return std::nullopt;
    }
    return v;
  }
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    const auto digit = static_cast<unsigned char>(c - '0');  // wraps below '0': one comparison
    if (digit > 9) return std::nullopt;
    v = v * 10 + digit;
    if (v > most) return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> signedValue(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  auto v = unsignedValue(s);
  if (!v) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
}

}  // namespace

// Turns the text into tables; each error names the file and line.
class debugInfoParser {
 public:
  debugInfoParser(std::string_view text, const std::string& path, const std::string& directory)
      : text_(text), path_(path), directory_(directory) {}

  debugInfo run();

 private:
  [[noreturn]] void fail(std::size_t lineNo, const std::string& what) const {
    throw debugInfoError(fmt::format("{}:{}: {}", path_, lineNo, what));
  }

  void readLines();
  void readFields(std::string_view rest, std::size_t lineNo, std::vector<field>& out) const;

  const field* find(const record& r, keyCode k) const {
    const field* first = fields_.data() + r.firstField;
    for (const field* f = first; f != first + r.fieldCount; ++f) {
      if (f->code == k) return f;
    }
    return nullptr;
  }
  const field& need(const record& r, keyCode k) const {
    const field* f = find(r, k);
    if (!f) fail(r.lineNo, fmt::format("a {} record without {}", kindNames[r.what], keyNames[k]));
    return *f;
  }
  std::uint32_t number(const record& r, const field& f) const {
    if (f.decimal) return f.asNumber;
    auto v = f.quoted ? std::nullopt : unsignedValue(f.value);
    if (!v) fail(r.lineNo, fmt::format("{}={} is not a number", f.key, f.value));
    return static_cast<std::uint32_t>(*v);
  }
  std::uint32_t number(const record& r, keyCode k) const { return number(r, need(r, k)); }
  std::optional<std::uint32_t> maybeNumber(const record& r, keyCode k) const {
    const field* f = find(r, k);
    if (!f) return std::nullopt;
    return number(r, *f);
  }
  std::string_view text(const record& r, keyCode k) const {
    const field& f = need(r, k);
    if (!f.quoted)
      fail(r.lineNo, fmt::format("{}={} is not a quoted string", keyNames[k], f.value));
    return f.value;
  }
  std::string_view word(const record& r, keyCode k) const {
    const field* f = find(r, k);
    return f ? f->value : std::string_view{};
  }
  // The ids of a list as 1+5+7, each checked to be a number; valid until the next call.
  std::span<const std::uint32_t> ids(const record& r, keyCode k);

  // The index of the record of `k` with id `id`, refused when there is none.
  std::size_t resolve(const record& r, kind k, std::uint32_t id, keyCode keyUsed) const {
    if (id < byId_[k].size() && byId_[k][id] != 0) return byId_[k][id] - 1;
    if (id >= byId_[k].size()) {
      auto it = beyond_[k].find(id);
      if (it != beyond_[k].end()) return it->second;
    }
    fail(r.lineNo, fmt::format("{}={} refers to a {} record that does not exist", keyNames[keyUsed],
                               id, kindNames[k]));
  }
  std::optional<std::size_t> maybeResolve(const record& r, kind k, keyCode keyUsed) const {
    auto id = maybeNumber(r, keyUsed);
    if (!id) return std::nullopt;
    return resolve(r, k, *id, keyUsed);
  }

  void indexRecords();
  void checkCounts() const;
  void buildSegments(debugInfo& d);
  void buildFiles(debugInfo& d);
  void buildSymbols(debugInfo& d);
  void buildLines(debugInfo& d);
  // A line's span of bytes, from which the lines of each address are listed.
  struct lineSpan {
    std::uint16_t first;
    std::uint8_t order;  // C, then assembler, then macro lines
    std::uint32_t size;
    sourceLine where;
  };
  // The line records read: their spans; per file, the spans of its lines'
  // instructions as line << 32 | first << 16 | last, so that sorting numbers sorts
  // them by line and address, and its macro lines with code; and the bytes all the
  // spans cover, the entries of the table by address.
  struct lineRecords {
    std::vector<lineSpan> spans;
    std::vector<std::vector<std::uint64_t>> codeSpans;
    std::vector<std::vector<std::uint32_t>> macroLines;
    std::size_t covered = 0;
  };
  lineRecords collectLines(std::size_t files);
  // The table of lines by address; the addresses with two entries or more.
  static std::vector<std::uint16_t> fillLineEntries(debugInfo& d,
                                                    const std::vector<lineSpan>& lineSpans,
                                                    std::size_t covered);
  static void dropRepeatedEntries(debugInfo& d, const std::vector<std::uint16_t>& shared);
  static void mergeCodeSpans(debugInfo& d, std::vector<std::vector<std::uint64_t>>& codeSpans,
                             std::vector<std::vector<std::uint32_t>>& macroLines);
  void buildFunctions(debugInfo& d);
  void buildCSymbols(debugInfo& d);

  std::string_view text_;
  const std::string& path_;
  const std::string& directory_;
  std::size_t lastLine_ = 0;
  std::uint32_t minor_ = 0;
  record info_{};              // the info record, which every file has
  std::vector<field> fields_;  // every record's
  std::array<std::vector<record>, kindNames.size()> records_;
  // ld65 numbers each kind's records 0, 1, 2, ...: a table by id (the record's
  // index + 1, 0 for none) for the ids below the count, a map for any others.
  std::array<std::vector<std::uint32_t>, kindNames.size()> byId_;
  std::array<std::unordered_map<std::uint32_t, std::size_t>, kindNames.size()> beyond_;
  std::vector<std::uint32_t> ids_;  // what ids() returned last

  // Resolved as the tables are built.
  struct spanAt {
    std::uint16_t first;
    std::uint32_t size;
    std::size_t seg;
    bool code;
  };
  std::vector<spanAt> spans_;                                // per span record
  std::vector<std::optional<std::uint16_t>> symValues_;      // per sym record, imports resolved
  std::vector<std::optional<std::size_t>> segOfSym_;         // per sym record: its segment
  std::vector<std::optional<std::size_t>> functionOfScope_;  // per scope record
};

void debugInfoParser::readFields(std::string_view rest, std::size_t lineNo,
                                 std::vector<field>& out) const {
  const char* p = rest.data();
  const char* const end = p + rest.size();
  while (p != end) {
    const char* const keyStart = p;
    while (p != end && *p != '=' && *p != ',') ++p;
    const std::string_view key(keyStart, static_cast<std::size_t>(p - keyStart));
    if (p == end || *p == ',') fail(lineNo, fmt::format("malformed: \"{}\" is not key=value", key));
    if (key.empty()) fail(lineNo, "malformed: a value without its key");
    ++p;  // the '='
    field f{key, {}, false, keyNamed(key), false, 0};
    if (p != end && *p == '"') {
      const auto* close =
          static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
      if (close == nullptr) {
        fail(lineNo, fmt::format("malformed: the string of {} has no closing quote", key));
      }
      f.value = std::string_view(p + 1, static_cast<std::size_t>(close - p - 1));
      f.quoted = true;
      p = close + 1;
      if (p != end && *p != ',') {
        fail(lineNo, fmt::format("malformed: text after the string of {}", key));
      }
    } else {
      const char* const valueStart = p;
      // Most values are decimal numbers: read as they are scanned, not again later.
      std::uint64_t v = 0;
      for (; p != end && v <= 0xFFFFFFFFu; ++p) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9) break;
        v = v * 10 + digit;
      }
      f.decimal = p != valueStart && (p == end || *p == ',') && v <= 0xFFFFFFFFu;
      f.asNumber = static_cast<std::uint32_t>(v);
      while (p != end && *p != ',') ++p;
      f.value = std::string_view(valueStart, static_cast<std::size_t>(p - valueStart));
      if (f.value.empty()) fail(lineNo, fmt::format("malformed: {} has no value", key));
    }
    out.push_back(f);
    if (p != end) {
      ++p;  // the comma
      if (p == end) fail(lineNo, "malformed: a comma ends the line");
    }
  }
}

std::span<const std::uint32_t> debugInfoParser::ids(const record& r, keyCode k) {
  ids_.clear();
  const field* f = find(r, k);
  if (!f) return {};
  const char* p = f->value.data();
  const char* const end = p + f->value.size();
  while (true) {
    const char* const start = p;
    while (p != end && *p != '+') ++p;
    auto v = f->quoted
                 ? std::nullopt
                 : unsignedValue(std::string_view(start, static_cast<std::size_t>(p - start)));
    if (!v) fail(r.lineNo, fmt::format("{}={} is not a list of ids", keyNames[k], f->value));
    ids_.push_back(static_cast<std::uint32_t>(*v));
    if (p == end) break;
    ++p;  // the '+'
  }
  return ids_;
}

void debugInfoParser::readLines() {
  if (text_.empty()) fail(1, "the file is empty: not an ld65 debug file");
  // Room for a field in every 8 bytes: ld65 writes fewer (about 0.85 of that in
  // the test programs' files), so the array does not grow and copy itself.
  fields_.reserve(text_.size() / 8 + 16);
  std::size_t at = 0;
  std::size_t lineNo = 0;
  bool sawVersion = false;
  std::optional<record> info;
  while (at < text_.size()) {
    ++lineNo;
    std::size_t end = text_.find('\n', at);
    if (end == std::string_view::npos) {
      fail(lineNo, "the file ends inside a record, without its newline: truncated");
    }
    std::string_view line = text_.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      fail(lineNo, "malformed: expected a record name, a tab and key=value pairs");
    }
    std::string_view name = line.substr(0, tab);
    // The record's fields go at the end of the array; a record that is not kept
    // gives its place back.
    const auto firstField = static_cast<std::uint32_t>(fields_.size());
    readFields(line.substr(tab + 1), lineNo, fields_);
    record r{kCsym, lineNo, firstField, static_cast<std::uint32_t>(fields_.size() - firstField)};
    if (!sawVersion) {
      if (name != "version") {
        fail(lineNo, "not an ld65 debug file: it does not start with a version record");
      }
      std::uint32_t major = number(r, keyMajor);
      minor_ = number(r, keyMinor);
      if (major != 2) {
        fail(lineNo,
             fmt::format("version {}.{}: this reader reads ld65's version 2.x", major, minor_));
      }
      sawVersion = true;
      fields_.resize(firstField);
      continue;
    }
    auto k = kindNamed(name);
    if (!k && name == "info") {
      if (info) fail(lineNo, "a second info record");
      info = r;
      continue;
    }
    if (!k) {
      // Version 2.0 has these records and no others; a later 2.x may add some,
      // which this reader does not need.
      if (minor_ == 0) fail(lineNo, fmt::format("unknown record \"{}\"", name));
      fields_.resize(firstField);
      continue;
    }
    r.what = *k;
    records_[*k].push_back(r);
  }
  lastLine_ = lineNo;
  if (!sawVersion) fail(lineNo, "not an ld65 debug file: no version record");
  if (!info) fail(lineNo, "no info record: truncated, or not written by ld65");
  info_ = *info;
}

void debugInfoParser::indexRecords() {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    byId_[k].assign(records_[k].size(), 0);
    for (std::size_t i = 0; i < records_[k].size(); ++i) {
      const record& r = records_[k][i];
      std::uint32_t id = number(r, keyId);
      const bool second = id < byId_[k].size()
                              ? std::exchange(byId_[k][id], static_cast<std::uint32_t>(i + 1)) != 0
                              : !beyond_[k].emplace(id, i).second;
      if (second) fail(r.lineNo, fmt::format("a second {} record with id {}", kindNames[k], id));
    }
  }
}

void debugInfoParser::checkCounts() const {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    // ld65 2.19 counts the files of every library module it read, linked or not,
    // so that count is only an upper bound.
    if (k == kFile) continue;
    auto announced = maybeNumber(info_, keyOfKind[k]);
    if (announced && records_[k].size() < *announced) {
      fail(lastLine_, fmt::format("the file ends after {} of the {} {} records that its info "
                                  "record (line {}) announces: truncated",
                                  records_[k].size(), *announced, kindNames[k], info_.lineNo));
    }
  }
}

void debugInfoParser::buildSegments(debugInfo& d) {
  // cc65's names for segments of data: a line there has no instructions.
  static constexpr std::array<std::string_view, 10> dataSegments = {
      "RODATA", "DATA", "BSS",     "ZEROPAGE", "EXEHDR",
      "NULL",   "INIT", "VECTORS", "HEADER",   "LOADADDR"};
  for (const record& r : records_[kSeg]) {
    std::uint32_t start = number(r, keyStart);
    std::uint32_t size = number(r, keySize);
    std::string_view name = text(r, keyName);
    if (start > addressSpace || size > addressSpace - start) {
      fail(r.lineNo,
           fmt::format("segment {} at ${:X} of {} bytes lies beyond 64 KiB", name, start, size));
    }
    segment s{std::string(name), static_cast<std::uint16_t>(start & 0xFFFF), size, {}, {}, false};
    if (find(r, keyOname)) s.outputName = std::string(text(r, keyOname));
    s.outputOffset = maybeNumber(r, keyOoffs);
    s.code = s.outputOffset.has_value() &&
             std::find(dataSegments.begin(), dataSegments.end(), name) == dataSegments.end();
    d.segments_.push_back(std::move(s));
  }
  for (const record& r : records_[kSpan]) {
    std::size_t seg = resolve(r, kSeg, number(r, keySeg), keySeg);
    const segment& s = d.segments_[seg];
    std::uint32_t start = number(r, keyStart);
    std::uint32_t size = number(r, keySize);
    if (start > s.size || size > s.size - start) {
      fail(r.lineNo, fmt::format("a span of {} bytes at {} lies outside its segment {} ({} bytes)",
                                 size, start, s.name, s.size));
    }
    // ld65 types the spans of data (.byte, .word, .res); those of instructions have none.
    const bool data = maybeResolve(r, kType, keyType).has_value();
    spans_.push_back(
        {static_cast<std::uint16_t>((s.start + start) & 0xFFFF), size, seg, s.code && !data});
  }
}

void debugInfoParser::buildFiles(debugInfo& d) {
  std::vector<bool> libraryModule;
  for (const record& r : records_[kMod]) {
    resolve(r, kFile, number(r, keyFile), keyFile);
    libraryModule.push_back(maybeResolve(r, kLib, keyLib).has_value());
  }
  for (const record& r : records_[kLib]) text(r, keyName);
  for (const record& r : records_[kFile]) {
    std::string_view name = text(r, keyName);
    const std::span<const std::uint32_t> mods = ids(r, keyMod);
    bool library = !mods.empty();
    for (std::uint32_t m : mods) library = library && libraryModule[resolve(r, kMod, m, keyMod)];
    fs::path written{std::string(name)};
    // cc65's own include files, from its installed tree.
    library = library || (written.is_absolute() && name.find("/share/cc65/") != name.npos);
    std::error_code ec;
    std::string found;
    if (written.is_relative() && !written.empty()) {
      fs::path beside = fs::path(directory_) / written;
      if (fs::is_regular_file(beside, ec)) found = fs::absolute(beside, ec).lexically_normal();
    }
    if (found.empty() && !written.empty() && fs::is_regular_file(written, ec)) {
      found = fs::absolute(written, ec).lexically_normal();
    }
    d.files_.push_back({std::string(name), std::move(found), library});
  }
}

void debugInfoParser::buildSymbols(debugInfo& d) {
  // Each scope's name as a program writes it, "outer::inner", from its parent's,
  // which is found first; the file's own scope, which has no name, and anonymous
  // ones ("$anon-SCOPE-0001"), which a program cannot name, add nothing.
  const auto& scopes = records_[kScope];
  constexpr std::size_t noParent = static_cast<std::size_t>(-1);  // and in no scope
  std::vector<std::size_t> parents(scopes.size(), noParent);
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    parents[i] = maybeResolve(scopes[i], kScope, keyParent).value_or(noParent);
  }
  std::vector<std::string> scopeNames(scopes.size());
  std::vector<std::uint8_t> named(scopes.size());  // 0 not yet, 1 on the way up, 2 done
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    path.clear();
    std::size_t at = i;
    while (at != noParent && named[at] == 0) {
      named[at] = 1;
      path.push_back(at);
      at = parents[at];
    }
    if (at != noParent && named[at] == 1) {
      fail(scopes[at].lineNo, "a scope whose parents lead back to itself");
    }
    for (auto p = path.rbegin(); p != path.rend(); ++p) {
      const std::string outer = parents[*p] == noParent ? std::string() : scopeNames[parents[*p]];
      const std::string_view name = text(scopes[*p], keyName);
      const bool anonymous = name.empty() || name.starts_with('$');
      scopeNames[*p] = anonymous       ? outer
                       : outer.empty() ? std::string(name)
                                       : fmt::format("{}::{}", outer, name);
      named[*p] = 2;
    }
  }
  const auto& syms = records_[kSym];
  symValues_.assign(syms.size(), std::nullopt);
  segOfSym_.assign(syms.size(), std::nullopt);
  std::vector<std::optional<std::size_t>> exports(syms.size());
  std::vector<std::size_t> scopeOf(syms.size(), noParent);
  for (std::size_t i = 0; i < syms.size(); ++i) {
    const record& r = syms[i];
    text(r, keyName);
    scopeOf[i] = maybeResolve(r, kScope, keyScope).value_or(noParent);
    maybeResolve(r, kSym, keyParent);
    segOfSym_[i] = maybeResolve(r, kSeg, keySeg);
    for (std::uint32_t l : ids(r, keyDef)) resolve(r, kLine, l, keyDef);
    for (std::uint32_t l : ids(r, keyRef)) resolve(r, kLine, l, keyRef);
    std::string_view type = word(r, keyType);
    if (type == "imp") {
      exports[i] = maybeResolve(r, kSym, keyExp);
      continue;
    }
    auto val = maybeNumber(r, keyVal);
    if (!val) continue;
    if (type == "lab" && *val >= addressSpace) {
      fail(r.lineNo, fmt::format("label {} at ${:X} lies beyond 64 KiB", text(r, keyName), *val));
    }
    // An equate too large for an address is a constant, not a name for one.
    if (*val < addressSpace) symValues_[i] = static_cast<std::uint16_t>(*val);
  }
  for (std::size_t i = 0; i < syms.size(); ++i) {
    if (const std::optional<std::size_t> exported = exports[i]) {
      symValues_[i] = symValues_[*exported];
      segOfSym_[i] = segOfSym_[*exported];
      continue;  // an import names its export, which is listed itself
    }
    const std::optional<std::uint16_t> value = symValues_[i];
    if (!value) continue;
    std::string_view type = word(syms[i], keyType);
    if (type != "lab" && type != "equ") continue;
    const std::string_view name = text(syms[i], keyName);
    const bool internal = name.size() > 4 && name.starts_with("__") && name.ends_with("__");
    const std::string scope = scopeOf[i] == noParent ? std::string() : scopeNames[scopeOf[i]];
    d.symbols_.push_back({std::string(name), *value, type == "lab",
                          maybeNumber(syms[i], keySize).value_or(0), internal,
                          scope.empty() ? std::string(name) : fmt::format("{}::{}", scope, name)});
  }
}

void debugInfoParser::buildLines(debugInfo& d) {
  lineRecords found = collectLines(d.files_.size());
  const std::vector<std::uint16_t> shared = fillLineEntries(d, found.spans, found.covered);
  dropRepeatedEntries(d, shared);
  mergeCodeSpans(d, found.codeSpans, found.macroLines);
}

debugInfoParser::lineRecords debugInfoParser::collectLines(std::size_t files) {
  lineRecords found;
  found.spans.reserve(spans_.size());
  found.codeSpans.resize(files);
  found.macroLines.resize(files);
  std::vector<std::size_t> spans;
  const auto& lines = records_[kLine];
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const record& r = lines[i];
    std::size_t file = resolve(r, kFile, number(r, keyFile), keyFile);
    std::uint32_t lineNumber = number(r, keyLine);
    std::uint32_t type = maybeNumber(r, keyType).value_or(0);
    spans.clear();
    for (std::uint32_t s : ids(r, keySpan)) spans.push_back(resolve(r, kSpan, s, keySpan));
    if (type > 2) continue;  // a kind of line a later version added
    static constexpr std::array<lineKind, 3> kinds = {lineKind::assembler, lineKind::c,
                                                      lineKind::macro};
    static constexpr std::array<std::uint8_t, 3> order = {1, 0, 2};
    sourceLine where{static_cast<std::uint32_t>(file), lineNumber, kinds[type]};
    for (std::size_t s : spans) {
      const spanAt& sp = spans_[s];
      if (sp.size == 0) continue;
      if (found.covered + sp.size > mostLineEntries) {
        fail(r.lineNo, "the lines' spans cover more bytes than a 6502 program has");
      }
      found.covered += sp.size;
      found.spans.push_back({sp.first, order[type], sp.size, where});
      if (sp.code) {
        const auto last = static_cast<std::uint16_t>(sp.first + sp.size - 1);
        found.codeSpans[file].push_back(std::uint64_t{lineNumber} << 32 |
                                        std::uint32_t{sp.first} << 16 | last);
        if (kinds[type] == lineKind::macro) found.macroLines[file].push_back(lineNumber);
      }
    }
  }
  return found;
}

std::vector<std::uint16_t> debugInfoParser::fillLineEntries(debugInfo& d,
                                                            const std::vector<lineSpan>& lineSpans,
                                                            std::size_t covered) {
  // Each address lists its lines by kind, then the narrowest span first, then in
  // the file's order: sorted once here, the spans fill the addresses in that order.
  // As numbers order << 48 | size << 24 | index, which fit: a span has at most
  // 64 KiB, and there are fewer spans than mostLineEntries, 2 Mi.
  std::vector<std::uint64_t> byOrder(lineSpans.size());
  for (std::size_t i = 0; i < lineSpans.size(); ++i) {
    byOrder[i] =
        std::uint64_t{lineSpans[i].order} << 48 | std::uint64_t{lineSpans[i].size} << 24 | i;
  }
  std::sort(byOrder.begin(), byOrder.end());
  // Counted per address, then each address's entries end at the running total;
  // filled from the last span back, each address's entries come out in order and
  // the index ends at each one's first entry.
  std::vector<std::uint32_t>& index = d.lineIndex_;
  index.assign(addressSpace + 1, 0);
  std::vector<std::uint16_t> shared;  // the addresses with two entries or more
  for (const lineSpan& x : lineSpans) {
    for (std::uint32_t b = 0; b < x.size; ++b) {
      const std::uint16_t a = static_cast<std::uint16_t>(x.first + b);
      if (++index[a] == 2) shared.push_back(a);
    }
  }
  std::partial_sum(index.begin(), index.end() - 1, index.begin());
  index[addressSpace] = static_cast<std::uint32_t>(covered);
  std::vector<sourceLine>& entries = d.lineEntries_;
  entries.resize(covered);
  for (auto k = byOrder.rbegin(); k != byOrder.rend(); ++k) {
    const lineSpan& x = lineSpans[*k & 0xFFFFFF];
    for (std::uint32_t b = 0; b < x.size; ++b) {
      entries[--index[static_cast<std::uint16_t>(x.first + b)]] = x.where;
    }
  }
  return shared;
}

void debugInfoParser::dropRepeatedEntries(debugInfo& d, const std::vector<std::uint16_t>& shared) {
  // The same line through two records, or two spans, is listed once: the entries
  // move down from the first address that lists one twice, if there is one.
  std::vector<std::uint32_t>& index = d.lineIndex_;
  std::vector<sourceLine>& entries = d.lineEntries_;
  std::uint32_t firstTwice = addressSpace;
  for (const std::uint16_t a : shared) {
    const auto begin = entries.begin() + index[a];
    const auto end = entries.begin() + index[a + 1u];
    for (auto e = begin + 1; e != end && a < firstTwice; ++e) {
      if (std::find(begin, e, *e) != e) firstTwice = a;
    }
  }
  std::uint32_t kept = index[firstTwice];
  for (std::uint32_t a = firstTwice; a < addressSpace; ++a) {
    const std::uint32_t begin = index[a];
    const std::uint32_t end = index[a + 1];
    index[a] = kept;
    for (std::uint32_t e = begin; e < end; ++e) {
      const auto listed = entries.begin() + index[a];
      if (std::find(listed, entries.begin() + kept, entries[e]) == entries.begin() + kept) {
        entries[kept++] = entries[e];
      }
    }
  }
  index[addressSpace] = kept;
  entries.resize(kept);
}

void debugInfoParser::mergeCodeSpans(debugInfo& d,
                                     std::vector<std::vector<std::uint64_t>>& codeSpans,
                                     std::vector<std::vector<std::uint32_t>>& macroLines) {
  // One entry per file and line, its spans merged.
  for (std::uint32_t file = 0; file < codeSpans.size(); ++file) {
    std::vector<std::uint64_t>& ofFile = codeSpans[file];
    std::sort(ofFile.begin(), ofFile.end());
    ofFile.erase(std::unique(ofFile.begin(), ofFile.end()), ofFile.end());
    std::vector<std::uint32_t>& macros = macroLines[file];
    std::sort(macros.begin(), macros.end());
    for (const std::uint64_t c : ofFile) {
      const auto line = static_cast<std::uint32_t>(c >> 32);
      if (d.code_.empty() || d.code_.back().file != file || d.code_.back().line != line) {
        const bool macro = std::binary_search(macros.begin(), macros.end(), line);
        d.code_.push_back({file, line, static_cast<std::uint32_t>(d.codeSpans_.size()), 0, macro});
      }
      d.codeSpans_.emplace_back(static_cast<std::uint16_t>(c >> 16), static_cast<std::uint16_t>(c));
      ++d.code_.back().spanCount;
    }
  }
}

void debugInfoParser::buildFunctions(debugInfo& d) {
  // A C function's name is that of the external or static C symbol on its
  // assembler symbol.
  std::unordered_map<std::size_t, std::string_view> cNameOfSym;
  for (const record& r : records_[kCsym]) {
    if (word(r, keySc) != "ext" && word(r, keySc) != "static") continue;
    if (auto sym = maybeResolve(r, kSym, keySym)) cNameOfSym.emplace(*sym, text(r, keyName));
  }
  const auto& scopes = records_[kScope];
  functionOfScope_.assign(scopes.size(), std::nullopt);
  std::vector<std::optional<std::size_t>> parents(scopes.size());
  std::vector<std::size_t> spans;
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    const record& r = scopes[i];
    std::string_view name = text(r, keyName);
    maybeResolve(r, kMod, keyMod);
    parents[i] = maybeResolve(r, kScope, keyParent);
    auto sym = maybeResolve(r, kSym, keySym);
    spans.clear();
    for (std::uint32_t s : ids(r, keySpan)) spans.push_back(resolve(r, kSpan, s, keySpan));
    if (word(r, keyType) != "scope" || !sym || !symValues_[*sym]) continue;
    // The function's bytes are its spans in the segment of its entry (its static
    // data may lie in others).
    std::uint32_t first = *symValues_[*sym];
    std::uint32_t end = first;
    bool any = false;
    for (std::size_t s : spans) {
      const spanAt& sp = spans_[s];
      if (segOfSym_[*sym] && sp.seg != *segOfSym_[*sym]) continue;
      if (!any) {
        first = sp.first;
        end = sp.first + sp.size;
        any = true;
      } else {
        first = std::min<std::uint32_t>(first, sp.first);
        end = std::max<std::uint32_t>(end, sp.first + sp.size);
      }
    }
    if (!any) {
      end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          std::uint64_t{first} + maybeNumber(r, keySize).value_or(0), addressSpace));
    }
    const std::string_view symbolName = text(records_[kSym][*sym], keyName);
    auto cName = cNameOfSym.find(*sym);
    functionOfScope_[i] = d.functions_.size();
    d.functions_.push_back({std::string(cName != cNameOfSym.end() ? cName->second : name),
                            std::string(symbolName), static_cast<std::uint16_t>(first), end - first,
                            std::nullopt});
  }
  // A scope inside a function (a block) belongs to it.
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    std::optional<std::size_t> s = i;
    for (std::size_t depth = 0; s && !functionOfScope_[*s] && depth < scopes.size(); ++depth) {
      s = parents[*s];
    }
    if (s && !functionOfScope_[i]) functionOfScope_[i] = functionOfScope_[*s];
  }
  // A table by address only where there are functions: without, every lookup finds none.
  if (!d.functions_.empty()) d.functionAt_.assign(addressSpace, -1);
  std::vector<std::size_t> bySize(d.functions_.size());
  std::iota(bySize.begin(), bySize.end(), 0);
  std::stable_sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
    return d.functions_[a].size > d.functions_[b].size;
  });
  for (std::size_t f : bySize) {  // the innermost last, so that it wins
    const function& fn = d.functions_[f];
    for (std::uint32_t a = fn.start; a < fn.start + fn.size; ++a) {
      d.functionAt_[a] = static_cast<std::int32_t>(f);
    }
  }
  for (function& fn : d.functions_) fn.declared = d.lineAt(fn.start);
}

void debugInfoParser::buildCSymbols(debugInfo& d) {
  for (const record& r : records_[kType]) need(r, keyVal);
  for (const record& r : records_[kCsym]) {
    std::string_view name = text(r, keyName);
    std::size_t scope = resolve(r, kScope, number(r, keyScope), keyScope);
    if (auto t = maybeNumber(r, keyType)) resolve(r, kType, *t, keyType);
    auto sym = maybeResolve(r, kSym, keySym);
    std::string_view sc = word(r, keySc);
    storage s;
    if (sc == "ext") {
      s = storage::external;
    } else if (sc == "static") {
      s = storage::staticStorage;
    } else if (sc == "auto") {
      s = storage::automatic;
    } else if (sc == "reg") {
      s = storage::registerStorage;
    } else {
      fail(r.lineNo, fmt::format("unknown storage class sc={}", sc));
    }
    std::int32_t offset = 0;
    if (const field* f = find(r, keyOffs)) {
      auto v = f->quoted ? std::nullopt : signedValue(f->value);
      if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
          *v > std::numeric_limits<std::int32_t>::max()) {
        fail(r.lineNo, fmt::format("offs={} is not a number", f->value));
      }
      offset = static_cast<std::int32_t>(*v);
    }
    std::optional<std::uint16_t> address;
    if (sym && (s == storage::external || s == storage::staticStorage)) address = symValues_[*sym];
    d.cSymbols_.push_back({std::string(name), s, offset, address, functionOfScope_[scope]});
  }
}

debugInfo debugInfoParser::run() {
  readLines();
  indexRecords();
  checkCounts();
  debugInfo d;
  d.path_ = path_;
  d.directory_ = directory_;
  buildSegments(d);
  buildFiles(d);
  buildSymbols(d);
  buildLines(d);
  buildFunctions(d);
  buildCSymbols(d);
  return d;
}

debugInfo debugInfo::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw debugInfoError(fmt::format("cannot read debug file {}: {}", path, std::strerror(errno)));
  // Read in place: into a buffer of the file's size, not zeroed first, grown
  // where the file is not a regular one or has grown since.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::size_t capacity = ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t have = 0;
  while (in.read(buffer.get() + have, static_cast<std::streamsize>(capacity - have)) ||
         in.gcount() > 0) {
    have += static_cast<std::size_t>(in.gcount());
    if (have == capacity) {
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::copy_n(buffer.get(), have, bigger.get());
      buffer = std::move(bigger);
      capacity *= 2;
    }
  }
  const std::string_view text(buffer.get(), have);
  if (in.bad())
    throw debugInfoError(fmt::format("cannot read debug file {}: {}", path, std::strerror(errno)));
  std::string directory = fs::path(path).parent_path().string();
  return parse(text, path, directory.empty() ? "." : directory);
}

debugInfo debugInfo::parse(std::string_view text, const std::string& pathForMessages,
                           const std::string& directory) {
  return debugInfoParser(text, pathForMessages, directory).run();
}

void debugInfo::checkImage(std::span<const std::uint8_t> outputBytes, const std::string& outputName,
                           std::uint16_t rawLoad) const {
  auto refuse = [&](const std::string& why) {
    throw debugInfoError(fmt::format("{} does not belong to {}: {}", path_, outputName, why));
  };
  // A sim6502 file: its 12-byte header says where the bytes after it go.
  constexpr std::size_t simHeader = 12;
  std::size_t skipped = 0;
  std::uint32_t load = rawLoad;
  static constexpr std::array<std::uint8_t, 5> signature = {'s', 'i', 'm', '6', '5'};
  if (outputBytes.size() >= simHeader &&
      std::equal(signature.begin(), signature.end(), outputBytes.begin())) {
    skipped = simHeader;
    load = static_cast<std::uint32_t>(outputBytes[8] | outputBytes[9] << 8);
  }
  std::vector<std::uint8_t> memory(addressSpace);
  for (std::size_t i = skipped; i < outputBytes.size() && load + (i - skipped) < addressSpace;
       ++i) {
    memory[load + (i - skipped)] = outputBytes[i];
  }

  // Several output files: only the segments of this one, by its name.
  std::vector<const segment*> inFile;
  const std::string base = fs::path(outputName).filename().string();
  bool byName = false;
  for (const segment& s : segments_) {
    if (s.outputOffset && s.outputName && fs::path(*s.outputName).filename() == base) byName = true;
  }
  for (const segment& s : segments_) {
    if (!s.outputOffset || s.size == 0) continue;
    if (byName && !(s.outputName && fs::path(*s.outputName).filename() == base)) continue;
    inFile.push_back(&s);
  }
  // The output files ld65 wrote, where they are still on disk: another build's
  // of the same layout differs from the image in its bytes.
  std::error_code ec;
  const auto writtenTo = [&](const std::string& oname) -> std::optional<fs::path> {
    const fs::path written{oname};
    if (written.empty()) return std::nullopt;
    for (const fs::path& p : {fs::path(directory_) / written, written}) {
      if (!fs::is_regular_file(p, ec)) continue;
      if (fs::equivalent(p, fs::path(outputName), ec) && !ec) return std::nullopt;
      return p;
    }
    return std::nullopt;
  };
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> written;  // by name, as read
  const auto bytesOf = [&](const fs::path& p) -> const std::vector<std::uint8_t>& {
    for (const auto& [name, bytes] : written) {
      if (name == p.string()) return bytes;
    }
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return written.emplace_back(p.string(), std::move(bytes)).second;
  };
  std::size_t end = skipped;
  for (const segment* s : inFile) {
    std::size_t at = *s->outputOffset;
    if (at + s->size > outputBytes.size()) {
      refuse(
          fmt::format("its segment {} lies at offsets {} to {}, past the end of the file "
                      "({} bytes)",
                      s->name, at, at + s->size - 1, outputBytes.size()));
    }
    end = std::max(end, at + s->size);
    if (at < skipped) continue;  // the header, which is not loaded
    auto bytes = outputBytes.subspan(at, s->size);
    if (!std::equal(bytes.begin(), bytes.end(), memory.begin() + s->start)) {
      refuse(
          fmt::format("its segment {} (${:04X}-${:04X}) does not hold the bytes loaded there "
                      "from offset {}",
                      s->name, s->start, s->start + s->size - 1, at));
    }
    if (!s->outputName) continue;
    const auto other = writtenTo(*s->outputName);
    if (!other) continue;
    const auto& theirs = bytesOf(*other);
    if (at + s->size > theirs.size() ||
        !std::equal(theirs.begin() + static_cast<std::ptrdiff_t>(at),
                    theirs.begin() + static_cast<std::ptrdiff_t>(at + s->size),
                    memory.begin() + s->start)) {
      refuse(fmt::format(
          "its segment {} (${:04X}-${:04X}) was written to {}, whose bytes there differ from "
          "those loaded",
          s->name, s->start, s->start + s->size - 1, other->string()));
    }
  }
  // ld65 writes fill after the last segment, never code.
  if (!inFile.empty() && end < outputBytes.size()) {
    auto tail = outputBytes.subspan(end);
    if (std::any_of(tail.begin(), tail.end(), [&](std::uint8_t b) { return b != tail[0]; })) {
      refuse(fmt::format("the file holds {} bytes after the end of its last segment at offset {}",
                         tail.size(), end));
    }
  }
}

std::span<const sourceLine> debugInfo::linesAt(std::uint16_t address) const {
  if (lineIndex_.empty()) return {};
  return std::span<const sourceLine>(lineEntries_)
      .subspan(lineIndex_[address], lineIndex_[address + 1u] - lineIndex_[address]);
}

std::optional<sourceLine> debugInfo::lineAt(std::uint16_t address) const {
  auto l = linesAt(address);
  if (l.empty()) return std::nullopt;
  return l.front();
}

namespace {
template <class Code>
auto findLine(Code& code, std::uint32_t file, std::uint32_t line) {
  auto it = std::lower_bound(code.begin(), code.end(), std::pair{file, line},
                             [](const auto& lc, const std::pair<std::uint32_t, std::uint32_t>& k) {
                               return std::pair{lc.file, lc.line} < k;
                             });
  if (it != code.end() && (it->file != file || it->line != line)) it = code.end();
  return it;
}
}  // namespace

std::optional<std::uint16_t> debugInfo::addressOf(std::uint32_t file, std::uint32_t line) const {
  auto it = findLine(code_, file, line);
  if (it == code_.end()) return std::nullopt;
  return codeSpans_[it->firstSpan].first;
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> debugInfo::linesWithCode(
    std::uint32_t file) const {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  auto it = std::lower_bound(code_.begin(), code_.end(), file,
                             [](const lineCode& lc, std::uint32_t f) { return lc.file < f; });
  for (; it != code_.end() && it->file == file; ++it) {
    out.emplace_back(it->line, codeSpans_[it->firstSpan].first);
  }
  return out;
}

std::vector<std::uint16_t> debugInfo::entriesOf(std::uint32_t file, std::uint32_t line) const {
  auto it = findLine(code_, file, line);
  if (it == code_.end()) return {};
  std::vector<std::uint16_t> out{codeSpans_[it->firstSpan].first};
  if (!it->macro) return out;
  for (std::uint32_t s = 1; s < it->spanCount; ++s) {
    out.push_back(codeSpans_[it->firstSpan + s].first);
  }
  return out;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> debugInfo::codeOf(std::uint32_t file,
                                                                       std::uint32_t line) const {
  auto it = findLine(code_, file, line);
  if (it == code_.end()) return {};
  const auto first = codeSpans_.begin() + it->firstSpan;
  return {first, first + it->spanCount};
}

std::optional<std::uint32_t> debugInfo::fileNamed(std::string_view nameOrPath) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].name == nameOrPath) return static_cast<std::uint32_t>(i);
  }
  std::error_code ec;
  fs::path asked = fs::weakly_canonical(fs::path(std::string(nameOrPath)), ec);
  if (!ec) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].path.empty()) continue;
      if (fs::weakly_canonical(files_[i].path, ec) == asked && !ec) {
        return static_cast<std::uint32_t>(i);
      }
    }
  }
  std::optional<std::uint32_t> only;
  const fs::path base = fs::path(std::string(nameOrPath)).filename();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (fs::path(files_[i].name).filename() != base) continue;
    if (only) return std::nullopt;
    only = static_cast<std::uint32_t>(i);
  }
  return only;
}

const function* debugInfo::functionAt(std::uint16_t address) const {
  if (functionAt_.empty() || functionAt_[address] < 0) return nullptr;
  return &functions_[static_cast<std::size_t>(functionAt_[address])];
}

const function* debugInfo::functionNamed(std::string_view cOrSymbolName) const {
  for (const function& f : functions_) {
    if (f.name == cOrSymbolName) return &f;
  }
  for (const function& f : functions_) {
    if (f.symbol == cOrSymbolName) return &f;
  }
  return nullptr;
}

std::string debugInfo::describe(const sourceLine& l) const {
  if (l.file >= files_.size()) return fmt::format("?:{}", l.line);
  return fmt::format("{}:{}", files_[l.file].name, l.line);
}

}  // namespace quarvel::tools
