// quarvel._quarvel: the processor on a mapped bus for Python, with ld65's debug
// file and coverage. The package (quarvel/__init__.py) adds what is easier said
// in Python: labels, loading files, the assembler and the named tuples.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarvel/cpu.hpp"
#include "quarvel/disassemble.hpp"
#include "quarvel/execute.hpp"
#include "quarvel/machine/assembler.hpp"
#include "quarvel/machine/c_function.hpp"
#include "quarvel/machine/computer.hpp"
#include "quarvel/machine/driver.hpp"
#include "quarvel/machine/image.hpp"
#include "quarvel/machine/labels.hpp"
#include "quarvel/machine/names.hpp"
#include "quarvel/machine/sim_host.hpp"
#include "quarvel/mapped_bus.hpp"
#include "quarvel/models.hpp"
#include "quarvel/run.hpp"
#include "quarvel/step.hpp"
#include "quarvel/tools/counts.hpp"
#include "quarvel/tools/coverage.hpp"
#include "quarvel/tools/debug_info.hpp"
#include "quarvel/version.hpp"

namespace py = pybind11;

namespace {

using quarvel::cpu;
using quarvel::mappedBus;
using quarvel::model;

// quarvel.Error, and its kind for a processor stopped by JAM or STP, which only
// reset restarts.
class quarvelError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
class haltedError : public quarvelError {
  using quarvelError::quarvelError;
};

// The name of a value's type, for a TypeError.
std::string typeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

// pybind11's own conversion to std::string also takes bytes, so the type is checked first and the
// caller gets a TypeError that names the argument.
std::string text(const py::handle& value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(fmt::format("{} must be a str, not {}", what, typeName(value)));
  }
  return value.cast<std::string>();
}

// Takes True and False alone: an int such as 1 is refused rather than read as true. Python has one
// True object and bool cannot be subclassed, so comparing pointers settles the value.
bool flag(const py::handle& value, const char* what) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(fmt::format("{} must be a bool, not {}", what, typeName(value)));
  }
  return value.ptr() == Py_True;
}

// Turns a model's name into its value and an unknown name into a ValueError, which shows the name
// in quotes. The machine's constructor, stateFrom and disassemble all look models up here.
model modelOf(const std::string& name) {
  if (const auto m = quarvel::modelNamed(name)) return *m;
  throw py::value_error(fmt::format(
      "not a model: {:?}; the models are nmos6502, nmos6502-documented, 2a03 and 65c02", name));
}

// A Python int as a long long. One of any size is taken: past a long long it is
// out of every range all the same, and says so as one that fits would.
long long integer(const py::handle& value, const char* what) {
  // bool derives from int in Python, so True passes this check and counts as 1. A caller that must
  // tell them apart tests for bool itself, as cCallLayout does.
  if (!PyLong_Check(value.ptr())) {
    throw py::type_error(
        fmt::format("{} must be an int, not {}", what, Py_TYPE(value.ptr())->tp_name));
  }
  // On overflow the call sets this flag and leaves no Python exception pending, so the error
  // raised below is the one that the caller sees. Its text prints the Python object, since n does
  // not hold the value then.
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) {
    throw py::value_error(
        fmt::format("{} {} is out of range", what, py::str(value).cast<std::string>()));
  }
  return n;
}

// The range is checked before the cast, which would wrap silently: 0x10000 would become address 0
// and -1 would become $FFFF.
std::uint16_t address(long long value, const char* what = "address") {
  if (value < 0 || value > 0xFFFF) {
    throw py::value_error(fmt::format("{} {} is not in $0000 to $FFFF", what, value));
  }
  return static_cast<std::uint16_t>(value);
}

std::uint8_t byte(long long value, const char* what) {
  if (value < 0 || value > 0xFF) {
    throw py::value_error(fmt::format("{} must be a byte, 0 to 255: {}", what, value));
  }
  return static_cast<std::uint8_t>(value);
}

// Two checks in turn: integer() raises a TypeError for what is not an int, then the overload for
// long long raises a ValueError for what is out of range. The byte pair below works the same way.
std::uint16_t address(const py::handle& value, const char* what = "address") {
  return address(integer(value, what), what);
}
std::uint8_t byte(const py::handle& value, const char* what) {
  return byte(integer(value, what), what);
}

// The pages of a range of addresses, as Python gives it: range(0xD000, 0xD100).
struct pageRange {
  std::uint16_t first;
  // Inclusive, so that the top of memory fits in 16 bits: range(0xFF00, 0x10000) gives $FF00 to
  // $FFFF, where an exclusive end of 0x10000 would wrap to 0.
  std::uint16_t last;
};

pageRange pagesOf(const py::object& addresses) {
  // The type is looked up in builtins because start, stop and step are read as attributes next,
  // and other objects, such as a slice, have attributes of the same names.
  if (!py::isinstance(addresses, py::module_::import("builtins").attr("range"))) {
    throw py::type_error("addresses must be a range of whole pages, as range(0xD000, 0xD100)");
  }
  const auto start = integer(addresses.attr("start"), "the range's start");
  const auto stop = integer(addresses.attr("stop"), "the range's stop");
  const auto step = integer(addresses.attr("step"), "the range's step");
  // An empty range fails on start >= stop, so the code that follows can count on at least one
  // page. Stop may be 0x10000 itself, one past the last address. For example, range(0xD000,
  // 0xD080) fails because 0xD080 leaves 0x80 when divided by 256.
  if (step != 1 || start < 0 || stop > 0x10000 || start >= stop || start % 256 != 0 ||
      stop % 256 != 0) {
    throw py::value_error(fmt::format(
        "range({:#06x}, {:#06x}) is not a range of whole pages in 64 KiB: it starts and stops at "
        "multiples of 0x100",
        start, stop));
  }
  return {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(stop - 1)};
}

// The bytes of a bytes-like object, as one contiguous buffer.
py::buffer_info bytesOf(const py::object& data) {
  if (PyObject_CheckBuffer(data.ptr()) == 0) {
    throw py::type_error(
        fmt::format("data must be bytes-like (bytes, bytearray, a memoryview or an array), not {}",
                    typeName(data)));
  }
  // The buffer_info holds the exporter's buffer until it is destroyed, so a caller must keep it
  // alive for as long as it reads info.ptr.
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
  // info.size counts items, not bytes. With an item size of 1 the two are the same, which the
  // callers rely on when they copy info.size bytes; an array of 16-bit numbers is refused here.
  if (info.ndim > 1 || info.itemsize != 1) {
    throw py::type_error("data must be bytes-like: bytes, bytearray, a memoryview or an array");
  }
  return info;
}

// A Python device on some pages.
struct pythonDevice {
  py::object read;   // read(address) -> int, or None: reads give $FF
  py::object write;  // write(address, value), or None: writes are lost
};

// The machine: the processor, 64 KiB of memory behind a mapped bus, and the
// devices that Python maps over it.
class machine {
  quarvel::machine::computer hw_;

 public:
  explicit machine(const std::string& modelName) : hw_(modelOf(modelName)) {
    // As the reset sequence leaves them, without running it: I set, S at $FD.
    c.registers.setP(quarvel::machine::pBit5 | quarvel::flagI);
    c.registers.setSP(0xFD);
  }
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;
  ~machine() = default;

  cpu& c = hw_.processor;
  // A cc65 simulator program's host calls, and its exit status once it exited.
  std::unique_ptr<quarvel::machine::simHost> host;
  std::optional<int> exitStatus;
  // The program file loaded with load_sim6502, against which a debug file is checked.
  std::string programName;
  std::vector<std::uint8_t> programFile;
  // ld65's debug file of the program loaded, when one is.
  std::shared_ptr<const quarvel::tools::debugInfo> debug;
  std::shared_ptr<const quarvel::machine::cTypes> types;  // of debug's C sources
  // What runs counted while coverage was on: kept across runs and calls.
  std::unique_ptr<quarvel::tools::executionCounts> counts;
  // Its three pointers are set by the first setCoverage(true) and lead into counts, so counts must
  // not be replaced without setting them again.
  quarvel::runCounters counters;
  bool coverage = false;

  // The counts are made the first time coverage is turned on, so a machine that never uses it does
  // not pay for them. Turning it off only clears the flag; turning it on again goes on adding to
  // the same counts.
  void setCoverage(bool on) {
    if (on && !counts) {
      counts = std::make_unique<quarvel::tools::executionCounts>();
      counters.executed = counts->executed.data();
      counters.taken = counts->taken.data();
      counters.cycles = counts->cycles.data();
    }
    coverage = on;
  }

  [[nodiscard]] model cpuModel() const { return hw_.cpuModel; }
  std::array<std::uint8_t, 0x10000>& memory() { return hw_.memory; }
  mappedBus& bus() { return hw_.bus; }
  quarvel::machine::computer& computer() { return hw_; }

  void mapDevice(const py::object& addresses, const py::object& read, const py::object& write) {
    const pageRange r = pagesOf(addresses);
    for (const py::object* f : {&read, &write}) {
      if (!f->is_none() && PyCallable_Check(f->ptr()) == 0) {
        throw py::type_error(
            fmt::format("read and write must be callables, or None, not {}", typeName(*f)));
      }
    }
    if (read.is_none() && write.is_none()) {
      throw py::type_error(
          "a device needs read=, write= or both: one with neither would only read $FF");
    }
    auto d = std::make_shared<pythonDevice>(pythonDevice{read, write});
    hw_.bus.mapDevice(r.first, r.last, {&deviceRead, &deviceWrite, d.get()});
    for (unsigned page = r.first >> 8; page <= r.last >> 8U; ++page) {
      devices_[page] = d;
      kinds_[page] = pageDevice;
    }
  }

  void mapRom(const py::object& at, const py::object& data) {
    const long long start = address(at, "start");
    const py::buffer_info info = bytesOf(data);
    const auto size = static_cast<long long>(info.size);
    if (start < 0 || start % 256 != 0 || size == 0 || size % 256 != 0 || start + size > 0x10000) {
      throw py::value_error(
          fmt::format("a ROM is whole pages in 64 KiB: {} bytes at {:#06x} are not", size, start));
    }
    const auto first = static_cast<std::uint16_t>(start);
    const auto last = static_cast<std::uint16_t>(start + size - 1);
    std::memcpy(&hw_.memory[first], info.ptr, static_cast<std::size_t>(size));
    hw_.bus.mapRom(
        first, last,
        std::span<const std::uint8_t>(&hw_.memory[first], static_cast<std::size_t>(size)));
    forget(first, last);
    for (unsigned page = first >> 8U; page <= last >> 8U; ++page) kinds_[page] = pageRom;
  }

  void unmap(const py::object& addresses) {
    const pageRange r = pagesOf(addresses);
    hw_.bus.mapRam(r.first, r.last,
                   std::span<std::uint8_t>(&hw_.memory[r.first], r.last - r.first + 1U));
    forget(r.first, r.last);
  }

  // What each page is: RAM, ROM or a device.
  static constexpr std::uint8_t pageRam = 0;
  // _pages hands these numbers to Python as they are, one byte for each page, so changing a value
  // changes what the package reads.
  static constexpr std::uint8_t pageRom = 1;
  static constexpr std::uint8_t pageDevice = 2;
  [[nodiscard]] const std::array<std::uint8_t, 256>& pageKinds() const { return kinds_; }

 private:
  // Called by the bus with the pointer that mapDevice gave it. An exception raised in the Python
  // function, or by the checks here, travels as a C++ exception through the running processor to
  // the Python caller; runFor takes its breakpoint away on the way.
  static std::uint8_t deviceRead(void* context, std::uint16_t a) {
    const auto& d = *static_cast<pythonDevice*>(context);
    if (d.read.is_none()) return 0xFF;
    const py::object value = d.read(a);
    if (!PyLong_Check(value.ptr())) {
      throw py::type_error(fmt::format("the device's read of ${:04X} returned {}, not an int", a,
                                       py::repr(value).cast<std::string>()));
    }
    // integer() is not used here, so that the message can name the address that was read as well
    // as the value that came back.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || v < 0 || v > 0xFF) {
      throw py::value_error(fmt::format("the device's read of ${:04X} returned {}, not a byte", a,
                                        py::str(value).cast<std::string>()));
    }
    return static_cast<std::uint8_t>(v);
  }
  static void deviceWrite(void* context, std::uint16_t a, std::uint8_t value) {
    const auto& d = *static_cast<pythonDevice*>(context);
    // Whatever the Python function returns is ignored.
    if (!d.write.is_none()) d.write(a, value);
  }
  // Releases the devices of these pages and marks them as RAM. The bus must already be mapped to
  // something else there, since dropping the last reference destroys the device that it pointed
  // to; mapRom and unmap both remap first.
  void forget(std::uint16_t first, std::uint16_t last) {
    for (unsigned page = first >> 8U; page <= last >> 8U; ++page) {
      devices_[page].reset();
      kinds_[page] = pageRam;
    }
  }

  // One owner slot for each page of 256 bytes, empty where no device is mapped.
  std::array<std::shared_ptr<pythonDevice>, 256> devices_{};
  // Zero is pageRam, so the initial table agrees with the constructor, which maps RAM everywhere.
  std::array<std::uint8_t, 256> kinds_{};
};

// A save state: the processor and the memory, not the devices, which are the
// host's.
struct saveState {
  model cpuModel;
  cpu c;
  std::array<std::uint8_t, 0x10000> memory;
};

// A save state back from its pickled tuple; anything else is a ValueError.
saveState stateFrom(const py::tuple& t) {
  const auto malformed = [](const char* why) {
    return py::value_error(fmt::format("not a quarvel save state: {}", why));
  };
  const auto isTuple = [](const py::handle& h, std::size_t size) {
    return py::isinstance<py::tuple>(h) && py::len(h) == size;
  };
  // Compared as Python ints: a version past a long is another version, not a cast error.
  if (t.size() != 6 || !PyLong_Check(t[0].ptr()) ||
      !py::reinterpret_borrow<py::object>(t[0]).equal(py::int_(1))) {
    throw malformed("not a tuple of version 1");
  }
  if (!py::isinstance<py::str>(t[1]) || !isTuple(t[2], 6) || !isTuple(t[3], 6) ||
      !PyLong_Check(t[4].ptr()) || !py::isinstance<py::bytes>(t[5])) {
    throw malformed("its fields are not model, registers, lines, cycles and memory");
  }
  saveState s{modelOf(t[1].cast<std::string>()), {}, {}};
  const auto regs = t[2].cast<py::tuple>();
  const auto lines = t[3].cast<py::tuple>();
  const auto memory = t[5].cast<std::string>();
  if (memory.size() != s.memory.size()) throw malformed("its memory is not 64 KiB");
  for (std::size_t i = 0; i < 4; ++i) {
    if (!PyBool_Check(lines[i].ptr())) throw malformed("its lines are not booleans");
  }
  try {
    quarvel::registers& r = s.c.registers;
    r.setA(byte(regs[0], "a"));
    r.setX(byte(regs[1], "x"));
    r.setY(byte(regs[2], "y"));
    r.setP(byte(regs[3], "p"));
    r.setSP(byte(regs[4], "s"));
    r.setPC(address(regs[5], "pc"));
    const auto pending = integer(lines[4], "the pending interrupt");
    const auto execution = integer(lines[5], "the run state");
    if (pending < 0 || pending > 2 || execution < 0 || execution > 3) {
      throw malformed("its interrupt or run state is out of range");
    }
    s.c.pending = static_cast<quarvel::interrupt>(pending);
    s.c.execution = static_cast<quarvel::runState>(execution);
    s.c.cycles = t[4].cast<std::uint64_t>();
  } catch (const py::cast_error&) {
    throw malformed("its cycles are not a count");
  } catch (const py::type_error& e) {
    throw malformed(e.what());
  }
  s.c.irq = lines[0].cast<bool>();
  s.c.nmi = lines[1].cast<bool>();
  s.c.nmiEdge = lines[2].cast<bool>();
  s.c.nmiSampled = lines[3].cast<bool>();
  std::memcpy(s.memory.data(), memory.data(), memory.size());
  return s;
}

void checkHalt(const machine& m) {
  if (!m.c.halted()) return;
  // The PC is reported as it stands after a jam, but one lower after STP, where it has moved past
  // the one-byte instruction: a PC of $C001 gives $C000. The cast makes a PC of $0000 give $FFFF.
  const auto pc = m.c.registers.getPC();
  throw haltedError(
      m.c.execution == quarvel::runState::jammed
          ? fmt::format("the processor jammed at ${:04X}: only reset restarts it", pc)
          : fmt::format("the processor stopped (STP) at ${:04X}: only reset restarts it",
                        static_cast<std::uint16_t>(pc - 1)));
}

int stepOnce(machine& m) {
  checkHalt(m);
  const std::uint16_t pc = m.c.registers.getPC();
  const std::optional<std::uint8_t> opcode =
      m.c.pending == quarvel::interrupt::none ? std::optional(m.memory()[pc]) : std::nullopt;
  const std::uint64_t before = m.c.cycles;
  const int cycles = quarvel::step(m.c, m.bus(), m.cpuModel());
  if (m.coverage) quarvel::countStep(m.counters, m.cpuModel(), pc, opcode, m.c, before);
  checkHalt(m);
  return cycles;
}

// How run names why it returned: Python's words for the machine layer's stops, those
// that return (the others raise).
const char* reasonName(quarvel::machine::stop r) {
  using quarvel::machine::stop;
  switch (r) {
    case stop::cycleLimit:
      return "cycles";
    case stop::instructionLimit:
      return "instructions";
    case stop::stopAddress:
      return "breakpoint";
    case stop::trap:
      return "trap";
    case stop::stopRequest:
      return "stop";
    case stop::waiting:
      return "waiting";
    case stop::exited:
      return "exit";
    case stop::returned:
      return "returned";
    case stop::noInstruction:
    case stop::halted:
    case stop::failed:
      break;
  }
  return "cycles";
}

// A simulator program's standard streams as Python's sys has them, so that a test's
// capture and a replaced sys.stdin see them.
quarvel::machine::simStreams pythonStreams() {
  return {
      .read = [](std::span<std::uint8_t> into) -> std::size_t {
        const py::object in = py::module_::import("sys").attr("stdin");
        const py::object binary = py::getattr(in, "buffer", py::none());
        const auto count = static_cast<py::ssize_t>(into.size());
        const std::string data =
            binary.is_none() ? in.attr("readline")(count).cast<std::string>()
                             : binary.attr("readline")(count).cast<py::bytes>().cast<std::string>();
        const std::size_t size = std::min(data.size(), into.size());
        std::memcpy(into.data(), data.data(), size);
        return size;
      },
      .write =
          [](int fd, std::span<const std::uint8_t> bytes) {
            const py::object out = py::module_::import("sys").attr(fd == 1 ? "stdout" : "stderr");
            const py::object binary = py::getattr(out, "buffer", py::none());
            const py::bytes data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (binary.is_none()) {
              out.attr("write")(data.attr("decode")("latin-1"));
              return;
            }
            out.attr("flush")();
            binary.attr("write")(data);
            binary.attr("flush")();
          },
  };
}

// The host of a simulator program whose C stack pointer is at `stackPointer`,
// with its arguments (its path first).
void attachSimHost(machine& m, std::uint8_t stackPointer, std::vector<std::string> argv) {
  m.host =
      std::make_unique<quarvel::machine::simHost>(stackPointer, std::move(argv), pythonStreams());
  m.exitStatus.reset();
  for (auto a = quarvel::machine::simHost::firstHole; a <= quarvel::machine::simHost::lastCall;
       ++a) {
    m.bus().setBreakpoint(a);
  }
}

// Loads a program of cc65's simulator target as quarvel-run does: all memory zero,
// the image at its load address, the reset vector its start; a file that is no
// such program, or one for another processor, changes nothing. Returns (the start,
// the C stack pointer's zero-page address).
py::tuple loadSim6502(machine& m, const std::string& path, std::vector<std::string> argv) {
  auto read = quarvel::machine::readImage(path);
  if (auto* error = std::get_if<std::string>(&read)) throw py::value_error(*error);
  const auto& loaded = std::get<quarvel::machine::image>(read);
  if (!loaded.sim) {
    throw py::value_error(fmt::format("{}: not a cc65 simulator program (no sim65 header)", path));
  }
  const quarvel::machine::simProgram& sim = *loaded.sim;
  if (sim.cmos && m.cpuModel() != model::wdc65c02) {
    throw py::value_error(fmt::format("{}: a 65C02 program, and this CPU is a {}", path,
                                      quarvel::nameOf(m.cpuModel())));
  }
  std::ifstream file(path, std::ios::binary);
  m.programFile.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  m.programName = path;
  m.memory().fill(0);
  std::copy(sim.bytes.begin(), sim.bytes.end(), m.memory().begin() + sim.load);
  m.memory()[0xFFFC] = static_cast<std::uint8_t>(sim.reset);
  m.memory()[0xFFFD] = static_cast<std::uint8_t>(sim.reset >> 8);
  attachSimHost(m, sim.stackPointer, std::move(argv));
  return py::make_tuple(sim.reset, sim.stackPointer);
}

// What a run's ending means in Python: an exception for the stops a program cannot
// go on from, the exit status kept for an exit.
void raiseFor(machine& m, const quarvel::machine::runOutcome& out) {
  using quarvel::machine::stop;
  if (out.reason == stop::noInstruction) {
    const auto pc = m.c.registers.getPC();
    throw quarvel::lineError(
        fmt::format("opcode {:#04x} at {:#06x} has no instruction", m.memory()[pc], pc));
  }
  if (out.reason == stop::failed) throw quarvelError(out.failure);
  if (out.reason == stop::exited) m.exitStatus = out.exitStatus;
  checkHalt(m);
}

// Runs on the machine layer's driver, in slices so that Ctrl-C reaches Python in a
// long run. With only a budget of cycles it runs the emulator's loop, which counts
// no instructions (a tenth faster): their count is then None.
py::tuple runFor(machine& m, std::optional<long long> cycles, std::optional<long long> instructions,
                 std::optional<long long> untilPc, bool trap) {
  if (!cycles && !instructions && !untilPc && !trap) {
    throw py::value_error("give run a limit: cycles, instructions, until_pc or trap");
  }
  if ((cycles && *cycles < 0) || (instructions && *instructions < 0)) {
    throw py::value_error("cycles and instructions are counts from 0");
  }
  checkHalt(m);
  quarvel::machine::runRequest request;
  if (cycles) request.cycles = static_cast<std::uint64_t>(*cycles);
  if (instructions) request.instructions = static_cast<std::uint64_t>(*instructions);
  // until_pc as a flag and an address: GCC 12 sees an optional's value as maybe unset.
  const bool stops = untilPc.has_value();
  const std::uint16_t stopAt = stops ? address(*untilPc, "until_pc") : 0;
  if (stops) request.stopAt = stopAt;
  request.stopAtTrap = trap;
  // Coverage counts in the tools run, whatever the run is asked to return.
  request.counters = m.coverage ? &m.counters : nullptr;
  request.countInstructions = instructions.has_value() || trap || !cycles;
  quarvel::machine::driver drive(m.computer(), m.host.get());
  const quarvel::machine::runOutcome out = drive.run(request, [] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
  raiseFor(m, out);
  const bool reached =
      out.reason == quarvel::machine::stop::stopAddress && stops && m.c.registers.getPC() == stopAt;
  return py::make_tuple(
      out.cycles,
      request.countInstructions ? py::object(py::int_(out.instructions)) : py::object(py::none()),
      reached ? "until_pc" : reasonName(out.reason));
}

// Calls a routine as JSR would from S `s`, until it returns or max_cycles have run:
// (the cycles run, whether it returned, whether the program exited instead).
py::tuple callRoutine(machine& m, long long routine, long long s, long long maxCycles) {
  checkHalt(m);
  quarvel::machine::runRequest request{.cycles = static_cast<std::uint64_t>(maxCycles),
                                       .counters = m.coverage ? &m.counters : nullptr,
                                       .countInstructions = false};
  quarvel::machine::driver drive(m.computer(), m.host.get());
  const quarvel::machine::runOutcome out = drive.call(address(routine), byte(s, "s"), request, [] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
  raiseFor(m, out);
  return py::make_tuple(out.cycles, out.reason == quarvel::machine::stop::returned,
                        out.reason == quarvel::machine::stop::exited);
}

// Returns a reference into the machine, which holds until the next loadDebugInfo replaces the
// debug file. The text in what names the call that needed it.
const quarvel::tools::debugInfo& debugInfoOf(const machine& m, const char* what) {
  if (!m.debug) {
    throw quarvelError(
        fmt::format("{} needs the program's debug file: load_debug_info first", what));
  }
  return *m.debug;
}

// Reads the debug file, checked against the program file loaded with
// load_sim6502, when there is one.
void loadDebugInfo(machine& m, const std::string& path) {
  try {
    auto info = quarvel::tools::debugInfo::read(path);
    if (m.host) info.checkImage(m.programFile, m.programName);
    m.debug = std::make_shared<const quarvel::tools::debugInfo>(std::move(info));
    // The C sources' types once, for every call_c.
    m.types =
        std::make_shared<const quarvel::machine::cTypes>(quarvel::machine::cTypes::read(*m.debug));
  } catch (const quarvel::tools::debugInfoError& e) {
    throw quarvelError(e.what());
  }
}

// The program's names for the rule every front end has: the CPU's labels (given as
// their items), then the debug file's.
quarvel::machine::names namesOf(const machine& m, const py::iterable& items) {
  quarvel::machine::labels table;
  for (const py::handle pair : items) {
    const auto t = py::reinterpret_borrow<py::tuple>(pair);
    table.add(address(t[1], "a label's address"), t[0].cast<std::string>());
  }
  return {std::move(table), m.debug, m.types};
}

// The address a name stands for, by that rule: a number, a source line
// "file:line", a label, a C name or a scoped name of the debug file; a ValueError
// says why not.
std::uint16_t addressOfName(const machine& m, const std::string& text, const py::iterable& items) {
  auto found = namesOf(m, items).addressOf(text);
  if (auto* error = std::get_if<std::string>(&found)) throw py::value_error(*error);
  return std::get<std::uint16_t>(found);
}

py::object sourceLineOf(const machine& m, const py::object& at) {
  const auto& info = debugInfoOf(m, "source_line");
  const auto line = info.lineAt(address(at));
  // An address without a source line gives None and not an error, unlike a missing debug file or
  // an address out of range.
  if (!line) return py::none();
  return py::make_tuple(info.files()[line->file].name, line->line);
}

// The debug file's labels (not its equates, nor ld65's __NAME__ symbols), a scoped
// one also with its scopes ("main::done").
py::dict debugLabels(const machine& m) {
  py::dict labels;
  for (const auto& s : debugInfoOf(m, "debug labels").symbols()) {
    if (!s.label || s.internal) continue;
    // When two scopes use the same short name, the later symbol overwrites the earlier one here;
    // the qualified names keep both apart.
    labels[py::str(s.name)] = s.value;
    labels[py::str(s.qualified)] = s.value;
  }
  return labels;
}

void writeLcovOf(machine& m, const std::string& path, bool includeLibraries, bool append) {
  const auto& info = debugInfoOf(m, "write_lcov");
  const quarvel::tools::executionCounts none;
  try {
    quarvel::tools::writeLcov(path, info, m.counts ? *m.counts : none, m.memory(), m.cpuModel(),
                              includeLibraries, append);
  } catch (const std::runtime_error& e) {
    throw quarvelError(e.what());
  }
}

// A C function's call found and laid out by the machine layer, to be prepared and
// finished around the run of it. Arguments are ints, or the names of C objects for
// their addresses.
quarvel::machine::cCall findCCall(machine& m, const std::string& name, const py::list& arguments,
                                  std::uint8_t stackPointer, const py::iterable& labelItems) {
  const auto& info = debugInfoOf(m, "call_c");
  std::vector<quarvel::machine::cArgument> given;
  for (const py::handle& a : arguments) {
    if (py::isinstance<py::str>(a)) {
      given.emplace_back(a.cast<std::string>());
    } else if (PyLong_Check(a.ptr()) && !PyBool_Check(a.ptr())) {
      given.emplace_back(static_cast<std::int64_t>(integer(a, "an argument")));
    } else {
      throw py::type_error(fmt::format("an argument of {} is an int or a C object's name, not {}",
                                       name, Py_TYPE(a.ptr())->tp_name));
    }
  }
  const quarvel::machine::names known = namesOf(m, labelItems);
  auto found =
      quarvel::machine::cCall::find(name, given, {known, m.memory(), stackPointer, m.cpuModel()});
  if (auto* call = std::get_if<quarvel::machine::cCall>(&found)) return std::move(*call);
  const auto& error = std::get<quarvel::machine::cCallError>(found);
  switch (error.fault) {
    case quarvel::machine::cCallFault::noMain:
      throw quarvelError(fmt::format("{} has no main, where the startup code ends", info.path()));
    case quarvel::machine::cCallFault::noNames:
    case quarvel::machine::cCallFault::noFunction:
      throw py::value_error(fmt::format("no C function {} in {}", name, info.path()));
    case quarvel::machine::cCallFault::arguments:
      break;
  }
  throw py::value_error(error.message);
}

// After the call, or a run of it that raised: the C stack pointer put back, and
// (the result, signed or not, and what is wrong with the C stack, or None).
// `signedResult` None: as the function's declaration says it returns.
py::tuple finishCCall(quarvel::machine::cCall& call, machine& m, const py::object& signedResult) {
  const quarvel::machine::cReturn back = call.finish(m.memory(), m.c.registers);
  const py::object fault = back.stackFault ? py::str(*back.stackFault) : py::object(py::none());
  if (signedResult.is_none()) return py::make_tuple(back.typedValue(), fault);
  return py::make_tuple(signedResult.cast<bool>() ? back.signedValue() : back.value, fault);
}

}  // namespace

PYBIND11_MODULE(_quarvel, m) {
  m.doc() = "The MOS 6502 core of quarvel: a processor on a mapped bus.";
  m.attr("__version__") = QUARVEL_VERSION_STRING;

  // The last registered is tried first: Halted before the Error it derives from.
  const auto& error = py::register_exception<quarvelError>(m, "Error");
  py::register_exception<quarvel::lineError>(m, "LineError", error.ptr());
  py::register_exception<haltedError>(m, "Halted", error.ptr());

  py::class_<saveState>(m, "State")
      .def(py::init([]() -> std::unique_ptr<saveState> {
        throw py::type_error("a State is made by cpu.state(), or by pickle from one");
      }))
      .def_property_readonly(
          "model", [](const saveState& s) { return std::string(quarvel::nameOf(s.cpuModel)); })
      .def_property_readonly("pc", [](const saveState& s) { return s.c.registers.getPC(); })
      .def_property_readonly("cycles", [](const saveState& s) { return s.c.cycles; })
      .def(py::pickle(
          [](const saveState& s) {
            const quarvel::registers& r = s.c.registers;
            return py::make_tuple(
                1, std::string(quarvel::nameOf(s.cpuModel)),
                py::make_tuple(r.getA(), r.getX(), r.getY(), r.getP(), r.getSP(), r.getPC()),
                py::make_tuple(s.c.irq, s.c.nmi, s.c.nmiEdge, s.c.nmiSampled,
                               static_cast<int>(s.c.pending), static_cast<int>(s.c.execution)),
                s.c.cycles,
                py::bytes(reinterpret_cast<const char*>(s.memory.data()), s.memory.size()));
          },
          [](const py::tuple& t) { return stateFrom(t); }));

  // A C function's call of call_c: its entry and main, the arguments pushed by
  // prepare, the C stack pointer put back by finish.
  py::class_<quarvel::machine::cCall>(m, "_CCall")
      .def_property_readonly("entry", &quarvel::machine::cCall::entry)
      .def_property_readonly("main", &quarvel::machine::cCall::main)
      .def("prepare", [](quarvel::machine::cCall& call,
                         machine& x) { call.prepare(x.memory(), x.c.registers); })
      .def("finish", &finishCCall);

  py::class_<machine>(m, "CPU", py::buffer_protocol(), py::dynamic_attr())
      .def(py::init([](const py::object& name) {
             return std::make_unique<machine>(text(name, "model"));
           }),
           py::arg("model") = "nmos6502")
      .def_property_readonly(
          "model", [](const machine& x) { return std::string(quarvel::nameOf(x.cpuModel())); })
      // The memory as a buffer: memoryview(cpu), numpy.frombuffer(cpu, numpy.uint8).
      .def_buffer([](machine& x) {
        return py::buffer_info(x.memory().data(), 1, py::format_descriptor<std::uint8_t>::format(),
                               1, {x.memory().size()}, {1});
      })
      .def_property(
          "a", [](const machine& x) { return x.c.registers.getA(); },
          [](machine& x, const py::object& v) { x.c.registers.setA(byte(v, "a")); })
      .def_property(
          "x", [](const machine& x) { return x.c.registers.getX(); },
          [](machine& x, const py::object& v) { x.c.registers.setX(byte(v, "x")); })
      .def_property(
          "y", [](const machine& x) { return x.c.registers.getY(); },
          [](machine& x, const py::object& v) { x.c.registers.setY(byte(v, "y")); })
      .def_property(
          "s", [](const machine& x) { return x.c.registers.getSP(); },
          [](machine& x, const py::object& v) { x.c.registers.setSP(byte(v, "s")); })
      .def_property(
          "p", [](const machine& x) { return x.c.registers.getP(); },
          // Bit 5 reads 1 on the processor, whatever is written.
          [](machine& x, const py::object& v) { x.c.registers.setP(byte(v, "p") | 0x20); })
      .def_property(
          "pc", [](const machine& x) { return x.c.registers.getPC(); },
          [](machine& x, const py::object& v) { x.c.registers.setPC(address(v, "pc")); })
      .def_property(
          "cycles", [](const machine& x) { return x.c.cycles; },
          [](machine& x, const py::object& v) {
            if (!PyLong_Check(v.ptr())) {
              throw py::type_error(fmt::format("cycles must be an int, not {}", typeName(v)));
            }
            const unsigned long long n = PyLong_AsUnsignedLongLong(v.ptr());
            if (PyErr_Occurred() != nullptr) {
              PyErr_Clear();
              throw py::value_error(fmt::format("cycles is a count from 0 to 2**64 - 1: {}",
                                                py::str(v).cast<std::string>()));
            }
            x.c.cycles = n;
          })
      .def_property(
          "irq", [](const machine& x) { return x.c.irq; },
          [](machine& x, const py::object& v) { x.c.irq = flag(v, "irq"); })
      .def_property(
          "nmi", [](const machine& x) { return x.c.nmi; },
          [](machine& x, const py::object& v) { x.c.nmi = flag(v, "nmi"); })
      .def_property(
          "rdy", [](const machine& x) { return x.c.rdy; },
          [](machine& x, const py::object& v) { x.c.rdy = flag(v, "rdy"); })
      .def_property_readonly("halted", [](const machine& x) { return x.c.halted(); })
      .def_property_readonly(
          "waiting", [](const machine& x) { return x.c.execution == quarvel::runState::waiting; })
      .def("_flag",
           [](const machine& x, int bit) { return (x.c.registers.getP() >> bit & 1) != 0; })
      .def("_set_flag",
           [](machine& x, int bit, bool on) {
             const auto mask = static_cast<std::uint8_t>(1U << static_cast<unsigned>(bit));
             const std::uint8_t p = x.c.registers.getP();
             x.c.registers.setP(static_cast<std::uint8_t>(on ? p | mask : p & ~mask));
           })
      // The public calls are the package's, which check what they are given.
      .def("_step", &stepOnce)
      .def("_reset",
           [](machine& x) {
             x.bus().clearStop();
             return quarvel::reset(x.c, x.bus(), x.cpuModel());
           })
      // Every register zero but P's bit 5, the lines quiet, no cycles: as every front
      // end powers a machine on before it starts a program.
      .def("_power_on", [](machine& x) { x.computer().powerOn(); })
      .def("_run", &runFor)
      .def("_call", &callRoutine)
      // The stops that the package's run serves itself (the host calls of cc65
      // programs): run returns "breakpoint" there.
      .def("_set_breakpoint", [](machine& x, long long at) { x.bus().setBreakpoint(address(at)); })
      .def("_clear_breakpoint",
           [](machine& x, long long at) { x.bus().clearBreakpoint(address(at)); })
      .def("_request_stop", [](machine& x) { x.bus().requestStop(); })
      .def("_load",
           [](machine& x, const py::object& data, const py::object& where) {
             const long long at = address(where);
             const py::buffer_info info = bytesOf(data);
             if (at + info.size > 0x10000) {
               throw py::value_error(
                   fmt::format("{} bytes at {:#06x} do not fit in 64 KiB", info.size, at));
             }
             std::memcpy(&x.memory()[static_cast<std::size_t>(at)], info.ptr,
                         static_cast<std::size_t>(info.size));
           })
      .def("_load_debug_info", &loadDebugInfo)
      .def("_load_sim6502", &loadSim6502)
      .def("_attach_sim_host", &attachSimHost)
      .def_property_readonly("exit_status", [](const machine& x) { return x.exitStatus; })
      .def("_source_line", &sourceLineOf)
      .def("_address_of", &addressOfName)
      .def("_debug_labels", &debugLabels)
      .def("_write_lcov", &writeLcovOf)
      .def("_c_call", &findCCall)
      .def_property(
          "_coverage", [](const machine& x) { return x.coverage; },
          [](machine& x, bool on) { x.setCoverage(on); },
          "Whether runs, calls and steps count each instruction for write_lcov")
      .def("_map", &machine::mapDevice)
      .def("_map_rom", &machine::mapRom)
      .def("_unmap", &machine::unmap)
      .def("_pages",
           [](const machine& x) {
             const auto& kinds = x.pageKinds();
             return py::bytes(reinterpret_cast<const char*>(kinds.data()), kinds.size());
           })
      .def("_state",
           [](machine& x) {
             return saveState{x.cpuModel(), x.c, x.memory()};
           })
      .def("_restore", [](machine& x, const py::object& state) {
        if (!py::isinstance<saveState>(state)) {
          throw py::type_error(fmt::format("restore takes a State, as cpu.state() gives it, not {}",
                                           typeName(state)));
        }
        const auto& s = state.cast<const saveState&>();
        if (s.cpuModel != x.cpuModel()) {
          throw py::value_error(fmt::format("the state is of a {}; this CPU is a {}",
                                            quarvel::nameOf(s.cpuModel),
                                            quarvel::nameOf(x.cpuModel())));
        }
        x.c = s.c;
        x.memory() = s.memory;
        x.bus().clearStop();
      });

  m.def(
      "disassemble",
      [](const py::object& data, long long pc, const std::string& modelName,
         const py::object& names) {
        const py::buffer_info info = bytesOf(data);
        const std::span<const std::uint8_t> line(static_cast<const std::uint8_t*>(info.ptr),
                                                 static_cast<std::size_t>(info.size));
        if (line.empty()) throw py::value_error("nothing to disassemble: the data is empty");
        const std::uint16_t at = address(pc, "pc");
        const model part = modelOf(modelName);
        const std::size_t length = std::min<std::size_t>(
            line.size(), std::max<std::size_t>(
                             static_cast<std::size_t>(quarvel::opcodeAt(part, line[0]).bytes), 1));
        std::string text;
        if (names.is_none()) {
          text = quarvel::disassemble(line.first(length), at, part);
        } else {
          const auto table = names.cast<py::dict>();
          text = quarvel::disassemble(line.first(length), at, part, [&table](std::uint16_t a) {
            const py::int_ key(a);
            return table.contains(key) ? table[key].cast<std::string>() : std::string();
          });
        }
        return py::make_tuple(text, length);
      },
      py::arg("data"), py::arg("pc"), py::arg("model"), py::arg("names") = py::none());

  // The machine layer's assembler: (data, [(name, address)]), or quarvel.Error with
  // its messages one a line, or a ValueError for a cpu it does not know.
  m.def(
      "_assemble",
      [](const std::string& source, const std::string& cpu, int start) {
        quarvel::machine::assemblerOptions options;
        options.cpu = cpu;
        options.start = static_cast<std::uint16_t>(start);
        quarvel::machine::assembly program;
        try {
          program = quarvel::machine::assemble(source, options);
        } catch (const quarvel::machine::assemblerError& e) {
          throw quarvelError(e.what());
        } catch (const std::invalid_argument& e) {
          throw py::value_error(e.what());
        }
        py::list labels;
        for (const auto& label : program.labels) {
          labels.append(py::make_tuple(label.name, label.address));
        }
        return py::make_tuple(
            py::bytes(reinterpret_cast<const char*>(program.data.data()), program.data.size()),
            labels);
      },
      py::arg("source"), py::arg("cpu"), py::arg("start"));

  // Label files, read as quarvel-run reads them: (name, address) in the file's
  // order, or a ValueError naming the file and the line.
  m.def("_parse_labels", [](const py::bytes& content, const std::string& file) {
    const auto parsed = quarvel::machine::labels::parse(std::string_view(content), file);
    if (const auto* wrong = std::get_if<std::string>(&parsed)) throw py::value_error(*wrong);
    py::list entries;
    for (const auto& e : std::get<std::vector<quarvel::machine::labelEntry>>(parsed)) {
      entries.append(py::make_tuple(e.name, e.address));
    }
    return entries;
  });
  // Each address's name among (name, address) pairs, as quarvel-run shows it.
  m.def("_names_by_address", [](const py::iterable& pairs) {
    quarvel::machine::labels names;
    std::vector<std::uint16_t> addresses;
    for (const py::handle pair : pairs) {
      const auto t = py::reinterpret_borrow<py::tuple>(pair);
      if (!PyUnicode_Check(t[0].ptr()) || !PyLong_Check(t[1].ptr())) continue;
      int overflow = 0;
      const long long a = PyLong_AsLongLongAndOverflow(t[1].ptr(), &overflow);
      if (overflow != 0 || a < 0 || a > 0xFFFF) continue;
      names.add(static_cast<std::uint16_t>(a), t[0].cast<std::string>());
      addresses.push_back(static_cast<std::uint16_t>(a));
    }
    py::dict byAddress;
    for (const std::uint16_t a : addresses) byAddress[py::int_(a)] = std::string(names.nameOf(a));
    return byAddress;
  });
}
