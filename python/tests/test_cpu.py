"""The processor from Python: registers, flags, memory, step, run, halts and the models."""

import pytest

import quarvel

# $0400: INX / BNE $0400 / JMP $0403 (a trap): 256 rounds of 5 cycles, the last BNE
# not taken (2), then the JMP (3).
LOOP = bytes([0xE8, 0xD0, 0xFD, 0x4C, 0x03, 0x04])


def at_0400(cpu, code):
    cpu.load(bytes(code), 0x0400)
    cpu.pc = 0x0400


def test_a_new_processor_is_as_reset_leaves_it(cpu):
    # Reset from S = 0 drops S by 3 and sets I; bit 5 reads 1.
    assert (cpu.a, cpu.x, cpu.y, cpu.s, cpu.p, cpu.pc, cpu.cycles) == (0, 0, 0, 0xFD, 0x24, 0, 0)
    assert not (cpu.halted or cpu.waiting or cpu.irq or cpu.nmi)
    assert cpu.model == "nmos6502"
    assert bytes(cpu.memory) == bytes(0x10000)


@pytest.mark.parametrize(
    "name, value",
    [("a", 0x5A), ("x", 0xFF), ("y", 0x01), ("s", 0x80), ("pc", 0xFFFF), ("pc", 0x1234),
     ("cycles", 10**12)],
)
def test_register_attributes(cpu, name, value):
    others = {r: getattr(cpu, r) for r in ("a", "x", "y", "s", "p", "pc", "cycles") if r != name}
    setattr(cpu, name, value)
    assert getattr(cpu, name) == value
    assert {r: getattr(cpu, r) for r in others} == others


@pytest.mark.parametrize("written, read", [(0x00, 0x20), (0xFF, 0xFF), (0x10, 0x30), (0xC3, 0xE3)])
def test_p_keeps_bit_5_set(cpu, written, read):
    cpu.p = written
    assert cpu.p == read


@pytest.mark.parametrize(
    "flag, bit",
    [("flag_c", 0), ("flag_z", 1), ("flag_i", 2), ("flag_d", 3), ("flag_v", 6), ("flag_n", 7)],
)
def test_flags_are_bits_of_p(cpu, flag, bit):
    cpu.p = 0x20
    assert getattr(cpu, flag) is False
    setattr(cpu, flag, True)
    assert (cpu.p, getattr(cpu, flag)) == (0x20 | 1 << bit, True)
    cpu.p = 0xFF
    setattr(cpu, flag, False)
    assert (cpu.p, getattr(cpu, flag)) == (0xFF & ~(1 << bit), False)


@pytest.mark.parametrize(
    "code, flag, value",
    [
        ([0x38], "flag_c", True),  # SEC
        ([0xF8], "flag_d", True),  # SED
        ([0x58], "flag_i", False),  # CLI
        ([0xA9, 0x00], "flag_z", True),  # LDA #0
        ([0xA9, 0x80], "flag_n", True),  # LDA #$80
        ([0x24, 0x10], "flag_v", True),  # BIT $10, with $40 there
    ],
)
def test_flags_follow_the_processor(cpu, code, flag, value):
    cpu.memory[0x10] = 0x40
    at_0400(cpu, code)
    cpu.p = 0x24
    cpu.step()
    assert getattr(cpu, flag) is value


def test_memory_is_a_writable_buffer(cpu):
    memory = cpu.memory
    assert (len(memory), memory.format, memory.readonly) == (0x10000, "B", False)
    memory[0x0200:0x0205] = b"hello"
    assert bytes(cpu.memory[0x0200:0x0205]) == b"hello"
    assert cpu.memory[0x0201] == ord("e")
    # LDA #$2A / STA $0300, written through the buffer, executed by the processor.
    cpu.memory[0x0400:0x0405] = bytes([0xA9, 0x2A, 0x8D, 0x00, 0x03])
    cpu.pc = 0x0400
    cpu.run(instructions=2)
    assert memory[0x0300] == 0x2A


def test_numpy_shares_the_memory():
    numpy = pytest.importorskip("numpy")
    cpu = quarvel.CPU()
    view = numpy.frombuffer(cpu, numpy.uint8)
    other = numpy.asarray(cpu.memory)
    assert view.shape == (0x10000,) and view.flags.writeable
    assert numpy.shares_memory(view, other)
    # LDA #$2A / STA $0300 / INC $0301, written through numpy.
    view[0x0400:0x0408] = [0xA9, 0x2A, 0x8D, 0x00, 0x03, 0xEE, 0x01, 0x03]
    assert bytes(cpu.memory[0x0400:0x0408]) == view[0x0400:0x0408].tobytes()
    view[0x0301] = 0x41
    cpu.pc = 0x0400
    cpu.run(instructions=3)
    assert (view[0x0300], other[0x0300], other[0x0301]) == (0x2A, 0x2A, 0x42)
    cpu.memory[0x0302] = 7
    assert view[0x0302] == 7


@pytest.mark.parametrize(
    "data", [b"\x01\x02\x03", bytearray(b"\x01\x02\x03"), memoryview(b"\x00\x01\x02\x03")[1:]]
)
def test_load_copies_bytes_like_data(cpu, data):
    cpu.load(data, 0xFFFD)
    assert bytes(cpu.memory[0xFFFD:]) == b"\x01\x02\x03"


# Memory for the step cases: ($10) = $20FF, ($10FF) = $1234 through the NMOS wrap
# ($10FF, $1000), the BRK vector $8000.
STEP_MEMORY = {0x10: 0xFF, 0x11: 0x20, 0x10FF: 0x34, 0x1000: 0x12, 0xFFFE: 0x00, 0xFFFF: 0x80}


@pytest.mark.parametrize(
    "address, code, registers, cycles, pc",
    [
        (0x0400, [0xBD, 0x00, 0x10], {"x": 0xFF}, 4, 0x0403),  # LDA $1000,X: $10FF
        (0x0400, [0xBD, 0x01, 0x10], {"x": 0xFF}, 5, 0x0403),  # LDA $1001,X: $1100
        (0x0400, [0xB9, 0xFF, 0xFF], {"y": 0x01}, 5, 0x0403),  # LDA $FFFF,Y: wraps to $0000
        (0x0400, [0x9D, 0x00, 0x10], {"x": 0x01}, 5, 0x0403),  # STA $1000,X
        (0x0400, [0xB1, 0x10], {"y": 0x00}, 5, 0x0402),  # LDA ($10),Y: $20FF
        (0x0400, [0xB1, 0x10], {"y": 0x01}, 6, 0x0402),  # LDA ($10),Y: $2100
        (0x0400, [0xB5, 0xF0], {"x": 0x20}, 4, 0x0402),  # LDA $F0,X: $0010
        (0x0400, [0xFE, 0x00, 0x10], {"x": 0x00}, 7, 0x0403),  # INC $1000,X
        (0x0400, [0xD0, 0x10], {"p": 0x22}, 2, 0x0402),  # BNE, Z set
        (0x0400, [0xD0, 0x10], {"p": 0x20}, 3, 0x0412),  # BNE to the same page
        (0x0400, [0xD0, 0x00], {"p": 0x20}, 3, 0x0402),  # BNE, offset 0
        (0x04F0, [0xD0, 0x20], {"p": 0x20}, 4, 0x0512),  # BNE forward into $05xx
        (0x0500, [0xD0, 0xF0], {"p": 0x20}, 4, 0x04F2),  # BNE back into $04xx
        (0x04FE, [0xD0, 0x10], {"p": 0x20}, 3, 0x0510),  # from $04FE, but $0500 to $0510
        (0x0400, [0x20, 0x34, 0x12], {}, 6, 0x1234),  # JSR $1234
        (0x0400, [0x6C, 0xFF, 0x10], {}, 5, 0x1234),  # JMP ($10FF)
        (0x0400, [0x48], {}, 3, 0x0401),  # PHA
        (0x0400, [0x68], {}, 4, 0x0401),  # PLA
        (0x0400, [0x00, 0xEA], {}, 7, 0x8000),  # BRK
    ],
)
def test_step_returns_the_cycles(cpu, address, code, registers, cycles, pc):
    for where, value in STEP_MEMORY.items():
        cpu.memory[where] = value
    cpu.load(bytes(code), address)
    cpu.pc = address
    for name, value in registers.items():
        setattr(cpu, name, value)
    cpu.cycles = 1000
    assert cpu.step() == cycles
    assert (cpu.pc, cpu.cycles) == (pc, 1000 + cycles)


# Instructions are counted unless run has only a budget of cycles (and until_pc).
@pytest.mark.parametrize(
    "limits, result, x, pc",
    [
        ({"instructions": 10}, (25, 10, "instructions"), 5, 0x0400),
        ({"cycles": 100}, (100, None, "cycles"), 20, 0x0400),
        # Ends at the first instruction boundary past the budget: the INX after 100.
        ({"cycles": 101}, (102, None, "cycles"), 21, 0x0401),
        ({"until_pc": 0x0403}, (1279, 512, "until_pc"), 0, 0x0403),
        ({"until_pc": "trap"}, (1279, 512, "until_pc"), 0, 0x0403),
        # Where the run starts does not count: one round.
        ({"until_pc": 0x0400}, (5, 2, "until_pc"), 1, 0x0400),
        ({"trap": True}, (1282, 513, "trap"), 0, 0x0403),
        ({"cycles": 50, "until_pc": 0x0403}, (50, None, "cycles"), 10, 0x0400),
        ({"instructions": 3, "trap": True}, (7, 3, "instructions"), 2, 0x0401),
    ],
)
def test_run_stops_at_the_first_limit(cpu, limits, result, x, pc):
    at_0400(cpu, LOOP)
    cpu.labels["trap"] = 0x0403
    got = cpu.run(**limits)
    assert isinstance(got, quarvel.RunResult)
    assert got == result
    assert (cpu.x, cpu.pc, cpu.cycles) == (x, pc, result[0])


def test_cycles_is_a_running_count(cpu):
    at_0400(cpu, LOOP)
    spent = cpu.step() + cpu.step()
    spent += cpu.run(instructions=7).cycles
    spent += cpu.run(trap=True).cycles
    assert spent == 1282
    assert cpu.cycles == spent
    # A trap run at the trap runs the JMP once more.
    assert cpu.run(trap=True) == (3, 1, "trap")
    assert cpu.cycles == spent + 3


@pytest.mark.parametrize(
    "name, value",
    [("a", 256), ("a", -1), ("x", 0x100), ("y", -5), ("s", 300), ("p", 0x100), ("pc", 0x10000),
     ("pc", -1), ("cycles", -1), ("cycles", 1 << 64), ("a", 1 << 70), ("pc", -(1 << 70))],
)
def test_out_of_range_registers_are_refused(cpu, name, value):
    before = getattr(cpu, name)
    with pytest.raises(ValueError):
        setattr(cpu, name, value)
    assert getattr(cpu, name) == before


@pytest.mark.parametrize("name", ["a", "pc"])
def test_registers_are_ints(cpu, name):
    with pytest.raises(TypeError):
        setattr(cpu, name, "1")


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda cpu: cpu.run(), ValueError),
        (lambda cpu: cpu.run(until_pc=0x10000), ValueError),
        (lambda cpu: cpu.run(until_pc="nowhere"), ValueError),
        (lambda cpu: cpu.run(10, until_pc=1 << 70), ValueError),
        (lambda cpu: cpu.run(10, until_pc=-(1 << 70)), ValueError),
        (lambda cpu: cpu.disassemble(1 << 70, 1), ValueError),
        (lambda cpu: cpu.disassemble(0x10000, 1), ValueError),
        (lambda cpu: cpu.load(b"abc", 0xFFFE), ValueError),
        (lambda cpu: cpu.load(b"\x01" * 0x10001, 0), ValueError),
        (lambda cpu: cpu.load(b"abc", -1), ValueError),
        (lambda cpu: cpu.load(b"abc"), TypeError),
        (lambda cpu: cpu.load(b"abc", 1 << 70), ValueError),
        (lambda cpu: cpu.run(-5), ValueError),
        (lambda cpu: cpu.run(instructions=-1), ValueError),
        (lambda cpu: cpu.run(1.5), TypeError),
    ],
)
def test_refusals(cpu, call, error):
    with pytest.raises(error) as raised:
        call(cpu)
    assert "incompatible function arguments" not in str(raised.value)
    assert (cpu.pc, cpu.cycles) == (0, 0)
    assert bytes(cpu.memory) == bytes(0x10000)


@pytest.mark.parametrize("name", ["z80", "", "NMOS6502 "])
def test_an_unknown_model_is_refused(name):
    with pytest.raises(ValueError):
        quarvel.CPU(name)


def test_the_models():
    assert {quarvel.CPU(name).model for name in quarvel.MODELS} == set(quarvel.MODELS)
    assert set(quarvel.MODELS) == {"nmos6502", "nmos6502-documented", "2a03", "65c02"}


def test_the_exceptions():
    assert issubclass(quarvel.Error, Exception)
    assert issubclass(quarvel.LineError, quarvel.Error)
    assert issubclass(quarvel.Halted, quarvel.Error)
    assert not issubclass(quarvel.LineError, quarvel.Halted)
    assert not issubclass(quarvel.Halted, quarvel.LineError)


def halt(cpu, how):
    if how == "step":
        cpu.step()
        return cpu.step()
    return cpu.run(1000)


# $0400: LDA #$07, then the opcode.
@pytest.mark.parametrize("how", ["step", "run"])
@pytest.mark.parametrize("opcode", [0x02, 0x1A, 0x80, 0xA7, 0xFF])
def test_an_opcode_the_model_lacks_raises_line_error(how, opcode):
    cpu = quarvel.CPU("nmos6502-documented")
    at_0400(cpu, [0xA9, 0x07, opcode, 0xEA, 0xEA])
    with pytest.raises(quarvel.LineError):
        halt(cpu, how)
    # The processor is left before the opcode, not halted: both raise again from there.
    assert (cpu.pc, cpu.a, cpu.cycles, cpu.halted) == (0x0402, 0x07, 2, False)
    with pytest.raises(quarvel.LineError):
        cpu.run(100)
    with pytest.raises(quarvel.LineError):
        cpu.step()
    assert (cpu.pc, cpu.cycles) == (0x0402, 2)
    cpu.memory[0x0402] = 0xEA
    assert cpu.step() == 2
    assert cpu.pc == 0x0403


# JAM leaves PC on its opcode; STP's PC is not pinned down.
@pytest.mark.parametrize("how", ["step", "run"])
@pytest.mark.parametrize(
    "model, opcode, pc",
    [("nmos6502", 0x02, 0x0402), ("nmos6502", 0xF2, 0x0402), ("2a03", 0x12, 0x0402),
     ("65c02", 0xDB, None)],
)
def test_a_halted_processor_raises_halted_until_reset(model, opcode, pc, how):
    cpu = quarvel.CPU(model)
    at_0400(cpu, [0xA9, 0x07, opcode])
    cpu.memory[0xFFFC:0xFFFE] = b"\x00\x04"
    with pytest.raises(quarvel.Halted):
        halt(cpu, how)
    assert cpu.halted and cpu.a == 0x07
    if pc is not None:
        assert cpu.pc == pc
    where = cpu.pc
    for again in (cpu.step, lambda: cpu.run(100), lambda: cpu.run(trap=True)):
        with pytest.raises(quarvel.Halted):
            again()
        assert cpu.halted and cpu.pc == where
    assert cpu.reset() == 7
    assert (cpu.halted, cpu.pc) == (False, 0x0400)
    cpu.a = 0
    assert cpu.step() == 2
    assert cpu.a == 0x07


def models_table():
    # (what, code at $0400, instructions run, what to look at, by model: a value or an error)
    nmos = ("nmos6502", "nmos6502-documented", "2a03")
    cases = [
        # SED / CLC / LDA #$09 / ADC #$01: the 2A03 has no decimal mode.
        ("decimal ADC", [0xF8, 0x18, 0xA9, 0x09, 0x69, 0x01], 4, "a",
         {"nmos6502": 0x10, "nmos6502-documented": 0x10, "2a03": 0x0A, "65c02": 0x10}),
        ("decimal ADC cycles", [0xF8, 0x18, 0xA9, 0x09, 0x69, 0x01], 4, "cycles",
         {**dict.fromkeys(nmos, 8), "65c02": 9}),
        # LDA #5 / $1A: a NOP on the NMOS 6502, INC A on the 65C02.
        ("$1A", [0xA9, 0x05, 0x1A], 2, "a",
         {"nmos6502": 5, "2a03": 5, "65c02": 6, "nmos6502-documented": quarvel.LineError}),
        # LDA #0 / LXA #$0F: (A | $EE) & #, on the 2A03 #; a 1-byte NOP on the 65C02.
        ("$AB", [0xA9, 0x00, 0xAB, 0x0F], 2, "x",
         {"nmos6502": 0x0E, "2a03": 0x0F, "65c02": 0x00,
          "nmos6502-documented": quarvel.LineError}),
        # JAM on the NMOS 6502, a 2-byte NOP on the 65C02.
        ("$02", [0x02, 0xFF], 1, "pc",
         {"nmos6502": quarvel.Halted, "2a03": quarvel.Halted,
          "nmos6502-documented": quarvel.LineError, "65c02": 0x0402}),
        # JMP ($02FF): the high byte from $0200 on the NMOS 6502, from $0300 on the 65C02.
        ("JMP ($02FF)", [0x6C, 0xFF, 0x02], 1, "pc",
         {**dict.fromkeys(nmos, 0x0500), "65c02": 0x0600}),
        ("JMP ($02FF) cycles", [0x6C, 0xFF, 0x02], 1, "cycles",
         {**dict.fromkeys(nmos, 5), "65c02": 6}),
    ]
    return [
        pytest.param(code, count, probe, expected[model], model, id=f"{what}-{model}")
        for what, code, count, probe, expected in cases
        for model in quarvel.MODELS
    ]


@pytest.mark.parametrize("code, count, probe, expected, model", models_table())
def test_models_differ(code, count, probe, expected, model):
    cpu = quarvel.CPU(model)
    cpu.memory[0x02FF], cpu.memory[0x0200], cpu.memory[0x0300] = 0x00, 0x05, 0x06
    at_0400(cpu, code)
    if isinstance(expected, type):
        with pytest.raises(expected):
            cpu.run(instructions=count)
    else:
        assert cpu.run(instructions=count).instructions == count
        assert getattr(cpu, probe) == expected


def test_wai_without_a_line_or_a_budget_returns_at_once():
    # $0400: WAI / NOP. With no line asserted nothing can wake the processor.
    cpu = quarvel.CPU("65c02")
    at_0400(cpu, [0xCB, 0xEA])
    assert cpu.run(instructions=3) == (3, 1, "waiting")
    assert cpu.waiting
    assert cpu.run(until_pc=0x0500) == (0, 0, "waiting")
    # A budget of cycles passes waiting, and IRQ ends the wait even with I set:
    # the NOP runs, and no interrupt is taken.
    assert cpu.run(1000) == (1000, None, "waiting")
    cpu.irq = True
    cpu.run(instructions=1)
    assert not cpu.waiting and cpu.pc == 0x0402


def test_repr_shows_the_registers(cpu):
    cpu.pc, cpu.a, cpu.x, cpu.y, cpu.s, cpu.p = 0x1234, 0x41, 0x02, 0xFF, 0xFD, 0x81 | 0x20
    assert repr(cpu) == (
        "<quarvel.CPU nmos6502 PC=$1234 A=$41 X=$02 Y=$FF S=$FD P=$A1 (N-----C) cycles=0>"
    )
