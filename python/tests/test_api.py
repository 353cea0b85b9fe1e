"""The package's face: wrong types in its own words, its namespace, pickling a CPU, label files."""

import pickle
import sys
import types
from pathlib import Path

import pytest

import quarvel

LABELS = Path(__file__).resolve().parents[2] / "tests" / "labels"


def test_the_namespace_holds_the_api_alone():
    public = sorted(name for name in dir(quarvel) if not name.startswith("_"))
    assert public == sorted(quarvel.__all__)


def with_device(cpu):
    cpu.map(range(0xD000, 0xD100), read=lambda a: 0)


# Each public call given a value of the wrong type, and a word its message must
# hold: the name of what was wrong.
WRONG_TYPES = [
    (lambda cpu: quarvel.CPU(model=3), "model must be a str, not int"),
    (lambda cpu: quarvel.CPU(None), "model must be a str, not NoneType"),
    (lambda cpu: cpu.load("hello", 0x400), "data must be bytes-like"),
    (lambda cpu: cpu.load(b"hello", "0x400"), "address must be an int, not str"),
    (lambda cpu: cpu.restore(None), "restore takes a State"),
    (lambda cpu: cpu.restore(b"state"), "restore takes a State"),
    (lambda cpu: quarvel.State(), "a State is made by cpu.state()"),
    (lambda cpu: setattr(cpu, "irq", "yes"), "irq must be a bool, not str"),
    (lambda cpu: setattr(cpu, "nmi", 1), "nmi must be a bool, not int"),
    (lambda cpu: setattr(cpu, "flag_c", "yes"), "flag_c must be a bool, not str"),
    (lambda cpu: setattr(cpu, "a", "1"), "a must be an int, not str"),
    (lambda cpu: setattr(cpu, "pc", 1.0), "pc must be an int, not float"),
    (lambda cpu: setattr(cpu, "cycles", None), "cycles must be an int, not NoneType"),
    (lambda cpu: cpu.step(1), "step"),
    (lambda cpu: cpu.reset(1), "reset"),
    (lambda cpu: cpu.request_stop(1), "request_stop"),
    (lambda cpu: cpu.run("100"), "cycles must be an int, not str"),
    (lambda cpu: cpu.run(instructions=2.5), "instructions must be an int, not float"),
    (lambda cpu: cpu.run(100, trap="yes"), "trap must be a bool, not str"),
    (lambda cpu: cpu.run(100, until_pc=1.5), "an address is an int or a label, not float"),
    (lambda cpu: cpu.call(None), "an address is an int or a label, not NoneType"),
    (lambda cpu: cpu.call(0x400, a="1"), "a must be an int, not str"),
    (lambda cpu: cpu.call(0x400, p=1.0), "p must be an int, not float"),
    (lambda cpu: cpu.call(0x400, max_cycles="9"), "max_cycles must be an int, not str"),
    (lambda cpu: cpu.map(0xD000, read=lambda a: 0), "addresses must be a range"),
    (lambda cpu: cpu.map(range(0xD000, 0xD100), read=0xFF), "read and write must be callables"),
    (lambda cpu: cpu.map(range(0xD000, 0xD100), lambda a: 0), "map"),
    (lambda cpu: cpu.map_rom("0xF000", bytes(256)), "start must be an int, not str"),
    (lambda cpu: cpu.map_rom(0xF000, "x" * 256), "data must be bytes-like"),
    (lambda cpu: cpu.unmap([0xD000]), "addresses must be a range"),
    (lambda cpu: cpu.load_labels(42), "path must be a str or an os.PathLike, not int"),
    (lambda cpu: setattr(cpu, "labels", 5), "labels must be a mapping of str names to int"),
    (lambda cpu: setattr(cpu, "labels", {"a": "x"}), "label 'a' must be an int address, not str"),
    (lambda cpu: setattr(cpu, "labels", {1: 0x400}), "a label's name must be a str, not int"),
    (lambda cpu: cpu.load_sim6502(None), "path must be a str or an os.PathLike, not NoneType"),
    (lambda cpu: cpu.load_sim6502("prog", args="one two"), "args must be an iterable of str"),
    (lambda cpu: cpu.load_sim6502("prog", args=[1]), "each of args must be a str, not int"),
    (lambda cpu: cpu.disassemble(0, "3"), "count must be an int, not str"),
    (lambda cpu: cpu.disassemble([0]), "an address is an int or a label, not list"),
    (lambda cpu: quarvel.disassemble("a9 00"), "data must be bytes-like"),
    (lambda cpu: quarvel.disassemble(5), "data must be bytes-like"),
    (lambda cpu: quarvel.disassemble(b"\xa9\x00", "0"), "pc must be an int, not str"),
    (lambda cpu: quarvel.disassemble(b"\xa9\x00", 0, 6502), "model must be a str, not int"),
    (lambda cpu: quarvel.assemble(b"nop"), "source must be a str, not bytes"),
    (lambda cpu: quarvel.assemble("nop", cpu=6502), "cpu must be a str, not int"),
    (lambda cpu: quarvel.assemble("nop", start="0x400"), "start must be an int, not str"),
]


@pytest.mark.parametrize("call, words", WRONG_TYPES, ids=[w for _, w in WRONG_TYPES])
def test_a_wrong_type_is_a_type_error_in_the_modules_words(cpu, call, words):
    before = cpu.state()
    with pytest.raises(TypeError) as raised:
        call(cpu)
    assert words in str(raised.value)
    assert "incompatible function arguments" not in str(raised.value)
    assert pickle.dumps(cpu.state()) == pickle.dumps(before)  # nothing changed


@pytest.mark.parametrize("count", [-1, 0x10001, 1 << 70])
def test_a_count_past_one_sweep_of_memory_is_a_value_error(cpu, count):
    with pytest.raises(ValueError, match="count is a number of instructions from 0 to 65536"):
        cpu.disassemble(0, count)


def test_a_count_of_one_sweep_of_memory_is_listed(cpu):
    assert cpu.disassemble(0, 0) == []
    cpu.memory[:] = b"\xea" * 0x10000  # NOP, one byte each: every address once
    listing = cpu.disassemble(0x8000, 0x10000)
    assert [i.address for i in listing] == [*range(0x8000, 0x10000), *range(0x8000)]


def test_labels_are_checked_when_assigned(cpu):
    cpu.labels = {"start": 0x0400}
    for wrong in ({"start": 0x0400, "far": 0x10000}, {"low": -1}, {"x": "1"}, [("a", 1)]):
        with pytest.raises((TypeError, ValueError)):
            cpu.labels = wrong
        assert cpu.labels == {"start": 0x0400}
    with pytest.raises(ValueError, match=r"label 'far' is at 65536, not in \$0000 to \$FFFF"):
        cpu.labels = {"far": 0x10000}
    # Any mapping, held as a dict of its own that load_labels and disassemble use.
    names = {"here": 0x0402}
    cpu.labels = types.MappingProxyType(names)
    cpu.load_labels(LABELS / "good" / "linker-first.lbl")
    assert type(cpu.labels) is dict and cpu.labels["here"] == 0x0402 and "here" in names
    assert "start" in cpu.labels and "start" not in names
    cpu.memory[0x0400:0x0403] = bytes([0x4C, 0x02, 0x04])  # JMP $0402
    assert cpu.disassemble("start")[0].text == "JMP here"  # the first of its names given


def test_a_device_needs_a_read_or_a_write(cpu):
    with pytest.raises(TypeError, match="read=, write= or both"):
        cpu.map(range(0xC000, 0xC100))
    cpu.memory[0xC000] = 0x42
    cpu.load(bytes([0xAD, 0x00, 0xC0]), 0x0400)  # LDA $C000: still RAM
    cpu.pc = 0x0400
    cpu.step()
    assert cpu.a == 0x42


def machine_with_rom():
    cpu = quarvel.CPU("65c02")
    cpu.load(bytes([0xA9, 0x2A, 0x8D, 0x00, 0xF0, 0x60]), 0x0400)  # LDA #$2A; STA $F000; RTS
    cpu.map_rom(0xF000, bytes(range(256)) * 2)
    cpu.a, cpu.x, cpu.pc, cpu.cycles, cpu.irq = 0x11, 0x22, 0x0402, 1234, True
    cpu.labels["write"] = 0x0402
    return cpu


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_a_cpu_of_ram_and_rom_pickles_whole(protocol):
    cpu = machine_with_rom()
    copy = pickle.loads(pickle.dumps(cpu, protocol))
    assert type(copy) is quarvel.CPU and copy.model == "65c02"
    assert (copy.a, copy.x, copy.pc, copy.cycles, copy.irq) == (0x11, 0x22, 0x0402, 1234, True)
    assert bytes(copy.memory) == bytes(cpu.memory)
    assert copy.labels == {"write": 0x0402}
    # The ROM is still ROM: the store is lost, in the copy as in the original.
    for each in (cpu, copy):
        each.irq = False
        each.call("write", a=0x55)
        assert each.memory[0xF000] == 0x00
    # and the copy is its own.
    copy.memory[0x0400] = 0xEA
    assert cpu.memory[0x0400] == 0xA9


def test_a_cpu_with_devices_says_they_cannot_be_pickled(cpu):
    with_device(cpu)
    with pytest.raises(TypeError, match="devices cannot be pickled"):
        pickle.dumps(cpu)
    cpu.unmap(range(0xD000, 0xD100))
    assert pickle.loads(pickle.dumps(cpu)).model == "nmos6502"


# Label files: the files quarvel-run's tests refuse, refused alike, naming the
# file and the line (in each file's name; 0 for the file as a whole).
@pytest.mark.parametrize("path", sorted((LABELS / "bad").iterdir()), ids=lambda p: p.name)
def test_what_is_not_a_label_file_is_refused_as_quarvel_run_refuses_it(cpu, path):
    line = path.suffixes[-2][1:]
    where = f"{path}: not a label file" if line == "0" else f"{path}:{line}: "
    with pytest.raises(ValueError) as raised:
        cpu.load_labels(path)
    assert str(raised.value).startswith(where)
    assert cpu.labels == {}


def test_vice_label_files_are_read(cpu):
    found = cpu.load_labels(LABELS / "good" / "vice.lbl")  # "al C:0400 .start"
    assert found == {"start": 0x0400, "loop": 0x0402, "done": 0x0408, "table": 0x0010}


def test_an_executable_is_not_a_label_file(cpu):
    with pytest.raises(ValueError, match=":1: not a label line"):
        cpu.load_labels(sys.executable)


def test_the_programs_labels_win_over_the_linkers_symbols(cpu):
    cpu.load_labels(LABELS / "good" / "linker-first.lbl")
    assert "BIG" not in cpu.labels  # past $FFFF: a constant, no address
    # LDX #3; loop: TXA; STA $10,X; DEX; BNE loop; done: JMP done
    cpu.load(bytes([0xA2, 0x03, 0x8A, 0x95, 0x10, 0xCA, 0xD0, 0xFA, 0x4C, 0x08, 0x04]), 0x0400)
    texts = [i.text for i in cpu.disassemble(0x0400, 6)]
    assert texts == ["LDX #$03", "TXA", "STA table,X", "DEX", "BNE loop", "JMP done"]
    cpu.labels.clear()
    cpu.labels.update({"__BSS_LOAD__": 0x0408, "@x": 0x0408})
    assert cpu.disassemble(0x0408)[0].text == "JMP @x"
