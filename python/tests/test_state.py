"""Save states: taken mid-program, restored, pickled, and refused when they don't fit."""

import pickle
import random

import pytest

import quarvel

# $0400: LDX #0; loop: TXA / ASL A / ADC $0500,X / STA $0501,X / INX / BNE loop; JMP *
# Each entry of the table at $0501 from the one before it and X, through ASL's carry.
PROGRAM = bytes([0xA2, 0x00, 0x8A, 0x0A, 0x7D, 0x00, 0x05, 0x9D, 0x01, 0x05, 0xE8, 0xD0, 0xF5,
                 0x4C, 0x0D, 0x04])


def machine(model="nmos6502"):
    cpu = quarvel.CPU(model)
    cpu.load(PROGRAM, 0x0400)
    cpu.pc = 0x0400
    return cpu


def snapshot(cpu):
    registers = (cpu.a, cpu.x, cpu.y, cpu.s, cpu.p, cpu.pc, cpu.cycles, cpu.irq, cpu.nmi)
    return registers, bytes(cpu.memory)


def expected_table():
    table = [0] * 0x101
    for x in range(256):
        table[x + 1] = ((x << 1 & 0xFF) + table[x] + (x >> 7)) & 0xFF
    return bytes(table[1:])


@pytest.fixture
def midway():
    """The program 300 instructions in, its state, and how it ends from there."""
    cpu = machine()
    cpu.run(instructions=300)
    state = cpu.state()
    at_state = snapshot(cpu)
    ending = cpu.run(trap=True)
    return cpu, state, at_state, ending, snapshot(cpu)


def test_the_program_fills_its_table(midway):
    cpu = midway[0]
    assert bytes(cpu.memory[0x0501:0x0601]) == expected_table()


def test_restore_goes_back_to_the_state(midway):
    cpu, state, at_state, ending, end = midway
    assert (state.model, state.pc, state.cycles) == ("nmos6502", at_state[0][5], at_state[0][6])
    cpu.restore(state)
    assert snapshot(cpu) == at_state
    assert cpu.run(trap=True) == ending
    assert snapshot(cpu) == end
    # The state is a copy: running on changed nothing in it.
    cpu.restore(state)
    assert snapshot(cpu) == at_state


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_a_pickled_state_restores_the_same(midway, protocol):
    _, state, at_state, ending, end = midway
    copy = pickle.loads(pickle.dumps(state, protocol))
    assert (copy.model, copy.pc, copy.cycles) == (state.model, state.pc, state.cycles)
    cpu = machine()
    cpu.restore(copy)
    assert snapshot(cpu) == at_state
    assert cpu.run(trap=True) == ending
    assert snapshot(cpu) == end


def test_a_state_keeps_the_interrupt_lines():
    cpu = machine()
    cpu.irq, cpu.nmi = True, False
    state = pickle.loads(pickle.dumps(cpu.state()))
    cpu.irq, cpu.nmi = False, True
    cpu.restore(state)
    assert (cpu.irq, cpu.nmi) == (True, False)


@pytest.mark.parametrize("model", ["nmos6502-documented", "2a03", "65c02"])
def test_a_state_of_another_model_is_refused(midway, model):
    state = midway[1]
    other = machine(model)
    before = snapshot(other)
    with pytest.raises(ValueError):
        other.restore(state)
    assert snapshot(other) == before


def blank_state():
    return quarvel.State.__new__(quarvel.State)


class Forged:
    """Pickles as a State whose content is the tuple given."""

    def __init__(self, content):
        self.content = content

    def __reduce__(self):
        return blank_state, (), self.content


def good_content():
    return machine().state().__getstate__()


def changed(index, value, inner=None):
    content = list(good_content())
    if inner is None:
        content[index] = value
    else:
        entries = list(content[index])
        entries[inner] = value
        content[index] = tuple(entries)
    return tuple(content)


@pytest.mark.parametrize(
    "content",
    [
        pytest.param(good_content()[:5], id="short"),
        pytest.param(good_content() + (0,), id="long"),
        pytest.param(changed(0, 2), id="version 2"),
        pytest.param(changed(0, 1 << 64), id="version past 64 bits"),
        pytest.param(changed(1, "z80"), id="model"),
        pytest.param(changed(2, (0, 0, 0)), id="registers short"),
        pytest.param(changed(2, 256, inner=0), id="A 256"),
        pytest.param(changed(2, 0x10000, inner=5), id="PC $10000"),
        pytest.param(changed(3, 7, inner=4), id="pending interrupt"),
        pytest.param(changed(3, 9, inner=5), id="run state"),
        pytest.param(changed(5, bytes(0xFFFF)), id="memory short"),
        pytest.param(changed(1, 5), id="model an int"),
        pytest.param(changed(2, "1", inner=0), id="A a string"),
        pytest.param(changed(3, "yes", inner=0), id="a line a string"),
        pytest.param(changed(4, -1), id="cycles negative"),
        pytest.param(changed(4, 1 << 64), id="cycles past 64 bits"),
        pytest.param(changed(5, "x" * 0x10000), id="memory a string"),
    ],
)
def test_a_malformed_pickle_is_refused(content):
    data = pickle.dumps(Forged(content))
    with pytest.raises(ValueError):
        pickle.loads(data)


def test_the_forged_pickle_of_good_content_loads():
    state = pickle.loads(pickle.dumps(Forged(good_content())))
    assert (state.model, state.pc, state.cycles) == ("nmos6502", 0x0400, 0)


# Pickled save states and CPUs, mutated at random: each is refused with a
# ValueError or TypeError, or loads and pickles back as the content it loaded.
ROUNDS = 400
ODD_VALUES = [None, -1, 0, 1, 2, 3, 255, 256, 0xFFFF, 0x10000, 1 << 64, -(1 << 63), 1.5, "",
              "nmos6502", "65c02", "z80", b"", b"\x00" * 0xFFFF, b"\x00" * 0x10001, True,
              False, (), (0,) * 6, [0] * 6, {}, object()]


def mutated(rng, value, depth=0):
    """The value, or something near it: an element changed, dropped or added."""
    choice = rng.random()
    if isinstance(value, tuple) and depth < 2 and choice < 0.6:
        items = list(value)
        what = rng.randrange(3) if items else 2
        if what == 0:
            i = rng.randrange(len(items))
            items[i] = mutated(rng, items[i], depth + 1)
        elif what == 1:
            del items[rng.randrange(len(items))]
        else:
            items.insert(rng.randrange(len(items) + 1), rng.choice(ODD_VALUES))
        return tuple(items)
    if isinstance(value, bytes) and choice < 0.5 and value:
        i = rng.randrange(len(value))
        return value[:i] + bytes([rng.randrange(256)]) + value[i + 1:]
    if isinstance(value, int) and not isinstance(value, bool) and choice < 0.5:
        return value + rng.choice([-1, 1, 256, -256, 1 << 16, 1 << 63])
    return rng.choice(ODD_VALUES)


@pytest.mark.parametrize("seed", range(4))
def test_a_mutated_state_is_refused_or_round_trips(seed):
    # Found so: a version past 64 bits raised a RuntimeError of a failed cast.
    rng = random.Random(seed)
    good = good_content()
    accepted = 0
    for _ in range(ROUNDS):
        content = mutated(rng, good)
        if content is None:
            continue  # pickle calls no __setstate__ for None: not a content
        try:
            state = pickle.loads(pickle.dumps(Forged(content)))
        except (ValueError, TypeError):
            continue
        accepted += 1
        again = state.__getstate__()
        assert pickle.loads(pickle.dumps(state)).__getstate__() == again
        # What it loaded is what it gives back, but for P's bit 5 that the
        # processor keeps set and booleans read from ints.
        assert again[:2] == content[:2] and again[4:] == content[4:]
        cpu = quarvel.CPU(again[1])
        cpu.restore(state)
        assert cpu.state().__getstate__() == again
    assert accepted > 0  # the unchanged parts of content load


@pytest.mark.parametrize("seed", range(2))
def test_a_mutated_cpu_pickle_is_refused_or_loads_whole(seed):
    rng = random.Random(100 + seed)
    cpu = quarvel.CPU()
    cpu.map_rom(0xF000, bytes(0x1000))
    function, arguments = cpu.__reduce__()
    for _ in range(ROUNDS // 4):
        changed = mutated(rng, arguments[1:])
        try:
            copy = function(arguments[0], *changed)
        except (ValueError, TypeError, AttributeError, quarvel.Error):
            continue
        assert isinstance(copy, quarvel.CPU)
        again = pickle.loads(pickle.dumps(copy))
        assert again.state().__getstate__() == copy.state().__getstate__()
