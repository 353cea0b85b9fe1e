// Reading program images and the simulator target's header.
#include "quarvel/machine/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quarvel::machine {

namespace {

constexpr std::string_view signature = "sim65";
constexpr std::size_t headerSize = 12;
// The largest file that can hold anything runnable: a header and 64 KiB. One
// byte more is enough to know a file is too large.
constexpr std::size_t largest = headerSize + 0x10000;

// A count of bytes of which `read` were read from a file of `path`, the rest
// (`skipped`, a header) not counted: the whole file's, when more is there than
// was read; "N or more" where the file cannot say (a pipe).
std::string sizeText(const std::string& path, std::size_t read, std::size_t skipped = 0) {
  if (read <= largest) return fmt::format("{} bytes", read - skipped);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size < read) return fmt::format("{} bytes or more", read - skipped);
  return fmt::format("{} bytes", size - skipped);
}

std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::variant<image, std::string> simFile(const std::string& path, std::vector<std::uint8_t> b) {
  if (b.size() < headerSize) {
    return fmt::format("{} is not a simulator program: its header is {} bytes of 12", path,
                       b.size());
  }
  if (b[5] != 2) {
    return fmt::format("{} has header version {}; this runner reads version 2", path, b[5]);
  }
  if (b[6] > 1) {
    return fmt::format("{} is for CPU type {}; this runner runs 0 (6502) and 1 (65C02)", path,
                       b[6]);
  }
  simProgram p{.cmos = b[6] == 1,
               .stackPointer = b[7],
               .load = word(b, 8),
               .reset = word(b, 10),
               .bytes = {b.begin() + headerSize, b.end()}};
  if (p.load + p.bytes.size() > 0x10000) {
    return fmt::format("{} does not fit: {} at ${:04X} run past $FFFF", path,
                       sizeText(path, b.size(), headerSize), p.load);
  }
  return image{{}, std::move(p)};
}

}  // namespace

std::variant<image, std::string> readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read image {}: {}", path, std::strerror(errno));
  std::vector<std::uint8_t> bytes(largest + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return fmt::format("cannot read image {}: {}", path, std::strerror(errno));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.empty()) return fmt::format("image {} is empty", path);
  if (bytes.size() >= signature.size() &&
      std::equal(signature.begin(), signature.end(), bytes.begin())) {
    return simFile(path, std::move(bytes));
  }
  if (bytes.size() > 0x10000) {
    return fmt::format("image {} is larger than 64 KiB: {}", path, sizeText(path, bytes.size()));
  }
  return image{std::move(bytes), std::nullopt};
}

}  // namespace quarvel::machine
