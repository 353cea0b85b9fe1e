// Reading ld65's debug file into tables, and the lookups over them.
#include "quarvel/tools/debug_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <sstream>
#include <unordered_map>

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

std::optional<kind> kindNamed(std::string_view n) {
  for (std::size_t i = 0; i < kindNames.size(); ++i) {
    if (kindNames[i] == n) return static_cast<kind>(i);
  }
  return std::nullopt;
}

struct field {
  std::string_view key;
  std::string_view value;  // without the quotes of a string
  bool quoted;
};

// One record as read: its fields, which point into the text, are the parser's
// fields from `firstField`, all records' in one array.
struct record {
  kind what;
  std::size_t lineNo;
  std::uint32_t firstField;
  std::uint32_t fieldCount;
};

bool isDigits(std::string_view s, int base) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [base](char c) {
    return (c >= '0' && c <= '9') ||
           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  });
}

std::optional<std::uint64_t> unsignedValue(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (!isDigits(s, base)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || end != s.data() + s.size() || v > 0xFFFFFFFFu) return std::nullopt;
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

  const field* find(const record& r, std::string_view key) const {
    const field* first = fields_.data() + r.firstField;
    for (const field* f = first; f != first + r.fieldCount; ++f) {
      if (f->key == key) return f;
    }
    return nullptr;
  }
  const field& need(const record& r, std::string_view key) const {
    const field* f = find(r, key);
    if (!f) fail(r.lineNo, fmt::format("a {} record without {}", kindNames[r.what], key));
    return *f;
  }
  std::uint32_t number(const record& r, const field& f) const {
    auto v = f.quoted ? std::nullopt : unsignedValue(f.value);
    if (!v) fail(r.lineNo, fmt::format("{}={} is not a number", f.key, f.value));
    return static_cast<std::uint32_t>(*v);
  }
  std::uint32_t number(const record& r, std::string_view key) const {
    return number(r, need(r, key));
  }
  std::optional<std::uint32_t> maybeNumber(const record& r, std::string_view key) const {
    const field* f = find(r, key);
    if (!f) return std::nullopt;
    return number(r, *f);
  }
  std::string_view text(const record& r, std::string_view key) const {
    const field& f = need(r, key);
    if (!f.quoted) fail(r.lineNo, fmt::format("{}={} is not a quoted string", key, f.value));
    return f.value;
  }
  std::string_view word(const record& r, std::string_view key) const {
    const field* f = find(r, key);
    return f ? f->value : std::string_view{};
  }
  std::vector<std::uint32_t> ids(const record& r, std::string_view key) const;

  // The index of the record of `k` with id `id`, refused when there is none.
  std::size_t resolve(const record& r, kind k, std::uint32_t id, std::string_view key) const {
    auto it = index_[k].find(id);
    if (it == index_[k].end()) {
      fail(r.lineNo,
           fmt::format("{}={} refers to a {} record that does not exist", key, id, kindNames[k]));
    }
    return it->second;
  }
  std::optional<std::size_t> maybeResolve(const record& r, kind k, std::string_view key) const {
    auto id = maybeNumber(r, key);
    if (!id) return std::nullopt;
    return resolve(r, k, *id, key);
  }

  void indexRecords();
  void checkCounts() const;
  void buildSegments(debugInfo& d);
  void buildFiles(debugInfo& d);
  void buildSymbols(debugInfo& d);
  void buildLines(debugInfo& d);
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
  std::array<std::unordered_map<std::uint32_t, std::size_t>, kindNames.size()> index_;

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
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t eq = rest.find('=', i);
    std::size_t comma = rest.find(',', i);
    if (eq == std::string_view::npos || (comma != std::string_view::npos && comma < eq)) {
      fail(lineNo,
           fmt::format("malformed: \"{}\" is not key=value",
                       rest.substr(i, comma == std::string_view::npos ? comma : comma - i)));
    }
    std::string_view key = rest.substr(i, eq - i);
    if (key.empty()) fail(lineNo, "malformed: a value without its key");
    i = eq + 1;
    field f{key, {}, false};
    if (i < rest.size() && rest[i] == '"') {
      std::size_t close = rest.find('"', i + 1);
      if (close == std::string_view::npos) {
        fail(lineNo, fmt::format("malformed: the string of {} has no closing quote", key));
      }
      f.value = rest.substr(i + 1, close - i - 1);
      f.quoted = true;
      i = close + 1;
      if (i < rest.size() && rest[i] != ',') {
        fail(lineNo, fmt::format("malformed: text after the string of {}", key));
      }
    } else {
      std::size_t end = rest.find(',', i);
      if (end == std::string_view::npos) end = rest.size();
      f.value = rest.substr(i, end - i);
      if (f.value.empty()) fail(lineNo, fmt::format("malformed: {} has no value", key));
      i = end;
    }
    out.push_back(f);
    if (i < rest.size()) {
      ++i;  // the comma
      if (i == rest.size()) fail(lineNo, "malformed: a comma ends the line");
    }
  }
}

std::vector<std::uint32_t> debugInfoParser::ids(const record& r, std::string_view key) const {
  std::vector<std::uint32_t> out;
  const field* f = find(r, key);
  if (!f) return out;
  std::string_view s = f->value;
  while (true) {
    std::size_t plus = s.find('+');
    auto v = f->quoted ? std::nullopt : unsignedValue(s.substr(0, plus));
    if (!v) fail(r.lineNo, fmt::format("{}={} is not a list of ids", key, f->value));
    out.push_back(static_cast<std::uint32_t>(*v));
    if (plus == std::string_view::npos) break;
    s.remove_prefix(plus + 1);
  }
  return out;
}

void debugInfoParser::readLines() {
  if (text_.empty()) fail(1, "the file is empty: not an ld65 debug file");
  fields_.reserve(text_.size() / 16);  // about what ld65 writes: a field in 16 bytes or more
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
      std::uint32_t major = number(r, "major");
      minor_ = number(r, "minor");
      if (major != 2) {
        fail(lineNo,
             fmt::format("version {}.{}: this reader reads ld65's version 2.x", major, minor_));
      }
      sawVersion = true;
      fields_.resize(firstField);
      continue;
    }
    if (name == "info") {
      if (info) fail(lineNo, "a second info record");
      info = r;
      continue;
    }
    auto k = kindNamed(name);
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
    index_[k].reserve(records_[k].size());
    for (std::size_t i = 0; i < records_[k].size(); ++i) {
      const record& r = records_[k][i];
      std::uint32_t id = number(r, "id");
      if (!index_[k].emplace(id, i).second) {
        fail(r.lineNo, fmt::format("a second {} record with id {}", kindNames[k], id));
      }
    }
  }
}

void debugInfoParser::checkCounts() const {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    // ld65 2.19 counts the files of every library module it read, linked or not,
    // so that count is only an upper bound.
    if (k == kFile) continue;
    auto announced = maybeNumber(info_, kindNames[k]);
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
    std::uint32_t start = number(r, "start");
    std::uint32_t size = number(r, "size");
    std::string_view name = text(r, "name");
    if (start > addressSpace || size > addressSpace - start) {
      fail(r.lineNo,
           fmt::format("segment {} at ${:X} of {} bytes lies beyond 64 KiB", name, start, size));
    }
    segment s{std::string(name), static_cast<std::uint16_t>(start & 0xFFFF), size, {}, {}, false};
    if (find(r, "oname")) s.outputName = std::string(text(r, "oname"));
    s.outputOffset = maybeNumber(r, "ooffs");
    s.code = s.outputOffset.has_value() &&
             std::find(dataSegments.begin(), dataSegments.end(), name) == dataSegments.end();
    d.segments_.push_back(std::move(s));
  }
  for (const record& r : records_[kSpan]) {
    std::size_t seg = resolve(r, kSeg, number(r, "seg"), "seg");
    const segment& s = d.segments_[seg];
    std::uint32_t start = number(r, "start");
    std::uint32_t size = number(r, "size");
    if (start > s.size || size > s.size - start) {
      fail(r.lineNo, fmt::format("a span of {} bytes at {} lies outside its segment {} ({} bytes)",
                                 size, start, s.name, s.size));
    }
    // ld65 types the spans of data (.byte, .word, .res); those of instructions have none.
    const bool data = maybeResolve(r, kType, "type").has_value();
    spans_.push_back(
        {static_cast<std::uint16_t>((s.start + start) & 0xFFFF), size, seg, s.code && !data});
  }
}

void debugInfoParser::buildFiles(debugInfo& d) {
  std::vector<bool> libraryModule;
  for (const record& r : records_[kMod]) {
    resolve(r, kFile, number(r, "file"), "file");
    libraryModule.push_back(maybeResolve(r, kLib, "lib").has_value());
  }
  for (const record& r : records_[kLib]) text(r, "name");
  for (const record& r : records_[kFile]) {
    std::string_view name = text(r, "name");
    std::vector<std::uint32_t> mods = ids(r, "mod");
    bool library = !mods.empty();
    for (std::uint32_t m : mods) library = library && libraryModule[resolve(r, kMod, m, "mod")];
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
  const auto& syms = records_[kSym];
  symValues_.assign(syms.size(), std::nullopt);
  segOfSym_.assign(syms.size(), std::nullopt);
  std::vector<std::optional<std::size_t>> exports(syms.size());
  for (std::size_t i = 0; i < syms.size(); ++i) {
    const record& r = syms[i];
    text(r, "name");
    maybeResolve(r, kScope, "scope");
    maybeResolve(r, kSym, "parent");
    segOfSym_[i] = maybeResolve(r, kSeg, "seg");
    for (std::uint32_t l : ids(r, "def")) resolve(r, kLine, l, "def");
    for (std::uint32_t l : ids(r, "ref")) resolve(r, kLine, l, "ref");
    std::string_view type = word(r, "type");
    if (type == "imp") {
      exports[i] = maybeResolve(r, kSym, "exp");
      continue;
    }
    auto val = maybeNumber(r, "val");
    if (!val) continue;
    if (type == "lab" && *val >= addressSpace) {
      fail(r.lineNo, fmt::format("label {} at ${:X} lies beyond 64 KiB", text(r, "name"), *val));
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
    std::string_view type = word(syms[i], "type");
    if (type != "lab" && type != "equ") continue;
    const std::string_view name = text(syms[i], "name");
    const bool internal = name.size() > 4 && name.starts_with("__") && name.ends_with("__");
    d.symbols_.push_back({std::string(name), *value, type == "lab",
                          maybeNumber(syms[i], "size").value_or(0), internal});
  }
}

void debugInfoParser::buildLines(debugInfo& d) {
  struct entry {
    std::uint16_t address;
    std::uint8_t order;  // C, then assembler, then macro lines
    std::uint32_t spanSize;
    std::uint32_t recordIndex;
    sourceLine where;
  };
  std::vector<entry> entries;
  std::vector<debugInfo::lineCode> code;
  const auto& lines = records_[kLine];
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const record& r = lines[i];
    std::size_t file = resolve(r, kFile, number(r, "file"), "file");
    std::uint32_t lineNumber = number(r, "line");
    std::uint32_t type = maybeNumber(r, "type").value_or(0);
    std::vector<std::uint32_t> spanIds = ids(r, "span");
    std::vector<std::size_t> spans;
    spans.reserve(spanIds.size());
    for (std::uint32_t s : spanIds) spans.push_back(resolve(r, kSpan, s, "span"));
    if (type > 2) continue;  // a kind of line a later version added
    static constexpr std::array<lineKind, 3> kinds = {lineKind::assembler, lineKind::c,
                                                      lineKind::macro};
    static constexpr std::array<std::uint8_t, 3> order = {1, 0, 2};
    sourceLine where{static_cast<std::uint32_t>(file), lineNumber, kinds[type]};
    debugInfo::lineCode lc{where, {}};
    for (std::size_t s : spans) {
      const spanAt& sp = spans_[s];
      if (sp.size == 0) continue;
      if (entries.size() + sp.size > mostLineEntries) {
        fail(r.lineNo, "the lines' spans cover more bytes than a 6502 program has");
      }
      for (std::uint32_t b = 0; b < sp.size; ++b) {
        entries.push_back(
            {static_cast<std::uint16_t>(sp.first + b), order[type], sp.size, i, where});
      }
      if (sp.code) {
        lc.spans.emplace_back(sp.first, static_cast<std::uint16_t>(sp.first + sp.size - 1));
      }
    }
    if (!lc.spans.empty()) code.push_back(std::move(lc));
  }
  // By address, in buckets, then each address's few entries in their order.
  std::vector<std::uint32_t> bucket(addressSpace + 1, 0);
  for (const entry& x : entries) ++bucket[x.address + 1];
  std::partial_sum(bucket.begin(), bucket.end(), bucket.begin());
  std::vector<entry> sorted(entries.size());
  {
    std::vector<std::uint32_t> next(bucket.begin(), bucket.end() - 1);
    for (const entry& x : entries) sorted[next[x.address]++] = x;
  }
  for (std::uint32_t a = 0; a < addressSpace; ++a) {
    if (bucket[a + 1] - bucket[a] < 2) continue;
    std::sort(sorted.begin() + bucket[a], sorted.begin() + bucket[a + 1],
              [](const entry& x, const entry& y) {
                return std::tie(x.order, x.spanSize, x.recordIndex) <
                       std::tie(y.order, y.spanSize, y.recordIndex);
              });
  }
  entries = std::move(sorted);
  d.lineIndex_.assign(addressSpace + 1, 0);
  d.lineEntries_.reserve(entries.size());
  std::size_t e = 0;
  for (std::uint32_t a = 0; a < addressSpace; ++a) {
    d.lineIndex_[a] = static_cast<std::uint32_t>(d.lineEntries_.size());
    std::size_t first = d.lineEntries_.size();
    for (; e < entries.size() && entries[e].address == a; ++e) {
      // The same line through two records, or two spans, is listed once.
      auto begin = d.lineEntries_.begin() + static_cast<std::ptrdiff_t>(first);
      if (std::find(begin, d.lineEntries_.end(), entries[e].where) == d.lineEntries_.end()) {
        d.lineEntries_.push_back(entries[e].where);
      }
    }
  }
  d.lineIndex_[addressSpace] = static_cast<std::uint32_t>(d.lineEntries_.size());

  // One entry per file and line, its spans merged.
  std::sort(code.begin(), code.end(), [](const auto& a, const auto& b) {
    return std::tie(a.where.file, a.where.line) < std::tie(b.where.file, b.where.line);
  });
  for (auto& lc : code) {
    if (!d.code_.empty() && d.code_.back().where.file == lc.where.file &&
        d.code_.back().where.line == lc.where.line) {
      auto& spans = d.code_.back().spans;
      spans.insert(spans.end(), lc.spans.begin(), lc.spans.end());
    } else {
      d.code_.push_back(std::move(lc));
    }
  }
  for (auto& lc : d.code_) {
    std::sort(lc.spans.begin(), lc.spans.end());
    lc.spans.erase(std::unique(lc.spans.begin(), lc.spans.end()), lc.spans.end());
  }
}

void debugInfoParser::buildFunctions(debugInfo& d) {
  // A C function's name is that of the external C symbol on its assembler symbol.
  std::unordered_map<std::size_t, std::string_view> cNameOfSym;
  for (const record& r : records_[kCsym]) {
    if (word(r, "sc") != "ext") continue;
    if (auto sym = maybeResolve(r, kSym, "sym")) cNameOfSym.emplace(*sym, text(r, "name"));
  }
  const auto& scopes = records_[kScope];
  functionOfScope_.assign(scopes.size(), std::nullopt);
  std::vector<std::optional<std::size_t>> parents(scopes.size());
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    const record& r = scopes[i];
    std::string_view name = text(r, "name");
    maybeResolve(r, kMod, "mod");
    parents[i] = maybeResolve(r, kScope, "parent");
    auto sym = maybeResolve(r, kSym, "sym");
    std::vector<std::size_t> spans;
    for (std::uint32_t s : ids(r, "span")) spans.push_back(resolve(r, kSpan, s, "span"));
    if (word(r, "type") != "scope" || !sym || !symValues_[*sym]) continue;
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
          std::uint64_t{first} + maybeNumber(r, "size").value_or(0), addressSpace));
    }
    const std::string_view symbolName = text(records_[kSym][*sym], "name");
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
  d.functionAt_.assign(addressSpace, -1);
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
  for (const record& r : records_[kType]) need(r, "val");
  for (const record& r : records_[kCsym]) {
    std::string_view name = text(r, "name");
    std::size_t scope = resolve(r, kScope, number(r, "scope"), "scope");
    if (auto t = maybeNumber(r, "type")) resolve(r, kType, *t, "type");
    auto sym = maybeResolve(r, kSym, "sym");
    std::string_view sc = word(r, "sc");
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
    if (const field* f = find(r, "offs")) {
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
  std::string text;
  std::array<char, 1 << 16> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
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
                               return std::pair{lc.where.file, lc.where.line} < k;
                             });
  if (it != code.end() && (it->where.file != file || it->where.line != line)) it = code.end();
  return it;
}
}  // namespace

std::optional<std::uint16_t> debugInfo::addressOf(std::uint32_t file, std::uint32_t line) const {
  auto it = findLine(code_, file, line);
  if (it == code_.end()) return std::nullopt;
  return it->spans.front().first;
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> debugInfo::linesWithCode(
    std::uint32_t file) const {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  auto it = std::lower_bound(code_.begin(), code_.end(), file,
                             [](const lineCode& lc, std::uint32_t f) { return lc.where.file < f; });
  for (; it != code_.end() && it->where.file == file; ++it) {
    out.emplace_back(it->where.line, it->spans.front().first);
  }
  return out;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> debugInfo::codeOf(std::uint32_t file,
                                                                       std::uint32_t line) const {
  auto it = findLine(code_, file, line);
  if (it == code_.end()) return {};
  return it->spans;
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
