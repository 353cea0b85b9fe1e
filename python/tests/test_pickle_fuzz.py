"""Pickled save states and CPUs, mutated at random: each is refused with a
ValueError or TypeError, or loads and pickles back as the content it loaded."""

import pickle
import random

import pytest

import quarvel

ROUNDS = 400


def blank_state():
    return quarvel.State.__new__(quarvel.State)


class Forged:
    """Pickles as a State whose content is the tuple given."""

    def __init__(self, content):
        self.content = content

    def __reduce__(self):
        return blank_state, (), self.content


def good_content():
    cpu = quarvel.CPU()
    cpu.load(bytes([0xA9, 0x01, 0x69, 0x02, 0x4C, 0x02, 0x04]), 0x0400)
    cpu.pc = 0x0400
    cpu.run(instructions=5)
    return cpu.state().__getstate__()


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
