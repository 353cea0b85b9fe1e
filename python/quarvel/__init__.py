"""quarvel: the MOS 6502, exact to the bus cycle, for testing 6502 code and scripting machines.

    >>> import quarvel
    >>> cpu = quarvel.CPU()                       # the NMOS 6502; "65c02", "2a03", ...
    >>> cpu.load(bytes([0xA9, 0x2A, 0x60]), 0x0400)   # LDA #$2A / RTS
    >>> cpu.call(0x0400).a
    42
"""

# Imports under private names: the package's namespace is its API.
import os as _os
from collections.abc import Mapping as _Mapping
from typing import NamedTuple as _NamedTuple
from typing import Optional as _Optional
from typing import Union as _Union

from . import _quarvel
from ._quarvel import Error, Halted, LineError, State

__version__ = _quarvel.__version__
__all__ = [
    "CPU",
    "MODELS",
    "Assembly",
    "CallResult",
    "Error",
    "Halted",
    "Instruction",
    "LineError",
    "RunResult",
    "State",
    "assemble",
    "disassemble",
]

# The processor models, by quarvel-run's --cpu names.
MODELS = ("nmos6502", "nmos6502-documented", "2a03", "65c02")


class RunResult(_NamedTuple):
    """What CPU.run did and why it returned.

    reason: "cycles" or "instructions" (a budget spent), "until_pc", "trap"
    (a jump or branch to itself), "stop" (request_stop), "waiting" (WAI with no
    line asserted), "exit" (a cc65 program's exit, its status in CPU.exit_status).
    instructions: those executed; None when run had a budget of cycles and neither
    an instruction limit nor trap, as the emulator's loop, a tenth faster, counts
    cycles alone.
    """

    cycles: int
    instructions: _Optional[int]
    reason: str


class CallResult(_NamedTuple):
    """The registers after a routine's RTS, and the cycles from its first instruction through it."""

    a: int
    x: int
    y: int
    p: int
    s: int
    cycles: int


class Instruction(_NamedTuple):
    """One disassembled instruction."""

    address: int
    bytes: bytes
    text: str

    def __str__(self) -> str:
        return f"${self.address:04X}  {self.bytes.hex(' ').upper():<8}  {self.text}"


class Assembly(_NamedTuple):
    """What assemble made: the bytes, where they start, and every label's address."""

    data: bytes
    start: int
    labels: dict


def _flag(bit: int, name: str, doc: str) -> property:
    def set_flag(cpu, on):
        if not isinstance(on, bool):
            raise TypeError(f"{name} must be a bool, not {type(on).__name__}")
        cpu._set_flag(bit, on)

    return property(lambda cpu: cpu._flag(bit), set_flag, doc=doc)


_LIMIT = (1 << 63) - 1


def _int(value, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return value


def _label_table(names) -> dict:
    if not isinstance(names, _Mapping):
        raise TypeError(
            f"labels must be a mapping of str names to int addresses, not {type(names).__name__}"
        )
    table = {}
    for name, at in names.items():
        if not isinstance(name, str):
            raise TypeError(f"a label's name must be a str, not {type(name).__name__}: {name!r}")
        if isinstance(at, bool) or not isinstance(at, int):
            raise TypeError(f"label {name!r} must be an int address, not {type(at).__name__}")
        if not 0 <= at <= 0xFFFF:
            raise ValueError(f"label {name!r} is at {at}, not in $0000 to $FFFF")
        table[name] = at
    return table


def _str(value, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    return value


def _path(value, what: str = "path") -> str:
    if not isinstance(value, (str, bytes, _os.PathLike)):
        raise TypeError(f"{what} must be a str or an os.PathLike, not {type(value).__name__}")
    return _os.fsdecode(value)


def _bytes_like(value, what: str = "data") -> bytes:
    if isinstance(value, str):  # memoryview refuses it too, but say so in these words
        raise TypeError(f"{what} must be bytes-like (bytes, bytearray, a memoryview), not str")
    try:
        return bytes(memoryview(value))
    except TypeError:
        raise TypeError(
            f"{what} must be bytes-like (bytes, bytearray, a memoryview), not {type(value).__name__}"
        ) from None


class CPU(_quarvel.CPU):
    """A 6502 with 64 KiB of RAM: registers as attributes, memory as a buffer.

    model: "nmos6502" (the whole NMOS part), "nmos6502-documented" (the 151
    documented opcodes; the others raise LineError), "2a03" (the NES's), "65c02"
    (the WDC W65C02S).
    """

    flag_c = _flag(0, "flag_c", "carry")
    flag_z = _flag(1, "flag_z", "zero")
    flag_i = _flag(2, "flag_i", "interrupt disable")
    flag_d = _flag(3, "flag_d", "decimal")
    flag_v = _flag(6, "flag_v", "overflow")
    flag_n = _flag(7, "flag_n", "negative")

    def __init__(self, model: str = "nmos6502") -> None:
        super().__init__(_str(model, "model"))
        self._labels: dict[str, int] = {}
        self._sim = None
        self._c_started = False

    @property
    def memory(self) -> memoryview:
        """The 64 KiB as a writable buffer: cpu.memory[0x200:0x210] = b"..."."""
        return memoryview(self)

    @property
    def labels(self) -> dict:
        """The names of addresses, {name: address}, for the calls that take a label
        and for disassemble; load_labels, load_debug_info and loading an Assembly
        add to them. Assigned a mapping of str names to int addresses ($0000 to
        $FFFF), it holds a copy of it."""
        return self._labels

    @labels.setter
    def labels(self, names) -> None:
        self._labels = _label_table(names)

    def _address(self, where: _Union[int, str], what: str = "address") -> int:
        if isinstance(where, str):
            # A label of labels, or what quarvel-run takes: a number as text, a C
            # name, a scoped name, a source line "file:line" of the debug file.
            at = self.labels.get(where)
            if at is None:
                at = self._address_of(where, self.labels.items())
        elif isinstance(where, bool) or not isinstance(where, int):
            raise TypeError(f"an address is an int or a label, not {type(where).__name__}")
        else:
            at = where
        # An int of any size: the core's calls take 64 bits at most.
        if not 0 <= at <= 0xFFFF:
            raise ValueError(f"{what} {at} is not in $0000 to $FFFF")
        return at

    def step(self) -> int:
        """Runs one instruction, or the interrupt sequence polled at the end of the
        last one, and returns its cycles. Raises Halted at JAM or STP and LineError
        at an opcode the model lacks, with the processor before it."""
        return self._step()

    def reset(self) -> int:
        """Runs the reset sequence (S three lower, I set, PC from $FFFC) and returns
        its cycles; a halted processor runs again."""
        return self._reset()

    def request_stop(self) -> None:
        """Makes run return before the next instruction: for a device's write."""
        self._request_stop()

    def map(self, addresses: range, *, read=None, write=None) -> None:
        """Maps a device on whole pages, range(0xD000, 0xD100): read(address) -> int
        for its reads, write(address, value) for its writes; it needs one or both
        (without read, reads give $FF; without write, writes are lost)."""
        self._map(addresses, read, write)

    def map_rom(self, start: int, data) -> None:
        """Maps data as ROM on whole pages from start: writes to it are lost."""
        self._map_rom(start, data)

    def unmap(self, addresses: range) -> None:
        """Makes whole pages RAM again, with what ROM there held."""
        self._unmap(addresses)

    def state(self) -> State:
        """A save state of the processor and the memory (not the devices)."""
        return self._state()

    def restore(self, state: State) -> None:
        """Puts back a save state of a CPU of the same model."""
        self._restore(state)

    def __repr__(self) -> str:
        # The registers, and the flags as the debug adapter shows them.
        flags = "".join(f if self.p & (1 << bit) else "-" for f, bit in zip("NVBDIZC", (7, 6, 4, 3, 2, 1, 0)))
        return (
            f"<quarvel.CPU {self.model} PC=${self.pc:04X} A=${self.a:02X} X=${self.x:02X} "
            f"Y=${self.y:02X} S=${self.s:02X} P=${self.p:02X} ({flags}) cycles={self.cycles}>"
        )

    def __reduce__(self):
        # The model, the memory, the pages of ROM and the processor's state, and
        # the attributes (labels, a cc65 program's host). Devices are functions of
        # this process.
        kinds = self._pages()
        if any(kind == 2 for kind in kinds):
            raise TypeError(
                "a CPU with devices cannot be pickled: its devices are Python functions; "
                "unmap them first, or pickle cpu.state(), which leaves them out"
            )
        roms = []
        for page, kind in enumerate(kinds):
            if kind != 1:
                continue
            if roms and roms[-1][1] == page << 8:
                roms[-1][1] = (page + 1) << 8
            else:
                roms.append([page << 8, (page + 1) << 8])
        attributes = dict(self.__dict__)
        return (_unpickle_cpu, (type(self), self.model, self._state(), roms, attributes))

    def run(
        self,
        cycles: _Optional[int] = None,
        *,
        instructions: _Optional[int] = None,
        until_pc: _Union[int, str, None] = None,
        trap: bool = False,
    ) -> RunResult:
        """Runs until the cycles or instructions are spent (ending at an instruction
        boundary), PC reaches until_pc (not counting where it starts), a trap when
        trap is set, or a request to stop; at least one limit must be given.
        Raises Halted at JAM or STP and LineError at an opcode the model lacks, with
        the processor before it."""
        for name, value in (("cycles", cycles), ("instructions", instructions)):
            if value is None:
                continue
            _int(value, name)
            if value < 0:
                raise ValueError(f"{name} is a count from 0: {value}")
        # Past 2**63 - 1 a budget is as good as none.
        if cycles is not None:
            cycles = min(cycles, _LIMIT)
        if instructions is not None:
            instructions = min(instructions, _LIMIT)
        if not isinstance(trap, bool):
            raise TypeError(f"trap must be a bool, not {type(trap).__name__}")
        stop = None if until_pc is None else self._address(until_pc, "until_pc")
        return RunResult(*self._run(cycles, instructions, stop, trap))

    def call(
        self,
        routine: _Union[int, str],
        *,
        a: int = 0,
        x: int = 0,
        y: int = 0,
        p: _Optional[int] = None,
        s: int = 0xFF,
        max_cycles: int = 10_000_000,
    ) -> CallResult:
        """Calls a routine (an address or a label) as JSR does from S at s, with the
        registers given (the routine starts with S two lower, the return address
        pushed), and returns them after its RTS. Raises Error if it has not
        returned within max_cycles."""
        start = self._address(routine)
        for name, value in (("a", a), ("x", x), ("y", y), ("s", s), ("p", p)):
            if value is None and name == "p":
                continue
            if not 0 <= _int(value, name) <= 0xFF:
                raise ValueError(f"{name} must be a byte, 0 to 255: {value}")
        if _int(max_cycles, "max_cycles") < 1:
            raise ValueError("max_cycles must be at least 1")
        self.a, self.x, self.y = a, x, y
        if p is not None:
            self.p = p
        # The return address ends the run: RTS goes to $FFFF, the byte after the
        # pushed word.
        cycles, returned, exited = self._call(start, s, max_cycles)
        if exited:
            raise Error(f"the routine at ${start:04X} exited with status {self.exit_status}")
        if not returned:
            raise Error(
                f"the routine at ${start:04X} did not return in {cycles} cycles: "
                f"it is at ${self.pc:04X}, S ${self.s:02X}"
            )
        return CallResult(self.a, self.x, self.y, self.p, self.s, cycles)

    def load(self, data, address: _Optional[int] = None) -> None:
        """Copies bytes into memory at an address; an Assembly goes to its start
        and adds its labels."""
        if isinstance(data, Assembly):
            # Its code is linked for its start; elsewhere, its addresses would be wrong.
            if address is not None and address != data.start:
                raise ValueError(
                    f"an Assembly loads at its start, ${data.start:04X}; "
                    "assemble it with start= for another address"
                )
            self._load(data.data, data.start)
            self.labels.update(data.labels)
            return
        if address is None:
            raise TypeError("load needs the address to load the data at")
        self._load(data, _int(address, "address"))

    def load_sim6502(self, path, args=()) -> int:
        """Loads a program built with cl65 -t sim6502 (or sim65c02) and starts it as
        quarvel-run and the debug adapter do: the processor powered on (every
        register zero but P's bit 5, the cycles from 0), then reset to its start. run then serves its host calls: standard input,
        output and error, its arguments (its path, then args) and exit, whose status
        goes into exit_status (run returns with the reason "exit"). Opening files is
        refused (the call returns -1). Returns the start address."""
        name = _path(path)
        if isinstance(args, (str, bytes)) or not hasattr(args, "__iter__"):
            raise TypeError(f"args must be an iterable of str, not {type(args).__name__}")
        args = list(args)
        for arg in args:
            _str(arg, "each of args")
        start, sp = self._load_sim6502(name, [name, *args])
        self._sim = (sp, [name, *args])
        self._c_started = False
        self._power_on()
        self.reset()
        return start

    def load_debug_info(self, path) -> None:
        """Reads ld65's debug file of the program loaded (cl65 -g -Wl --dbgfile,FILE;
        ld65 --dbgfile FILE): its source lines, functions and symbols, for
        source_line, write_lcov and call_c, and its labels into labels (those given
        already win). A program loaded with load_sim6502 is checked against it: a
        debug file of another build is an Error, as is a malformed one."""
        self._load_debug_info(_path(path))
        for name, value in self._debug_labels().items():
            self.labels.setdefault(name, value)

    def source_line(self, address: int):
        """The source line of the code at an address, as (file, line): a C line
        where there is one, the file as ld65 wrote it; None where no line has
        code there. Needs load_debug_info."""
        return self._source_line(_int(address, "address"))

    @property
    def coverage(self) -> bool:
        """Whether runs, calls and steps count each instruction for write_lcov."""
        return self._coverage

    @coverage.setter
    def coverage(self, on: bool) -> None:
        if not isinstance(on, bool):
            raise TypeError(f"coverage must be a bool, not {type(on).__name__}")
        self._coverage = on

    def write_lcov(self, path, *, include_libraries: bool = False, append: bool = False) -> None:
        """Writes what the runs, calls and steps counted while coverage was on as an lcov
        tracefile (genhtml, lcov --summary read it): lines, functions and branches
        of the program's sources (cc65's runtime and library too with
        include_libraries). With append, merged into the tracefile at path as
        lcov -a merges. Needs load_debug_info."""
        if not isinstance(include_libraries, bool) or not isinstance(append, bool):
            raise TypeError("include_libraries and append must be bools")
        self._write_lcov(_path(path), include_libraries, append)

    def call_c(self, function: str, *args, signed: _Optional[bool] = None,
               max_cycles: int = 10_000_000) -> int:
        """Calls a C function of the program loaded with load_sim6502, by its C
        name, as cc65 calls it, and returns its int (or char, or pointer) result
        as the function's declaration in its C source says it returns (an
        unsigned int 0 to 65535, a char from A alone); as an int where the
        declaration was not read. signed=True reads it as an int, -32768 to
        32767, and signed=False as 0 to 65535, whatever the declaration. Each argument is an int or the
        name of a C object, which passes its address. Needs load_debug_info. The
        first call after loading runs the program's startup code up to main, not
        main itself, so that its data and C stack are as main would find them;
        later calls go on from memory as the earlier ones left it."""
        _str(function, "function")
        if self._sim is None:
            raise Error("call_c calls a C function of a program loaded with load_sim6502")
        call = self._c_call(function, list(args), self._sim[0], list(self.labels.items()))
        if not self._c_started:
            self.reset()
            started = self.run(max_cycles, until_pc=call.main)
            if started.reason != "until_pc":
                raise Error(
                    f"the startup code did not reach main: it ended with {started.reason!r} "
                    f"at ${self.pc:04X}"
                )
            self._c_started = True
        call.prepare(self)
        try:
            # With the arguments in A, X and Y as prepare set them.
            self.call(call.entry, a=self.a, x=self.x, y=self.y, s=self.s, max_cycles=max_cycles)
        finally:
            result, stack_fault = call.finish(self, signed)
        if stack_fault is not None:
            raise Error(stack_fault)
        return result

    def load_labels(self, path) -> dict:
        """Reads an ld65 label file (ld65 -Ln FILE; lines "al 000400 .main") or
        VICE's monitor's ("al C:0400 .main") into labels, and returns them."""
        found = _read_labels(path)
        self.labels.update(found)
        return found

    def disassemble(self, address: _Union[int, str], count: int = 1) -> list:
        """count instructions (0 to 65536) from an address in memory, with labels for
        addresses (of an address's names, as quarvel-run shows them: the program's
        before a cheap local, either before a linker symbol __NAME__)."""
        at = self._address(address)
        # One sweep of memory at most: more only lists it again.
        if not 0 <= _int(count, "count") <= 0x10000:
            raise ValueError(f"count is a number of instructions from 0 to 65536: {count}")
        names = _quarvel._names_by_address(list(self.labels.items()))
        listing = []
        for _ in range(count):
            window = bytes(self.memory[at : at + 3]) + bytes(self.memory[: max(0, at + 3 - 0x10000)])
            text, length = _quarvel.disassemble(window, at, self.model, names)
            listing.append(Instruction(at, window[:length], text))
            at = (at + length) & 0xFFFF
        return listing


def _unpickle_cpu(cls, model, state, roms, attributes):
    cpu = cls.__new__(cls)
    _quarvel.CPU.__init__(cpu, model)
    cpu.__dict__.update(attributes)
    cpu._restore(state)
    for start, stop in roms:
        cpu._map_rom(start, bytes(cpu.memory[start:stop]))
    if getattr(cpu, "_sim", None) is not None:
        cpu._attach_sim_host(*cpu._sim)
    return cpu


def _read_labels(path) -> dict:
    """The labels of a label file, read as quarvel-run reads them: lines
    "al ADDR .name" and blank lines, at least one label; anything else is a
    ValueError naming the file and the line."""
    name = _path(path)
    with open(name, "rb") as f:
        content = f.read()
    return dict(_quarvel._parse_labels(content, name))


def disassemble(data, pc: int = 0, model: str = "nmos6502") -> list:
    """The instructions in data, as if it lay at pc: a list of Instruction."""
    data = _bytes_like(data)
    if not 0 <= _int(pc, "pc") <= 0xFFFF:
        raise ValueError(f"pc {pc} is not in $0000 to $FFFF")
    _str(model, "model")
    listing = []
    offset = 0
    while offset < len(data):
        at = (pc + offset) & 0xFFFF
        text, length = _quarvel.disassemble(data[offset:], at, model)
        listing.append(Instruction(at, data[offset : offset + length], text))
        offset += length
    return listing


def assemble(source: str, cpu: str = "6502", start: int = 0x0400) -> Assembly:
    """Assembles ca65 source with quarvel's own assembler, laid out as ld65 lays
    out one source: the ZEROPAGE segment from $0000, then STARTUP, CODE, RODATA,
    DATA and BSS from start.

    cpu is ca65's --cpu ("6502", "6502X" for the undocumented opcodes, "65C02").
    The labels are every label of the source. Raises Error with ca65's messages,
    "source.s(LINE): Error: TEXT", one a line."""
    _str(source, "source")
    _str(cpu, "cpu")
    if not 0 <= _int(start, "start") <= 0xFFFF:
        raise ValueError(f"start {start} is not in $0000 to $FFFF")
    data, labels = _quarvel._assemble(source, cpu, start)
    return Assembly(data, start, dict(labels))
