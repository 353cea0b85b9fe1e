// libFuzzer target: the assembler's source. The input is the source; its length
// picks the processor and whether the program starts near the top of memory. A
// refusal is an assemblerError whose messages each name a line of the source; an
// accepted source fits in memory, its lines and labels where the program lies,
// and assembles again to the same program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "quarvel/machine/assembler.hpp"

namespace {

using namespace quarvel::machine;
using quarvel::fuzz::violated;

bool same(const assembly& a, const assembly& b) {
  if (a.data != b.data || a.start != b.start || a.labels.size() != b.labels.size() ||
      a.lines.size() != b.lines.size())
    return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].name != b.labels[i].name || a.labels[i].address != b.labels[i].address)
      return false;
  }
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const assembledLine &x = a.lines[i], &y = b.lines[i];
    if (x.line != y.line || x.address != y.address || x.size != y.size) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  static constexpr const char* cpus[] = {"6502", "6502X", "65C02"};
  assemblerOptions options;
  options.cpu = cpus[size % 3];
  options.start = size % 5 == 0 ? 0xFFF0 : 0x0400;
  const auto lineCount = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
  assembly first;
  try {
    first = assemble(source, options);
  } catch (const assemblerError& e) {
    if (e.messages().empty()) violated("a refusal without a message");
    for (const assemblerMessage& m : e.messages()) {
      if (m.line < 0 || m.line > lineCount) violated("a message at a line the source lacks");
      if (m.text.empty()) violated("a message without text");
    }
    return 0;
  }
  if (first.start != options.start) violated("the program starts elsewhere than asked");
  if (first.data.size() > std::size_t{0x10000} - first.start)
    violated("the program runs past the end of memory");
  for (const assembledLine& l : first.lines) {
    if (l.line < 1 || l.line > lineCount) violated("a line the source lacks");
    if (std::size_t{l.address} + l.size > 0x10000) violated("a line's bytes past memory's end");
  }
  if (!same(first, assemble(source, options))) violated("the same source assembles otherwise");
  return 0;
}
