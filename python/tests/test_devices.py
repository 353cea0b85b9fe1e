"""Devices written in Python on the processor's pages, ROM, and what a failing device leaves."""

import pytest

import quarvel

OUT = 0xD000

PRINT = """
OUT     = $D000
        ldx #0
next:   lda text,x
        beq done
        sta OUT
        inx
        bne next
done:   jmp done
text:   .byte "Hello, 6502!", 10, 0
"""


def test_a_character_output(cpu, assemble):
    written = []
    cpu.map(range(OUT, OUT + 0x100), write=lambda address, value: written.append((address, value)))
    cpu.load(assemble(PRINT))
    cpu.pc = 0x0400
    assert cpu.run(10_000, until_pc="done").reason == "until_pc"
    assert bytes(value for _, value in written) == b"Hello, 6502!\n"
    assert {address for address, _ in written} == {OUT}
    assert cpu.memory[OUT] == 0  # the RAM under the device is untouched


def test_unmap_gives_the_pages_back_to_ram(cpu):
    seen = []
    cpu.map(range(0xC000, 0xE000), write=lambda address, value: seen.append(address))
    # LDA $D0FF / STA $DF00 / LDA #$00 / LDA $DF00
    cpu.load(bytes([0xAD, 0xFF, 0xD0, 0x8D, 0x00, 0xDF, 0xA9, 0x00, 0xAD, 0x00, 0xDF]), 0x0400)
    cpu.memory[0xD0FF] = 0x3C
    cpu.pc = 0x0400
    cpu.run(instructions=4)
    # A device without read reads $FF, and its writes miss the RAM.
    assert (seen, cpu.a, cpu.memory[0xDF00]) == ([0xDF00], 0xFF, 0)
    cpu.unmap(range(0xC000, 0xE000))
    cpu.pc = 0x0400
    cpu.run(instructions=4)
    assert (seen, cpu.a, cpu.memory[0xDF00]) == ([0xDF00], 0x3C, 0x3C)


TIMER = """
START   = $D100         ; write n: an IRQ after n * 8 cycles
ACK     = $D101         ; read: lowers the IRQ line
TICKS   = 5

.zeropage
ticks:  .res 1
sum:    .res 2
.code
main:   lda #0
        sta ticks
        sta sum
        sta sum+1
        cli
        lda #20
        sta START
        ldy #200        ; sum = 1 + 2 + ... + 200, while the timer ticks
add:    tya
        clc
        adc sum
        sta sum
        bcc :+
        inc sum+1
:       dey
        bne add
wait:   lda ticks
        cmp #TICKS
        bne wait
        sei
done:   jmp done

irq:    pha
        lda ACK
        inc ticks
        lda ticks
        cmp #TICKS
        beq :+
        lda #20
        sta START
:       pla
        rti
"""


class Timer:
    """Counts down the cycles the machine reports it ran; at zero it raises IRQ, held
    until the processor reads the acknowledge register."""

    def __init__(self, cpu):
        self.cpu = cpu
        self.left = None
        self.fired = self.acknowledged = 0

    def read(self, address):
        if address == 0xD101:
            self.cpu.irq = False
            self.acknowledged += 1
        return 0

    def write(self, address, value):
        if address == 0xD100:
            self.left = value * 8

    def elapse(self, cycles):
        if self.left is not None:
            self.left -= cycles
            if self.left <= 0:
                self.left = None
                self.fired += 1
                self.cpu.irq = True


def test_a_timer_interrupt(cpu, assemble):
    program = assemble(TIMER)
    cpu.load(program)
    cpu.memory[0xFFFE:0x10000] = program.labels["irq"].to_bytes(2, "little")
    timer = Timer(cpu)
    cpu.map(range(0xD100, 0xD200), read=timer.read, write=timer.write)
    cpu.pc = cpu.labels["main"]
    for _ in range(1000):
        result = cpu.run(16, until_pc="done")
        timer.elapse(result.cycles)
        if result.reason == "until_pc":
            break
    assert cpu.pc == cpu.labels["done"]
    assert (timer.fired, timer.acknowledged, cpu.memory[program.labels["ticks"]]) == (5, 5, 5)
    sum_at = program.labels["sum"]
    assert int.from_bytes(cpu.memory[sum_at : sum_at + 2], "little") == sum(range(1, 201))
    assert cpu.irq is False


def test_an_irq_waits_while_i_is_set(cpu):
    # $0400: SEI / INX / CLI / INX / INX; the handler at $0500: LDA #$01 / STA $0200
    cpu.load(bytes([0x78, 0xE8, 0x58, 0xE8, 0xE8]), 0x0400)
    cpu.load(bytes([0xA9, 0x01, 0x8D, 0x00, 0x02]), 0x0500)
    cpu.memory[0xFFFE:0x10000] = b"\x00\x05"
    cpu.pc = 0x0400
    cpu.irq = True
    cpu.run(instructions=3)
    assert (cpu.pc, cpu.x, cpu.memory[0x0200]) == (0x0403, 1, 0)
    # After CLI one more instruction runs before the interrupt is taken.
    assert cpu.run(until_pc=0x0505).reason == "until_pc"
    assert (cpu.x, cpu.memory[0x0200], cpu.flag_i, cpu.s) == (2, 1, True, 0xFA)
    assert bytes(cpu.memory[0x01FB:0x01FE]) == bytes([0x20, 0x04, 0x04])  # P, then PC $0404


def test_map_rom_ignores_the_program_s_writes(cpu):
    rom = bytes(range(256)) * 32
    cpu.map_rom(0xE000, rom)
    assert bytes(cpu.memory[0xE000:]) == rom
    # LDA #$55 / STA $E010 / INC $FF11 / LDA $E010 / LDX $FF11 / STA $DFFF
    code = [0xA9, 0x55, 0x8D, 0x10, 0xE0, 0xEE, 0x11, 0xFF, 0xAD, 0x10, 0xE0, 0xAE, 0x11, 0xFF,
            0x8D, 0xFF, 0xDF]
    cpu.load(bytes(code), 0x0400)
    cpu.pc = 0x0400
    cpu.run(instructions=6)
    assert (cpu.a, cpu.x, cpu.memory[0xDFFF]) == (0x10, 0x11, 0x10)
    assert bytes(cpu.memory[0xE000:]) == rom


@pytest.mark.parametrize(
    "model, code, accesses",
    [
        # LDA $D0FF,X with X = 1: the read before the carry, then $D100.
        ("nmos6502", [0xBD, 0xFF, 0xD0], [("r", 0xD000), ("r", 0xD100)]),
        # STA $D0FF,X: the read at the uncarried address, then the write.
        ("nmos6502", [0x9D, 0xFF, 0xD0], [("r", 0xD000), ("w", 0xD100, 0x99)]),
        # INC $D010: read, write the operand back, write the result.
        ("nmos6502", [0xEE, 0x10, 0xD0], [("r", 0xD010), ("w", 0xD010, 0x41), ("w", 0xD010, 0x42)]),
        # The 65C02 reads twice and writes once.
        ("65c02", [0xEE, 0x10, 0xD0], [("r", 0xD010), ("r", 0xD010), ("w", 0xD010, 0x42)]),
    ],
)
def test_a_device_sees_every_access(model, code, accesses):
    cpu = quarvel.CPU(model)
    seen = []

    def read(address):
        seen.append(("r", address))
        return 0x41

    cpu.map(range(0xD000, 0xD200), read=read, write=lambda a, v: seen.append(("w", a, v)))
    cpu.load(bytes(code), 0x0400)
    cpu.pc, cpu.a, cpu.x = 0x0400, 0x99, 0x01
    cpu.step()
    assert seen == accesses


def test_request_stop_from_a_device(cpu):
    cpu.map(range(0xD000, 0xD100), write=lambda address, value: cpu.request_stop())
    # INX / STA $D000 / INX / JMP $0405
    cpu.load(bytes([0xE8, 0x8D, 0x00, 0xD0, 0xE8, 0x4C, 0x05, 0x04]), 0x0400)
    cpu.pc = 0x0400
    assert cpu.run(1000) == (6, None, "stop")
    assert (cpu.x, cpu.pc) == (1, 0x0404)
    assert cpu.run(trap=True) == (5, 2, "trap")
    assert cpu.x == 2


class DeviceFault(Exception):
    pass


# $0400: LDX #$01 / LDA $D000,X or STA $D000,X / JMP $0405
ACCESSES = {"read": 0xBD, "write": 0x9D}


@pytest.mark.parametrize("how", ["step", "run"])
@pytest.mark.parametrize("access", ["read", "write"])
def test_a_device_exception_leaves_the_instruction_to_run_again(cpu, access, how):
    broken = True
    written = []

    def read(address):
        if broken:
            raise DeviceFault(f"read ${address:04X}")
        return 0x5A

    def write(address, value):
        if broken:
            raise DeviceFault(f"write ${address:04X}")
        written.append((address, value))

    cpu.map(range(0xD000, 0xD100), **{access: read if access == "read" else write})
    cpu.load(bytes([0xA2, 0x01, ACCESSES[access], 0x00, 0xD0, 0x4C, 0x05, 0x04]), 0x0400)
    cpu.pc = 0x0400
    cpu.a = 0x33
    with pytest.raises(DeviceFault):
        if how == "step":
            cpu.step()
            cpu.step()
        else:
            cpu.run(1000)
    assert (cpu.pc, cpu.a, cpu.x, cpu.y, cpu.s, cpu.p, cpu.cycles) == (
        0x0402, 0x33, 0x01, 0x00, 0xFD, 0x24, 2)
    broken = False
    if how == "step":
        assert cpu.step() == {"read": 4, "write": 5}[access]
    else:
        assert cpu.run(trap=True).reason == "trap"
    assert cpu.a == {"read": 0x5A, "write": 0x33}[access]
    assert written == {"read": [], "write": [(0xD001, 0x33)]}[access]


@pytest.mark.parametrize(
    "value, error",
    [(None, TypeError), (1.0, TypeError), ("1", TypeError), (b"\x01", TypeError),
     (256, ValueError), (-1, ValueError), (1 << 70, ValueError)],
)
def test_a_device_read_must_give_a_byte(cpu, value, error):
    cpu.map(range(0xD000, 0xD100), read=lambda address: value)
    cpu.load(bytes([0xAD, 0x00, 0xD0]), 0x0400)  # LDA $D000
    cpu.pc = 0x0400
    for go in (cpu.step, lambda: cpu.run(100)):
        with pytest.raises(error):
            go()
        assert (cpu.pc, cpu.a, cpu.cycles) == (0x0400, 0, 0)


@pytest.mark.parametrize(
    "addresses, handlers, error",
    [
        (range(0xD000, 0xD0FF), {}, ValueError),
        (range(0xD080, 0xD180), {}, ValueError),
        (range(0xD000, 0xD200, 2), {}, ValueError),
        (range(0xFF00, 0x10100), {}, ValueError),
        (range(0xD100, 0xD000), {}, ValueError),
        (range(-0x100, 0x100), {}, ValueError),
        (range(0, 1 << 70), {}, ValueError),
        ((0xD000, 0xD100), {}, TypeError),
        (0xD000, {}, TypeError),
        (range(0xD000, 0xD100), {"read": 0xFF}, TypeError),
        (range(0xD000, 0xD100), {"write": "out"}, TypeError),
    ],
)
def test_map_refuses(cpu, addresses, handlers, error):
    with pytest.raises(error):
        cpu.map(addresses, **handlers)
    # The page stays RAM.
    cpu.load(bytes([0xAD, 0x00, 0xD0]), 0x0400)  # LDA $D000
    cpu.memory[0xD000] = 0x77
    cpu.pc = 0x0400
    cpu.step()
    assert cpu.a == 0x77


@pytest.mark.parametrize(
    "start, size", [(0xE001, 0x100), (0xE000, 0xFF), (0xE000, 0), (0xFF00, 0x200), (-0x100, 0x100)]
)
def test_map_rom_refuses_what_is_not_whole_pages(cpu, start, size):
    with pytest.raises(ValueError):
        cpu.map_rom(start, b"\x01" * size)
    assert bytes(cpu.memory) == bytes(0x10000)


def test_unmap_refuses_what_is_not_whole_pages(cpu):
    with pytest.raises(ValueError):
        cpu.unmap(range(0xD000, 0xD001))
    with pytest.raises(TypeError):
        cpu.unmap([0xD000])


@pytest.mark.parametrize("model", ["nmos6502", "65c02"])
def test_rdy_low_holds_the_read_until_a_device_releases_it(model):
    # LDA #$42 fetched from a device, RDY low from the start: the opcode read is
    # made once a cycle, at the same address, until the device raises RDY in its
    # third call; the held cycles count.
    cpu = quarvel.CPU(model)
    code = {0xD000: 0xA9, 0xD001: 0x42}
    seen = []

    def read(address):
        seen.append(address)
        if len(seen) == 3:
            cpu.rdy = True
        return code.get(address, 0xEA)

    cpu.map(range(0xD000, 0xD100), read=read)
    cpu.pc, cpu.rdy = 0xD000, False
    assert cpu.run(instructions=1) == (4, 1, "instructions")
    assert seen == [0xD000, 0xD000, 0xD000, 0xD001]
    assert (cpu.a, cpu.rdy) == (0x42, True)


def test_rdy_low_on_plain_memory_holds_every_cycle_of_a_budget(cpu):
    cpu.load(bytes([0xE8, 0xEA]), 0x0400)  # INX / NOP
    cpu.pc, cpu.rdy = 0x0400, False
    assert cpu.run(100) == (100, None, "cycles")
    assert (cpu.pc, cpu.x, cpu.cycles) == (0x0400, 0, 100)
    assert cpu.run(instructions=1) == (0, 0, "waiting")
    cpu.rdy = True
    assert cpu.run(instructions=1) == (2, 1, "instructions")
    with pytest.raises(TypeError, match="rdy must be a bool"):
        cpu.rdy = 1
