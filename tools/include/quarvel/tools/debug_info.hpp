// ld65's debug-info file (version 2.x), read once into tables of lines, functions and symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::tools {

// A debug file that cannot be used: malformed, truncated, of another version, or
// belonging to another build. what() names the file, and the line where there is one.
class debugInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a source line is: ld65's line types 0, 1 and 2.
enum class lineKind : std::uint8_t {
  assembler,  // a line of ca65 source
  c,          // a line of the C source cc65 compiled
  macro,      // a line inside a macro's expansion, in the macro's own file
};

// A source file as ld65 saw it.
struct sourceFile {
  std::string name;  // as ld65 wrote it: relative to where it ran, or absolute
  std::string path;  // where it was found on disk; empty when it was not found
  bool library;      // cc65's runtime or library, not the user's own source
};

// A line of a source file: `file` indexes debugInfo::files().
struct sourceLine {
  std::uint32_t file;
  std::uint32_t line;
  lineKind kind;
  friend bool operator==(const sourceLine&, const sourceLine&) = default;
};

// A function: a scope of ld65's type `scope` that has a symbol (a C function, or
// a ca65 .proc).
struct function {
  std::string name;    // the C name for a C function ("main"), else the scope's name
  std::string symbol;  // its assembler symbol ("_main")
  std::uint16_t start;
  std::uint32_t size;                  // the function covers [start, start + size)
  std::optional<sourceLine> declared;  // the line of its first byte, when known
};

// A C symbol's storage class.
enum class storage : std::uint8_t {
  external,         // ext: a global, or a function
  staticStorage,    // static
  automatic,        // auto: on cc65's C stack
  registerStorage,  // reg: in the register bank
};

// A C symbol: a variable or a function of the C source.
struct cSymbol {
  std::string name;
  storage sc;
  std::int32_t offset;                   // auto: from the C stack pointer sp; reg: in the bank
  std::optional<std::uint16_t> address;  // ext and static: its address, when known
  std::optional<std::size_t> function;   // the owning function, indexing functions()
};

// A segment of the linked program.
struct segment {
  std::string name;
  std::uint16_t start;  // its first address
  std::uint32_t size;
  std::optional<std::string> outputName;      // the file it was written to, as ld65 names it
  std::optional<std::uint32_t> outputOffset;  // where its bytes lie in that file
  bool code;  // may hold instructions: not one of cc65's data segments, not bss
};

// An assembler symbol: a label or an equate (imports are resolved to their exports).
struct symbol {
  std::string name;
  std::uint16_t value;
  bool label;             // a label (an address); false for an equate
  std::uint32_t size;     // the size ld65 gives it, 0 where it gives none
  bool internal;          // ld65's or cc65's own (__NAME__): any other name for a value wins
  std::string qualified;  // with its scopes, as "main::done"; the name for a global one
};

// The tables of one debug file. Read once; every query is const.
class debugInfo {
 public:
  // Reads `path`. Throws debugInfoError naming the file and the line: a malformed
  // line, an unknown record, an id that does not exist, a truncated file, a version
  // other than 2.x, an address beyond 64 KiB. Records and keys not used are skipped.
  // Sources are looked up relative to the debug file's folder, then as written.
  static debugInfo read(const std::string& path);
  // The same from text in memory: `pathForMessages` names it in errors, sources are
  // looked up in `directory` first.
  static debugInfo parse(std::string_view text, const std::string& pathForMessages,
                         const std::string& directory);

  // Checks that the debug file belongs to the program file `outputBytes` (the whole
  // file as on disk, a sim6502 file with its header), named `outputName` in
  // messages: each segment written to it must lie in the file, and hold the bytes
  // that are loaded at its address; bytes after the last segment must be fill. A
  // segment's output file as ld65 named it (looked up as sources are), where it
  // exists and is not `outputName` itself, must hold the same bytes as those
  // loaded: else the debug file is another build's. A sim6502 file loads at its
  // header's address, a raw image at `rawLoad`. Throws debugInfoError naming both
  // files.
  void checkImage(std::span<const std::uint8_t> outputBytes, const std::string& outputName,
                  std::uint16_t rawLoad = 0) const;

  const std::string& path() const { return path_; }  // the debug file, as given
  const std::vector<sourceFile>& files() const { return files_; }
  const std::vector<function>& functions() const { return functions_; }
  const std::vector<symbol>& symbols() const { return symbols_; }
  const std::vector<cSymbol>& cSymbols() const { return cSymbols_; }
  const std::vector<segment>& segments() const { return segments_; }

  // The source lines whose code or data covers `address`: C lines first, then
  // assembler lines, then macro lines; empty where there are none.
  std::span<const sourceLine> linesAt(std::uint16_t address) const;
  // The first of linesAt: a C line where there is one.
  std::optional<sourceLine> lineAt(std::uint16_t address) const;
  // The address of a line's first instruction (the lowest address of its code),
  // or nothing for a line without code.
  std::optional<std::uint16_t> addressOf(std::uint32_t file, std::uint32_t line) const;
  // Every line of `file` that has code, with the address of its first instruction,
  // sorted by line.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> linesWithCode(std::uint32_t file) const;
  // Where a line's code is entered: the address of its first instruction; for a
  // line of a macro, that of each expansion's (each of its code spans), in
  // address order. Empty for a line without code.
  std::vector<std::uint16_t> entriesOf(std::uint32_t file, std::uint32_t line) const;
  // The code spans [first, last] of a line, in address order: where its instructions lie.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> codeOf(std::uint32_t file,
                                                              std::uint32_t line) const;
  // The file of a name as ld65 wrote it, a path where it was found (the same file
  // however written), or a base name that only one file has.
  std::optional<std::uint32_t> fileNamed(std::string_view nameOrPath) const;
  // The innermost function that covers `address`, or null.
  const function* functionAt(std::uint16_t address) const;
  // The function of a C name ("main") or an assembler symbol ("_main"), or null.
  const function* functionNamed(std::string_view cOrSymbolName) const;
  // "t.c:5": the file as ld65 wrote it, and the line.
  std::string describe(const sourceLine& l) const;

 private:
  struct lineCode {  // one source line's code: its untyped spans in code segments
    std::uint32_t file;
    std::uint32_t line;
    std::uint32_t firstSpan;  // into codeSpans_
    std::uint32_t spanCount;
    bool macro;  // a line of a macro, whose spans are its expansions
  };
  std::string path_;
  std::string directory_;  // where sources and output files are looked up first
  std::vector<sourceFile> files_;
  std::vector<function> functions_;
  std::vector<symbol> symbols_;
  std::vector<cSymbol> cSymbols_;
  std::vector<segment> segments_;
  std::vector<lineCode> code_;  // sorted by file, then line
  std::vector<std::pair<std::uint16_t, std::uint16_t>>
      codeSpans_;                         // [first, last], sorted per line
  std::vector<std::uint32_t> lineIndex_;  // per address, into lineEntries_; 0x10001 entries
  std::vector<sourceLine> lineEntries_;
  std::vector<std::int32_t> functionAt_;  // per address, into functions_; -1 for none

  friend class debugInfoParser;
};

}  // namespace quarvel::tools
