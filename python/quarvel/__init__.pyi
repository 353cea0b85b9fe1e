from os import PathLike
from typing import Callable, Iterable, Mapping, NamedTuple, Optional, Union


__version__: str
MODELS: tuple[str, ...]

class Error(Exception): ...
class LineError(Error): ...
class Halted(Error): ...

class State:
    """A save state: the processor and its memory (not the devices). Pickles.
    Made by CPU.state(), not constructed."""
    @property
    def model(self) -> str: ...
    @property
    def pc(self) -> int: ...
    @property
    def cycles(self) -> int: ...

class RunResult(NamedTuple):
    cycles: int
    instructions: Optional[int]
    reason: str

class CallResult(NamedTuple):
    a: int
    x: int
    y: int
    p: int
    s: int
    cycles: int

class Instruction(NamedTuple):
    address: int
    bytes: bytes
    text: str

class Assembly(NamedTuple):
    data: bytes
    start: int
    labels: dict[str, int]

_Address = Union[int, str]
_Path = Union[str, PathLike[str]]

class CPU:
    a: int
    x: int
    y: int
    s: int
    p: int
    pc: int
    cycles: int
    irq: bool
    nmi: bool
    rdy: bool
    flag_c: bool
    flag_z: bool
    flag_i: bool
    flag_d: bool
    flag_v: bool
    flag_n: bool
    @property
    def labels(self) -> dict[str, int]: ...
    @labels.setter
    def labels(self, names: Mapping[str, int]) -> None: ...
    exit_status: Optional[int]
    def __init__(self, model: str = "nmos6502") -> None: ...
    @property
    def model(self) -> str: ...
    @property
    def memory(self) -> memoryview: ...
    @property
    def halted(self) -> bool: ...
    @property
    def waiting(self) -> bool: ...
    def step(self) -> int: ...
    def reset(self) -> int: ...
    def run(
        self,
        cycles: Optional[int] = None,
        *,
        instructions: Optional[int] = None,
        until_pc: Optional[_Address] = None,
        trap: bool = False,
    ) -> RunResult: ...
    def request_stop(self) -> None: ...
    def call(
        self,
        routine: _Address,
        *,
        a: int = 0,
        x: int = 0,
        y: int = 0,
        p: Optional[int] = None,
        s: int = 0xFF,
        max_cycles: int = 10_000_000,
    ) -> CallResult: ...
    def load(self, data: Union[bytes, bytearray, memoryview, Assembly], address: Optional[int] = None) -> None: ...
    def load_sim6502(self, path: _Path, args: Iterable[str] = ()) -> int: ...
    def load_labels(self, path: _Path) -> dict[str, int]: ...
    def __reduce__(self) -> tuple: ...
    coverage: bool
    def load_debug_info(self, path: _Path) -> None: ...
    def source_line(self, address: int) -> Optional[tuple[str, int]]: ...
    def write_lcov(self, path: _Path, *, include_libraries: bool = False, append: bool = False) -> None: ...
    def call_c(self, function: str, *args: Union[int, str], signed: bool = True, max_cycles: int = 10_000_000) -> int: ...
    def map(
        self,
        addresses: range,
        *,
        read: Optional[Callable[[int], int]] = None,
        write: Optional[Callable[[int, int], None]] = None,
    ) -> None: ...
    def map_rom(self, start: int, data: Union[bytes, bytearray, memoryview]) -> None: ...
    def unmap(self, addresses: range) -> None: ...
    def state(self) -> State: ...
    def restore(self, state: State) -> None: ...
    def disassemble(self, address: _Address, count: int = 1) -> list[Instruction]: ...

def disassemble(data: Union[bytes, bytearray, memoryview], pc: int = 0, model: str = "nmos6502") -> list[Instruction]: ...
def assemble(source: str, cpu: str = "6502", start: int = 0x0400) -> Assembly: ...
