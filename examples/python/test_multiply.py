"""A 6502 routine under pytest: an 8-bit multiply, checked against Python's own."""

import pytest

import quarvel

MULTIPLY = """
.zeropage
factor:  .res 1
bits:    .res 1
low:     .res 1
.code
; A * X: the product's low byte in A, its high byte in X.
multiply:
        stx factor
        sta bits
        lda #0          ; the high byte, built up as the product shifts right
        ldy #8
loop:   lsr bits        ; the multiplier's bits, lowest first
        bcc next
        clc
        adc factor
next:   ror a
        ror low
        dey
        bne loop
        tax
        lda low
        rts
"""


@pytest.fixture(scope="module")
def program():
    return quarvel.assemble(MULTIPLY)


@pytest.fixture
def cpu(program):
    cpu = quarvel.CPU()
    cpu.load(program)
    return cpu


@pytest.mark.parametrize("a, x", [(0, 0), (1, 255), (255, 1), (16, 16), (37, 201), (255, 255)])
def test_multiply(cpu, a, x):
    done = cpu.call("multiply", a=a, x=x)
    assert done.x << 8 | done.a == a * x


@pytest.mark.parametrize("a", [0b0000_0000, 0b1000_0001, 0b1111_1111])
def test_each_set_bit_costs_four_cycles(cpu, a):
    assert cpu.call("multiply", a=a, x=3).cycles == 180 + 4 * bin(a).count("1")
