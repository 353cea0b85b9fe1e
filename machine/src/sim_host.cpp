// The simulator target's host calls.
#include "quarvel/machine/sim_host.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "quarvel/machine/line_ends.hpp"

namespace quarvel::machine {

namespace {

void setResult(computer& m, int value) {
  const auto v = static_cast<std::uint16_t>(value);
  m.processor.registers.setA(static_cast<std::uint8_t>(v));
  m.processor.registers.setX(static_cast<std::uint8_t>(v >> 8));
}

int resultOf(const computer& m) {
  return m.processor.registers.getA() | m.processor.registers.getX() << 8;
}

// A name the program gave: the bytes at `at` up to the first zero, at most a
// path's length; nothing for a longer one.
std::optional<std::string> nameAt(const computer& m, std::uint16_t at) {
  std::string name;
  for (int i = 0; i < 4096; ++i) {
    const std::uint8_t c = m.memory[static_cast<std::uint16_t>(at + i)];
    if (c == 0) return name;
    name += static_cast<char>(c);
  }
  return std::nullopt;
}

// Whether a name stays in the current directory and below, by its words: not
// absolute, and no ".." taking it above where it started.
bool staysBeneath(std::string_view name) {
  if (name.starts_with('/')) return false;
  int depth = 0;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return true;
}

// Opens a name beneath the current directory: the kernel's openat2 with
// RESOLVE_BENEATH refuses absolute names, a climb out with "..", and a symbolic
// link that leads out; where the kernel lacks it (or the system is not Linux, as
// WebAssembly's is not), the words of the name are checked. A name refused fails
// as a missing one does.
int openBeneath(const std::string& name, int flags) {
#ifdef __linux__
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  if (!staysBeneath(name)) {
    errno = ENOENT;
    return -1;
  }
  return ::open(name.c_str(), flags | O_CLOEXEC, 0666);
}

// cc65's open flags, not the host's: bits 0-1 the access (1 read, 2 write, 3
// both), then create, truncate, append, exclusive.
std::optional<int> hostFlags(int cc65) {
  int flags = 0;
  switch (cc65 & 0x03) {
    case 0x01:
      flags = O_RDONLY;
      break;
    case 0x02:
      flags = O_WRONLY;
      break;
    case 0x03:
      flags = O_RDWR;
      break;
    default:
      return std::nullopt;
  }
  if ((cc65 & 0x10) != 0) flags |= O_CREAT;
  if ((cc65 & 0x20) != 0) flags |= O_TRUNC;
  if ((cc65 & 0x40) != 0) flags |= O_APPEND;
  if ((cc65 & 0x80) != 0) flags |= O_EXCL;
  return flags;
}

}  // namespace

simHost::simHost(std::uint8_t stackPointer, std::vector<std::string> argv, bool anyPath,
                 lineEnds* lines)
    : stackPointer_(stackPointer),
      argv_(std::move(argv)),
      anyPath_(anyPath),
      lines_(lines),
      files_{0, 1, 2} {}

simHost::simHost(std::uint8_t stackPointer, std::vector<std::string> argv, simStreams streams)
    : stackPointer_(stackPointer),
      argv_(std::move(argv)),
      anyPath_(false),
      lines_(nullptr),
      files_{0, 1, 2},
      streams_(std::move(streams)) {}

simHost::~simHost() {
  for (std::size_t fd = 3; fd < files_.size(); ++fd) {
    if (files_[fd] >= 0) ::close(files_[fd]);
  }
}

std::uint16_t simHost::stackTop(const computer& m) const { return m.word(stackPointer_); }

void simHost::setStackTop(computer& m, std::uint16_t sp) const {
  m.setZeroPageWord(stackPointer_, sp);
}

simHost::result simHost::call(computer& m) {
  registers& r = m.processor.registers;
  const std::uint16_t pc = r.getPC();
  if (pc == exitCall) return {r.getA(), std::nullopt};
  switch (pc) {
    case 0xFFF4:
      setResult(m, open(m));
      break;
    case 0xFFF5:
      setResult(m, close(resultOf(m)));
      break;
    case 0xFFF6:
      setResult(m, read(m));
      break;
    case 0xFFF7:
      setResult(m, write(m));
      break;
    case 0xFFF8:
      if (auto failure = args(m)) return {std::nullopt, std::move(failure)};
      break;
    default:
      return {std::nullopt, fmt::format("PC reached ${:04X}, which holds no host call", pc)};
  }
  // Back to the caller, as RTS does.
  const auto s = r.getSP();
  const auto low = m.memory[static_cast<std::uint16_t>(0x0100 | static_cast<std::uint8_t>(s + 1))];
  const auto high = m.memory[static_cast<std::uint16_t>(0x0100 | static_cast<std::uint8_t>(s + 2))];
  r.setSP(static_cast<std::uint8_t>(s + 2));
  r.setPC(static_cast<std::uint16_t>((low | high << 8) + 1));
  return {};
}

// open(name, flags, ...): everything on the C stack, Y bytes of it; popped.
int simHost::open(computer& m) {
  const std::uint8_t size = m.processor.registers.getY();
  const std::uint16_t sp = stackTop(m);
  const std::uint16_t nameAddress = m.word(static_cast<std::uint16_t>(sp + size - 2));
  const int cc65Flags = m.word(static_cast<std::uint16_t>(sp + size - 4));
  setStackTop(m, static_cast<std::uint16_t>(sp + size));
  const auto name = nameAt(m, nameAddress);
  const auto flags = hostFlags(cc65Flags);
  if (!name || !flags || size < 4 || streams_) return -1;
  const int fd =
      anyPath_ ? ::open(name->c_str(), *flags | O_CLOEXEC, 0666) : openBeneath(*name, *flags);
  if (fd < 0) return -1;
  for (std::size_t i = 3; i < files_.size(); ++i) {
    if (files_[i] < 0) {
      files_[i] = fd;
      return static_cast<int>(i);
    }
  }
  if (files_.size() >= 0x7FFF) {
    ::close(fd);
    return -1;
  }
  files_.push_back(fd);
  return static_cast<int>(files_.size() - 1);
}

// close(fd): the process's own streams stay open for the runner.
int simHost::close(int fd) {
  const int host = hostFile(fd);
  if (host < 0) return -1;
  files_[static_cast<std::size_t>(fd)] = -1;
  return fd <= 2 ? 0 : (::close(host) == 0 ? 0 : -1);
}

int simHost::hostFile(int fd) const {
  if (fd < 0 || static_cast<std::size_t>(fd) >= files_.size()) return -1;
  return files_[static_cast<std::size_t>(fd)];
}

// read and write(fd, buffer, count): count in A/X, the buffer at sp+0, fd at
// sp+2; pops 4. The count stops at the end of memory: no wrap into page zero.
simHost::transfer simHost::popTransfer(computer& m) const {
  const std::uint16_t sp = stackTop(m);
  const std::uint16_t buffer = m.word(sp);
  const int fd = m.word(static_cast<std::uint16_t>(sp + 2));
  setStackTop(m, static_cast<std::uint16_t>(sp + 4));
  const auto count = static_cast<std::uint16_t>(resultOf(m));
  return {fd, buffer, std::min<std::size_t>(count, 0x10000 - buffer)};
}

// From a file or a pipe the count is filled up to the end; from a terminal, one
// line is enough.
int simHost::read(computer& m) {
  const auto [fd, buffer, count] = popTransfer(m);
  const int host = hostFile(fd);
  if (host < 0) return -1;
  if (streams_) {
    if (host != 0) return -1;
    return static_cast<int>(streams_->read({&m.memory[buffer], count}));
  }
  const bool terminal = isatty(host) != 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(host, &m.memory[buffer + done], count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<int>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (terminal) break;
  }
  return static_cast<int>(done);
}

int simHost::write(computer& m) {
  const auto [fd, buffer, count] = popTransfer(m);
  const int host = hostFile(fd);
  if (host < 0) return -1;
  if (streams_) {
    if (host != 1 && host != 2) return -1;
    streams_->write(host, {&m.memory[buffer], count});
    return static_cast<int>(count);
  }
  if (fd == 1) std::fflush(stdout);  // after what the runner itself has printed
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(host, &m.memory[buffer + done], count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  if (lines_ != nullptr && done > 0) lines_->wrote(host, m.memory[buffer + done - 1]);
  return static_cast<int>(done);
}

// The program's arguments: the strings and argv (argc + 1 words, the last 0) on
// the C stack, argv's address stored where A/X points, argc in A/X.
std::optional<std::string> simHost::args(computer& m) {
  const auto argvWord = static_cast<std::uint16_t>(resultOf(m));
  std::size_t size = 2 * (argv_.size() + 1);
  for (const std::string& a : argv_) size += a.size() + 1;
  const std::uint16_t sp = stackTop(m);
  if (size > 0x1000 || sp < 0x0200 + size) {
    return fmt::format("the program's arguments ({} bytes) do not fit on its stack", size);
  }
  const auto base = static_cast<std::uint16_t>(sp - size);
  auto text = static_cast<std::uint16_t>(base + 2 * (argv_.size() + 1));
  for (std::size_t i = 0; i < argv_.size(); ++i) {
    const auto slot = static_cast<std::uint16_t>(base + 2 * i);
    m.memory[slot] = static_cast<std::uint8_t>(text);
    m.memory[static_cast<std::uint16_t>(slot + 1)] = static_cast<std::uint8_t>(text >> 8);
    for (const char c : argv_[i]) m.memory[text++] = static_cast<std::uint8_t>(c);
    m.memory[text++] = 0;
  }
  const auto last = static_cast<std::uint16_t>(base + 2 * argv_.size());
  m.memory[last] = 0;
  m.memory[static_cast<std::uint16_t>(last + 1)] = 0;
  m.memory[argvWord] = static_cast<std::uint8_t>(base);
  m.memory[static_cast<std::uint16_t>(argvWord + 1)] = static_cast<std::uint8_t>(base >> 8);
  setStackTop(m, base);
  setResult(m, static_cast<int>(argv_.size()));
  return std::nullopt;
}

}  // namespace quarvel::machine
