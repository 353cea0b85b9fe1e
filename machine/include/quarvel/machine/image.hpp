// The program images quarvel-run loads: raw binaries, and the files cc65 writes
// for its simulator target, with their 12-byte header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarvel::machine {

// A file of cc65's simulator target: the header's fields and the bytes after it.
struct simProgram {
  bool cmos = false;              // CPU type 1, the 65C02; 0 is the 6502
  std::uint8_t stackPointer = 0;  // zero-page address of the C stack pointer, a word
  std::uint16_t load = 0;         // where the bytes go
  std::uint16_t reset = 0;        // where execution starts
  std::vector<std::uint8_t> bytes;
};

// What a file holds: a raw image, or a simulator-target program.
struct image {
  std::vector<std::uint8_t> bytes;  // a raw image's bytes
  std::optional<simProgram> sim;    // set for a simulator-target file
};

// Reads a file: a simulator-target program when it starts with cc65's signature,
// a raw image otherwise. Returns the image, or what is wrong with it, naming the
// file: unreadable, empty, or a header that is malformed, of another version or
// CPU type, or an image that runs past $FFFF.
std::variant<image, std::string> readImage(const std::string& path);

}  // namespace quarvel::machine
