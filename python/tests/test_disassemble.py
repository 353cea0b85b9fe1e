"""The disassembler: lines in assembler syntax, per model, with labels from memory."""

import pytest

import quarvel


@pytest.mark.parametrize(
    "data, pc, model, text",
    [
        ([0xA9, 0x42], 0x0400, "nmos6502", "LDA #$42"),
        ([0xA5, 0x05], 0x0400, "nmos6502", "LDA $05"),
        ([0xAD, 0x05, 0x00], 0x0400, "nmos6502", "LDA $0005"),
        ([0x9D, 0x08, 0x10], 0x0400, "nmos6502", "STA $1008,X"),
        ([0xA1, 0x20], 0x0400, "nmos6502", "LDA ($20,X)"),
        ([0xB1, 0x86], 0x0400, "nmos6502", "LDA ($86),Y"),
        ([0x6C, 0xFF, 0x10], 0x0400, "nmos6502", "JMP ($10FF)"),
        ([0x0A], 0x0400, "nmos6502", "ASL A"),
        ([0xD0, 0x0E], 0xC590, "nmos6502", "BNE $C5A0"),
        ([0xD0, 0xFE], 0x0300, "nmos6502", "BNE $0300"),
        ([0x10, 0x80], 0x0400, "nmos6502", "BPL $0382"),
        ([0x07, 0x10], 0x0400, "nmos6502", "SLO $10"),
        ([0xB3, 0x20], 0x0400, "nmos6502", "LAX ($20),Y"),
        ([0x02], 0x0400, "nmos6502", "JAM"),
        ([0x02], 0x0400, "nmos6502-documented", ".byte $02"),
        ([0xAD, 0x34], 0x0400, "nmos6502", ".byte $AD, $34"),
        ([0xB2, 0x12], 0x0400, "65c02", "LDA ($12)"),
        ([0x7C, 0x34, 0x12], 0x0400, "65c02", "JMP ($1234,X)"),
        ([0x37, 0x12], 0x0400, "65c02", "RMB3 $12"),
        ([0x3F, 0x12, 0x42], 0x0300, "65c02", "BBR3 $12,$0345"),
    ],
)
def test_disassemble_a_line(data, pc, model, text):
    assert quarvel.disassemble(bytes(data), pc, model) == [
        quarvel.Instruction(pc, bytes(data), text)
    ]


def test_disassemble_a_listing():
    # LDA #$01 / STA $0200 / JSR $FFD2 / RTS, with the default model
    data = bytes([0xA9, 0x01, 0x8D, 0x00, 0x02, 0x20, 0xD2, 0xFF, 0x60])
    listing = quarvel.disassemble(data, 0x0400)
    assert [line.address for line in listing] == [0x0400, 0x0402, 0x0405, 0x0408]
    assert b"".join(line.bytes for line in listing) == data
    assert [line.text for line in listing] == ["LDA #$01", "STA $0200", "JSR $FFD2", "RTS"]
    assert quarvel.disassemble(bytearray(data[:2])) == [(0, data[:2], "LDA #$01")]


@pytest.mark.parametrize("model", ["z80", "6502"])
def test_disassemble_refuses_an_unknown_model(model):
    with pytest.raises(ValueError):
        quarvel.disassemble(b"\xea", 0, model)


LISTED = """
OUT     = $D000
.zeropage
count:  .res 1
.code
main:   ldx #0
loop:   lda text,x
        beq done
        jsr print
        inx
        bne loop
done:   rts
print:  sta OUT
        inc count
        rts
text:   .byte "hi", 0
"""


def test_cpu_disassemble_names_the_labels(cpu, assemble):
    cpu.load(assemble(LISTED))
    listing = cpu.disassemble("main", 9)
    assert [line.text for line in listing] == [
        "LDX #$00", "LDA text,X", "BEQ done", "JSR print", "INX", "BNE loop", "RTS",
        "STA $D000", "INC count",
    ]
    assert listing[1] == (cpu.labels["loop"], bytes([0xBD, cpu.labels["text"] & 0xFF, 0x04]),
                          "LDA text,X")


def test_cpu_disassemble_wraps_at_the_top_of_memory(cpu):
    cpu.memory[0xFFFF], cpu.memory[0x0000], cpu.memory[0x0001] = 0xAD, 0x34, 0x12
    cpu.memory[0x0002] = 0xE8
    assert cpu.disassemble(0xFFFF, 2) == [
        (0xFFFF, bytes([0xAD, 0x34, 0x12]), "LDA $1234"), (0x0002, b"\xe8", "INX")
    ]
