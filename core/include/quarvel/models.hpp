// The processor models: each a table of its part's opcodes, chosen at compile
// time as a parameter of step and run, or at run time by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarvel/detail/nmos6502_table.hpp"
#include "quarvel/detail/table.hpp"
#include "quarvel/detail/wdc65c02_table.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/export.hpp"

namespace quarvel {

// The models by value, for callers that choose one at run time.
enum class model : std::uint8_t {
  nmos6502,            // the NMOS 6502 with its 105 undocumented opcodes
  nmos6502Documented,  // the 151 of the datasheet; the others are refused
  ricoh2a03,           // the NES's processor: D changes no arithmetic
  wdc65c02,            // the WDC W65C02S
};

// The whole NMOS part: all 256 opcodes, the undocumented ones as parts in
// machines were measured to run them (ANE and LXA with the constant $EE), and
// the twelve JAM opcodes halting the processor.
struct nmos6502 {
  static constexpr detail::table rows = detail::nmos6502Table<detail::decimalNmos, 0xEE>();
  static constexpr bool cmos = false;
  static constexpr model id = model::nmos6502;
};

// The 151 documented opcodes; the other 105 are refused with lineError and
// change nothing. What executeLine, step(state&) and the self-check run.
struct nmos6502Documented {
  static constexpr detail::table rows = detail::documentedOnly(nmos6502::rows);
  static constexpr bool cmos = false;
  static constexpr model id = model::nmos6502Documented;
};

// The Ricoh 2A03 of the NES: the NMOS part whose D flag can be set and cleared
// but changes no arithmetic, and whose LXA uses the constant $FF (A = X = the
// operand), as NES software and its test programs expect.
struct ricoh2a03 {
  static constexpr detail::table rows = detail::nmos6502Table<detail::decimalNone, 0xFF>();
  static constexpr bool cmos = false;
  static constexpr model id = model::ricoh2a03;
};

// The WDC W65C02S: its new instructions and the (zp) mode, RMB, SMB, BBR and
// BBS, WAI and STP, the CMOS corrections and timing, and NOPs in the slots that
// have no instruction.
struct wdc65c02 {
  static constexpr detail::table rows = detail::wdc65c02Table();
  static constexpr bool cmos = true;
  static constexpr model id = model::wdc65c02;
};

static_assert(detail::filledSlots(nmos6502::rows) == 256, "the NMOS part fills every slot");
static_assert(detail::filledSlots(nmos6502Documented::rows) == 151,
              "the 151 documented opcodes, no more");
static_assert(detail::filledSlots(wdc65c02::rows) == 256, "the 65C02 fills every slot");

// quarvel-run's names for the models: "nmos6502", "nmos6502-documented",
// "2a03" and "65c02".
[[nodiscard]] QUARVEL_API std::string_view nameOf(model m);
// The model of a name, or nothing for a name that is none of them.
[[nodiscard]] QUARVEL_API std::optional<model> modelNamed(std::string_view name);

// The descriptor of an opcode byte's slot in a model's table. Only the
// documented table's descriptors carry a line behaviour (action).
[[nodiscard]] QUARVEL_API const opcode& opcodeAt(model m, std::uint8_t code);

}  // namespace quarvel
