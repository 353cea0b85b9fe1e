"""Routines assembled in ca65's syntax, called from Python, checked against Python's arithmetic."""

import re
import subprocess

import pytest

import quarvel

MULTIPLY = """
.zeropage
factor1: .res 2
factor2: .res 2
product: .res 4
.code
; product = factor1 * factor2, unsigned, 16 x 16 bits to 32; factor1 is lost.
mul16:  lda #0
        sta product+2
        sta product+3
        ldx #16
shift:  lsr factor1+1       ; the multiplier's bits, lowest first
        ror factor1
        bcc rotate
        lda product+2
        clc
        adc factor2
        sta product+2
        lda product+3
        adc factor2+1
        sta product+3       ; the carry goes into the ROR below
rotate: ror product+3
        ror product+2
        ror product+1
        ror product
        dex
        bne shift
        rts
"""

DECIMAL = """
.zeropage
binary: .res 2
bcd:    .res 3
.code
; bcd = the decimal digits of X:A, two a byte, the lowest first.
bin2bcd:
        sta binary
        stx binary+1
        sed
        lda #0
        sta bcd
        sta bcd+1
        sta bcd+2
        ldx #16
next:   asl binary          ; the bits, highest first
        rol binary+1
        lda bcd             ; bcd = bcd * 2 + the bit, in decimal
        adc bcd
        sta bcd
        lda bcd+1
        adc bcd+1
        sta bcd+1
        lda bcd+2
        adc bcd+2
        sta bcd+2
        dex
        bne next
        cld
        rts
"""


@pytest.fixture(scope="module")
def multiply(assemble):
    return assemble(MULTIPLY)


@pytest.fixture(scope="module")
def decimal(assemble):
    return assemble(DECIMAL, start=0xC000)


def word(cpu, label, size=2):
    at = cpu.labels[label]
    return int.from_bytes(cpu.memory[at : at + size], "little")


@pytest.mark.parametrize(
    "a, b",
    [(0, 0), (1, 0xFFFF), (0xFFFF, 1), (0xFFFF, 0xFFFF), (255, 257), (12345, 6789), (0x8000, 2),
     (0x1234, 0), (40000, 50000)],
)
def test_a_16_bit_multiply(cpu, multiply, a, b):
    cpu.load(multiply)
    cpu.memory[cpu.labels["factor1"] : cpu.labels["factor1"] + 2] = a.to_bytes(2, "little")
    cpu.memory[cpu.labels["factor2"] : cpu.labels["factor2"] + 2] = b.to_bytes(2, "little")
    done = cpu.call("mul16")
    assert word(cpu, "product", 4) == a * b
    assert (done.s, word(cpu, "factor2")) == (0xFF, b)


@pytest.mark.parametrize("model", ["nmos6502", "65c02"])
@pytest.mark.parametrize("n", [0, 1, 9, 10, 99, 100, 255, 256, 1000, 9999, 10000, 32768, 65535])
def test_binary_to_decimal(decimal, model, n):
    cpu = quarvel.CPU(model)
    cpu.load(decimal)
    done = cpu.call("bin2bcd", a=n & 0xFF, x=n >> 8)
    assert word(cpu, "bcd", 3) == int(str(n), 16)
    assert done.p & 0x08 == 0  # CLD before returning


def test_decimal_mode_makes_the_difference(decimal):
    # The 2A03's ADC is binary with D set: the same routine doubles in binary.
    cpu = quarvel.CPU("2a03")
    cpu.load(decimal)
    cpu.call(0xC000, a=0x34, x=0x12)
    assert word(cpu, "bcd", 3) == 0x1234


# $0400: STX $10 / CLC / ADC $10 / STY $10 / CLC / ADC $10 / RTS: A + X + Y, in
# 3 + 2 + 3 + 3 + 2 + 3 + 6 cycles.
ADD3 = bytes([0x86, 0x10, 0x18, 0x65, 0x10, 0x84, 0x10, 0x18, 0x65, 0x10, 0x60])


@pytest.mark.parametrize(
    "a, x, y, s", [(1, 2, 3, 0xFF), (0xF0, 0x0F, 0x01, 0x80), (0xFF, 0xFF, 0xFF, 0x02)]
)
def test_call_sets_the_registers_and_returns_them(cpu, a, x, y, s):
    cpu.load(ADD3, 0x0400)
    cpu.labels["add3"] = 0x0400
    done = cpu.call("add3", a=a, x=x, y=y, s=s)
    assert isinstance(done, quarvel.CallResult)
    assert done == ((a + x + y) & 0xFF, x, y, done.p, s, 22)
    assert done.p & 0x01 == ((a + x) % 256 + y) >> 8  # the carry of the last addition
    assert (cpu.a, cpu.x, cpu.y, cpu.p, cpu.s) == done[:5]


def test_call_with_p_and_an_address(cpu):
    cpu.load(ADD3, 0x0400)
    # D set: the additions are decimal.
    assert cpu.call(0x0400, a=0x19, x=0x01, y=0x10, p=0x28).a == 0x30


def test_call_of_a_routine_that_never_returns(cpu):
    cpu.load(bytes([0xE8, 0x4C, 0x00, 0x04]), 0x0400)  # INX / JMP $0400
    with pytest.raises(quarvel.Error):
        cpu.call(0x0400, max_cycles=1000)
    assert 1000 <= cpu.cycles < 1010
    assert cpu.pc in (0x0400, 0x0401)


@pytest.mark.parametrize(
    "routine, options, error",
    [
        (0x10000, {}, ValueError),
        (1 << 70, {}, ValueError),
        (-1, {}, ValueError),
        ("nowhere", {}, ValueError),
        (0x0400, {"a": 256}, ValueError),
        (0x0400, {"s": -1}, ValueError),
        (0x0400, {"max_cycles": 0}, ValueError),
        (1.5, {}, TypeError),
    ],
)
def test_call_refuses(cpu, routine, options, error):
    cpu.load(ADD3, 0x0400)
    with pytest.raises(error):
        cpu.call(routine, **options)
    assert cpu.cycles == 0


@pytest.mark.parametrize("start", [0x0400, 0xC000])
def test_assemble_gives_the_bytes_and_labels(assemble, start):
    source = """
main:   lda #1
        ldx value
loop:   jmp loop
value:  .byte 7
"""
    lo, hi = start & 0xFF, start >> 8
    program = assemble(source, start=start)
    assert isinstance(program, quarvel.Assembly)
    assert program.start == start
    assert program.data == bytes([0xA9, 0x01, 0xAE, lo + 8, hi, 0x4C, lo + 5, hi, 0x07])
    assert program.labels == {"main": start, "loop": start + 5, "value": start + 8}
    cpu = quarvel.CPU()
    cpu.load(program)
    assert bytes(cpu.memory[start : start + 9]) == program.data
    assert cpu.labels == program.labels
    cpu.pc = start
    assert cpu.run(100, trap=True).reason == "trap"
    assert (cpu.a, cpu.x, cpu.pc) == (1, 7, start + 5)


def test_an_assembly_loads_only_at_its_start(assemble):
    program = assemble("lda target\ntarget: .byte 1\n", start=0x0400)
    cpu = quarvel.CPU()
    with pytest.raises(ValueError):
        cpu.load(program, 0x0800)
    assert bytes(cpu.memory) == bytes(0x10000) and cpu.labels == {}
    cpu.load(program, 0x0400)
    assert cpu.labels == {"target": 0x0403}


def test_assemble_for_the_65c02(assemble):
    assert assemble("stz $10\nbra *\n", cpu="65C02").data == bytes([0x64, 0x10, 0x80, 0xFE])
    with pytest.raises(quarvel.Error):
        assemble("stz $10\n")


@pytest.mark.parametrize(
    "source",
    ["  lda #1\n  bogus 5\n", "  lda #1\n  lda ($10),x\n", "  .byte 1\n  jmp nowhere\n"],
)
def test_assemble_errors_carry_ca65_s_messages(assemble, tmp_path, source):
    (tmp_path / "prog.s").write_text(source)
    direct = subprocess.run(["ca65", "prog.s"], cwd=tmp_path, capture_output=True, text=True)
    messages = re.findall(r"^prog\.s(\(\d+\): Error: .*)$", direct.stderr, re.MULTILINE)
    assert messages
    with pytest.raises(quarvel.Error) as raised:
        assemble(source)
    for message in messages:
        assert message in str(raised.value)


def test_assemble_needs_no_cc65(monkeypatch, tmp_path):
    # The assembler is the module's own: no ca65 or ld65 on PATH.
    monkeypatch.setenv("PATH", str(tmp_path))
    assert quarvel.assemble("loop: jmp loop\n", start=0x0200) == (b"\x4c\x00\x02", 0x0200,
                                                                  {"loop": 0x0200})
    with pytest.raises(quarvel.Error, match=r"source\.s\(1\): Error: Symbol 'far' is undefined"):
        quarvel.assemble("jmp far\n")
    with pytest.raises(ValueError, match="CPU not supported"):
        quarvel.assemble("nop\n", cpu="z80")


@pytest.mark.parametrize("start", [-1, 0x10000])
def test_assemble_refuses_a_start_outside_memory(start):
    with pytest.raises(ValueError):
        quarvel.assemble("nop\n", start=start)
