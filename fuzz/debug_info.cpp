// libFuzzer target: ld65 debug files. A refusal is a debugInfoError; an accepted
// file answers every query within its own tables, and is checked against an image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "quarvel/tools/debug_info.hpp"

namespace {

using quarvel::fuzz::violated;
using quarvel::tools::debugInfo;
using quarvel::tools::debugInfoError;

void checkLine(const debugInfo& d, const quarvel::tools::sourceLine& l) {
  if (l.file >= d.files().size()) violated("a line of a file that does not exist");
  (void)d.describe(l);
  if (const auto a = d.addressOf(l.file, l.line)) {
    bool covered = false;
    for (const auto& at : d.linesAt(*a)) covered |= at.file == l.file && at.line == l.line;
    if (!covered) violated("a line's first instruction is not one of its addresses");
  }
}

void query(const debugInfo& d) {
  for (std::uint32_t a = 0; a < 0x10000; a += 7) {
    const auto at = static_cast<std::uint16_t>(a);
    for (const auto& l : d.linesAt(at)) checkLine(d, l);
    if (const auto* f = d.functionAt(at)) {
      if (at < f->start || at >= f->start + f->size) violated("a function that does not cover");
    }
  }
  for (std::uint32_t file = 0; file < d.files().size(); ++file) {
    (void)d.fileNamed(d.files()[file].name);
    for (const auto& [line, address] : d.linesWithCode(file)) {
      if (d.addressOf(file, line) != address) violated("linesWithCode and addressOf disagree");
      if (d.entriesOf(file, line).empty()) violated("a line with code has no entry");
      for (const auto& [first, last] : d.codeOf(file, line)) {
        if (first > last) violated("a code span that ends before it starts");
      }
    }
  }
  for (const auto& f : d.functions()) {
    if (d.functionNamed(f.name) == nullptr) violated("a function not found by its name");
    if (f.declared) checkLine(d, *f.declared);
  }
  for (const auto& c : d.cSymbols()) {
    if (c.function && *c.function >= d.functions().size())
      violated("a C symbol of a function that does not exist");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string folder = quarvel::fuzz::scratchFolder().string();
  try {
    const debugInfo d = debugInfo::parse(text, "fuzz.dbg", folder);
    query(d);
    // The file's own bytes as its program: a check that refuses cleanly or passes.
    try {
      d.checkImage({data, size}, "fuzz.bin", 0x0200);
    } catch (const debugInfoError&) {
    }
  } catch (const debugInfoError&) {
  }
  return 0;
}
