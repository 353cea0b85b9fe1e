// The types of a cc65 program's C variables and functions, read from the
// declarations in its C sources (cc65's debug file gives every C symbol type 0),
// and C values shown as a C debugger shows them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/tools/debug_info.hpp"

namespace quarvel::machine {

enum class cTypeKind : std::uint8_t { integer, pointer, array, structure, other };

struct cType;
using cTypeRef = std::shared_ptr<const cType>;

struct cMember {
  std::string name;
  std::uint16_t offset = 0;
  cTypeRef type;
};

// A C type as cc65 lays it out: char 1 byte, short and int 2, long 4, a pointer 2;
// a struct's members one after the other, a union's all at its start.
struct cType {
  cTypeKind kind = cTypeKind::other;
  std::string name;  // as C writes it: "unsigned int", "char *", "int [3]", "struct point"
  std::uint16_t size = 0;
  bool isSigned = false;  // an integer that is signed
  bool isChar = false;    // plain char, shown as a character
  cTypeRef target;        // a pointer's pointee, an array's element
  std::uint16_t count = 0;
  std::vector<cMember> members;  // a struct's or a union's

  [[nodiscard]] bool scalar() const {
    return kind == cTypeKind::integer || kind == cTypeKind::pointer;
  }
  [[nodiscard]] const cMember* member(std::string_view n) const;
};

// cc65's int, as the type of a variable whose declaration was not read.
[[nodiscard]] cTypeRef guessedInt();
// A pointer to `target`.
[[nodiscard]] cTypeRef pointerTo(cTypeRef target);

// The types declared in a program's C sources: its globals, each function's
// parameters and locals (by the function's C name), and what each function returns.
class cTypes {
 public:
  cTypes() = default;
  // Reads the program's own C sources the debug file names, where they are on disk
  // (cc65's headers too, for their types); a source that cannot be read adds nothing.
  static cTypes read(const tools::debugInfo& info);
  // Adds the declarations of one source's text.
  void addSource(std::string_view text);

  // A variable's type: a local or parameter of `function` (empty for none), else a
  // global; null where no declaration was read.
  [[nodiscard]] cTypeRef variable(std::string_view function, std::string_view name) const;
  // What a function returns; null where its declaration was not read.
  [[nodiscard]] cTypeRef returns(std::string_view function) const;
  // A function's parameters' types, first to last; empty where not read.
  [[nodiscard]] std::vector<cTypeRef> parameters(std::string_view function) const;

 private:
  friend class cDeclarationReader;
  std::map<std::string, cTypeRef, std::less<>> globals_;
  std::map<std::pair<std::string, std::string>, cTypeRef, std::less<>> locals_;
  std::map<std::string, cTypeRef, std::less<>> returns_;
  std::map<std::string, std::vector<cTypeRef>, std::less<>> parameters_;
  std::map<std::string, cTypeRef, std::less<>> tags_;           // "struct point"
  std::map<std::string, cTypeRef, std::less<>> typedefs_;       // typedef names
  std::map<std::string, std::int64_t, std::less<>> constants_;  // #define N 10, enumerators
};

// A scalar's value from its bytes, little-endian, sign-extended for a signed one.
[[nodiscard]] std::int64_t cScalarValue(const cType& t, std::span<const std::uint8_t> bytes);
// A scalar's value at `address` of `memory`.
[[nodiscard]] std::int64_t cScalarAt(const cType& t, std::span<const std::uint8_t, 0x10000> memory,
                                     std::uint16_t address);
// A value as a C debugger shows it, from the bytes at its address (`memory` the
// whole of it): 1225, -3, 'A', 0x0D4A, {1, 2, 3}, {x = 7, tag = 8}.
[[nodiscard]] std::string cValueText(const cType& t, std::span<const std::uint8_t, 0x10000> memory,
                                     std::uint16_t address);
// A scalar's value as its type shows it.
[[nodiscard]] std::string cScalarText(const cType& t, std::int64_t value);
// A scalar in hexadecimal, as wide as its type: 0x04C9, 0x41.
[[nodiscard]] std::string cHexText(const cType& t, std::int64_t value);

}  // namespace quarvel::machine
