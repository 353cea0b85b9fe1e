// Trace lines from tables: the fixed columns written digit by digit, what an
// address shows formatted once and kept.
#include "trace.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/machine/line_ends.hpp"

namespace quarvel::cli {

namespace {

constexpr std::string_view hexDigits = "0123456789ABCDEF";

void putHex(char* at, std::uint8_t value) {
  at[0] = hexDigits[value >> 4];
  at[1] = hexDigits[value & 0xF];
}

// Copies a cached text whose string holds at least `slot` characters: a fixed
// block of them where it fits, which the compiler copies with no call; the end
// of the text copied.
constexpr std::size_t slot = 48;
char* copySlot(char* to, const std::string& text) {
  if (text.size() <= slot) [[likely]] {
    std::memcpy(to, text.data(), slot);
  } else {
    std::copy_n(text.data(), text.size(), to);
  }
  return to + text.size();
}

void append(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

}  // namespace

blockWriter::blockWriter(std::FILE* out, bool lineByLine, machine::lineEnds* lines)
    : out_(out), lineByLine_(lineByLine), lines_(out == stdout ? lines : nullptr) {}

blockWriter::~blockWriter() {
  flush();
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

// The filled buffer to the thread, once it has written the last; or written here.
void blockWriter::handOff(bool here) {
  fmt::memory_buffer& full = buffers_[filling_];
  if (out_ == nullptr || full.size() == 0) return;
  if (lines_ != nullptr) lines_->wrote(1, static_cast<std::uint8_t>(full.data()[full.size() - 1]));
  if (here) {
    std::fwrite(full.data(), 1, full.size(), out_);
    full.clear();
    return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { writeBlocks(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !writing_; });
  writing_ = true;
  filling_ ^= 1;
  buffers_[filling_].clear();
  lock.unlock();
  changed_.notify_all();
}

void blockWriter::flush() {
  // What a short trace has is written here, with no thread to start.
  handOff(lineByLine_ || !thread_.joinable());
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !writing_; });
}

void blockWriter::writeBlocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return writing_ || quit_; });
    if (!writing_) return;
    const fmt::memory_buffer& block = buffers_[filling_ ^ 1];
    lock.unlock();
    std::fwrite(block.data(), 1, block.size(), out_);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

traceFormatter::traceFormatter(model m, naming n)
    : model_(m),
      naming_(n),
      named_(n.names != nullptr && !n.names->empty()),
      heads_(0x10000),
      tails_(0x10000) {
  for (unsigned code = 0; code < 256; ++code) {
    lengths_[code] = static_cast<std::uint8_t>(
        std::max<std::int64_t>(opcodeAt(m, static_cast<std::uint8_t>(code)).bytes, 1));
  }
}

const std::string& traceFormatter::headAt(std::uint16_t pc,
                                          const std::array<std::uint8_t, 0x10000>& memory) {
  const std::array<std::uint8_t, 3> line{memory[pc], memory[static_cast<std::uint16_t>(pc + 1)],
                                         memory[static_cast<std::uint16_t>(pc + 2)]};
  const std::size_t length = lengths_[line[0]];
  std::uint32_t bytes = 0;
  for (std::size_t i = 0; i < length; ++i) bytes |= std::uint32_t{line[i]} << (8 * i);
  head& h = heads_[pc];
  if (h.bytes == bytes) return h.text;
  h.bytes = bytes;
  std::array<char, 9> shown{};  // up to "A9 42 FF" and its terminator
  auto* end = shown.data();
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) *end++ = ' ';
    putHex(end, line[i]);
    end += 2;
  }
  const std::string_view shownBytes(shown.data(), static_cast<std::size_t>(end - shown.data()));
  const machine::labels* names = naming_.names;
  h.text.clear();
  h.text.reserve(slot);
  if (named_) {
    const std::string text =
        disassemble({line.data(), length}, pc, model_,
                    [names](std::uint16_t a) { return std::string(names->nameOf(a)); });
    fmt::format_to(std::back_inserter(h.text), "{:04X}  {:<8}  {:<24}", pc, shownBytes, text);
  } else {
    fmt::format_to(std::back_inserter(h.text), "{:04X}  {:<8}  {:<12}", pc, shownBytes,
                   disassemble({line.data(), length}, pc, model_));
  }
  return h.text;
}

const std::string& traceFormatter::tailAt(std::uint16_t pc) {
  tail& t = tails_[pc];
  if (t.known) return t.text;
  t.known = true;
  t.text.reserve(slot);
  const std::string_view own = named_ ? naming_.names->nameOf(pc) : std::string_view();
  const std::string source = sourceOf(pc, naming_.debug);
  if (!own.empty()) t.text.append("  ").append(own);
  if (!source.empty()) t.text.append("  ").append(source);
  t.text.push_back('\n');
  return t.text;
}

void traceFormatter::line(fmt::memory_buffer& out, const registers& r,
                          const std::array<std::uint8_t, 0x10000>& memory, std::uint64_t cycles) {
  const std::uint16_t pc = r.getPC();
  const std::string& before = headAt(pc, memory);
  const std::string& after = tailAt(pc);
  constexpr std::string_view columns = "A:00 X:00 Y:00 P:00 SP:00 CYC:";
  const fmt::format_int count(cycles);
  // The line goes straight into the buffer, made room for once; the cached
  // columns are copied in blocks of a fixed size, which their strings hold.
  const std::size_t start = out.size();
  const std::size_t length = before.size() + columns.size() + count.size() + after.size();
  out.try_resize(start + length + 2 * slot);
  char* at = copySlot(out.data() + start, before);
  char* cyclesAt = std::copy(columns.begin(), columns.end(), at);
  putHex(at + 2, r.getA());
  putHex(at + 7, r.getX());
  putHex(at + 12, r.getY());
  putHex(at + 17, r.getP());
  putHex(at + 23, r.getSP());
  at = std::copy(count.data(), count.data() + count.size(), cyclesAt);
  copySlot(at, after);
  out.try_resize(start + length);
}

void busTraceLine(fmt::memory_buffer& out, std::uint64_t cycle, std::uint16_t address,
                  std::uint8_t value, char direction) {
  // The cycle right-aligned in ten columns, or wider where it needs more.
  const fmt::format_int count(cycle);
  constexpr std::size_t width = 10;
  std::array<char, 32> text{};
  std::size_t at = count.size() < width ? width - count.size() : 0;
  std::fill_n(text.data(), at, ' ');
  std::memcpy(text.data() + at, count.data(), count.size());
  at += count.size();
  constexpr std::string_view rest = "  0000  00  r\n";
  std::memcpy(text.data() + at, rest.data(), rest.size());
  putHex(text.data() + at + 2, static_cast<std::uint8_t>(address >> 8));
  putHex(text.data() + at + 4, static_cast<std::uint8_t>(address));
  putHex(text.data() + at + 8, value);
  text[at + 12] = direction;
  append(out, {text.data(), at + rest.size()});
}

}  // namespace quarvel::cli
