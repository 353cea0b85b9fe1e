// libFuzzer target: label files. A refusal is a message naming the file; the
// entries of an accepted file, written back as ld65 writes them, read the same,
// and the labels made of them name what they say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "fuzz.hpp"
#include "quarvel/machine/labels.hpp"

namespace {

using quarvel::fuzz::violated;
using quarvel::machine::labelEntry;
using quarvel::machine::labels;

std::string written(const std::vector<labelEntry>& entries) {
  std::string text;
  for (const labelEntry& e : entries) text += fmt::format("al {:06X} .{}\n", e.address, e.name);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = labels::parse(text, "fuzz.lbl");
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    if (!error->starts_with("fuzz.lbl")) violated("a refusal that does not name the file");
    return 0;
  }
  const auto& entries = std::get<std::vector<labelEntry>>(parsed);
  labels l;
  for (const labelEntry& e : entries) l.add(e.address, e.name);
  for (const labelEntry& e : entries) {
    if (l.nameOf(e.address).empty()) violated("an address given a name has none");
    const auto a = l.addressOf(e.name);
    if (a ? *a != e.address : !l.isAmbiguous(e.name))
      violated("a name that is not ambiguous lost its address");
  }
  if (entries.empty()) return 0;  // only constants: nothing to write back
  auto again = labels::parse(written(entries), "again.lbl");
  const auto* back = std::get_if<std::vector<labelEntry>>(&again);
  if (back == nullptr) violated("labels written back are refused");
  if (back->size() != entries.size()) violated("labels written back read another count");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((*back)[i].name != entries[i].name || (*back)[i].address != entries[i].address)
      violated("labels written back read otherwise");
  }
  return 0;
}
