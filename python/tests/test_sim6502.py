"""Programs for cc65's sim6502 target: loading them, their host calls, and label files."""

import io
import pickle
import sys

import pytest

import quarvel


def sim_file(path, image, *, signature=b"sim65", version=2, kind=0, sp=0x00, load=0x0200,
             start=0x0200):
    header = signature + bytes([version, kind, sp])
    path.write_bytes(header + load.to_bytes(2, "little") + start.to_bytes(2, "little") + image)
    return path


# LDA #$07 / JMP $FFF9: exit with status 7.
EXIT_7 = bytes([0xA9, 0x07, 0x4C, 0xF9, 0xFF])


@pytest.mark.parametrize("model, kind", [("nmos6502", 0), ("2a03", 0), ("65c02", 0), ("65c02", 1)])
def test_load_and_exit(tmp_path, model, kind):
    cpu = quarvel.CPU(model)
    cpu.memory[:] = b"\xaa" * 0x10000
    path = sim_file(tmp_path / "prog", EXIT_7, kind=kind, load=0x0300, start=0x0302)
    # The start is the JMP: the program exits with A as a new processor has it, 0.
    cpu.a, cpu.s = 0x55, 0x10  # what came before: the load powers on first
    assert cpu.load_sim6502(path) == 0x0302
    # From power-on, then the reset, as quarvel-run and the debug adapter start it.
    assert (cpu.pc, cpu.a, cpu.s, cpu.cycles) == (0x0302, 0, 0xFD, 7)
    assert bytes(cpu.memory[0x0300:0x0305]) == EXIT_7
    assert bytes(cpu.memory[0xFFFC:0xFFFE]) == b"\x02\x03"
    assert cpu.memory[:0x0300] == bytes(0x0300)
    assert cpu.memory[0x0305:0xFFFC] == bytes(0xFFFC - 0x0305)
    assert cpu.run(1000).reason == "exit"
    assert cpu.exit_status == 0


def test_exit_status_from_a(tmp_path, cpu):
    cpu.load_sim6502(sim_file(tmp_path / "prog", EXIT_7))
    assert cpu.exit_status is None
    assert cpu.run(1000) == (5, None, "exit")
    assert cpu.exit_status == 7


# sp at $00 holds $0F00: the C stack there holds buf $0220 (sp+0) and fd 1 (sp+2).
WRITE = """
        lda #$00
        sta $00
        lda #$0F
        sta $01
        lda #<text
        sta $0F00
        lda #>text
        sta $0F01
        lda #1
        sta $0F02
        lda #0
        sta $0F03
        lda #5          ; count in A/X
        ldx #0
        jsr $FFF7       ; write(1, text, 5)
        sta $10
        stx $11
        lda #0
        jmp $FFF9
text:   .byte "hello"
"""


def test_the_write_host_call(tmp_path, cpu, assemble, capfd):
    cpu.load_sim6502(sim_file(tmp_path / "prog", assemble(WRITE, start=0x0200).data))
    assert cpu.run(10_000).reason == "exit"
    assert capfd.readouterr().out == "hello"
    # The result in A/X, the arguments popped: sp 4 higher.
    assert (cpu.memory[0x10], cpu.memory[0x11]) == (5, 0)
    assert (cpu.memory[0x00], cpu.memory[0x01]) == (0x04, 0x0F)
    assert cpu.exit_status == 0


@pytest.mark.parametrize(
    "header, model",
    [
        ({"signature": b"sim66"}, "nmos6502"),
        ({"version": 1}, "nmos6502"),
        ({"version": 3}, "nmos6502"),
        ({"kind": 1}, "nmos6502"),
        ({"kind": 1}, "nmos6502-documented"),
        ({"kind": 1}, "2a03"),
        ({"kind": 2}, "nmos6502"),
        ({"kind": 2}, "65c02"),
        ({"load": 0xFFFC}, "nmos6502"),
    ],
)
def test_malformed_programs_are_refused(tmp_path, header, model):
    cpu = quarvel.CPU(model)
    cpu.memory[:] = b"\xaa" * 0x10000
    with pytest.raises(ValueError):
        cpu.load_sim6502(sim_file(tmp_path / "prog", EXIT_7, **header))
    assert bytes(cpu.memory) == b"\xaa" * 0x10000


@pytest.mark.parametrize("size", [0, 5, 11])
def test_short_files_are_refused(tmp_path, cpu, size):
    path = sim_file(tmp_path / "prog", b"")
    path.write_bytes(path.read_bytes()[:size])
    with pytest.raises(ValueError):
        cpu.load_sim6502(path)


def test_an_image_that_ends_at_ffff_fits(tmp_path, cpu):
    image = EXIT_7 + bytes(0x100 - len(EXIT_7))
    assert cpu.load_sim6502(sim_file(tmp_path / "prog", image, load=0xFF00, start=0xFF00)) == 0xFF00
    assert cpu.run(1000).reason == "exit"
    assert cpu.exit_status == 7


HELLO = """
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    puts("hello from the 6502");
    fputs("and to stderr\\n", stderr);
    %s;
}
"""


@pytest.mark.parametrize(
    "ending, status", [("return 0", 0), ("return 3", 3), ("return -1", 255), ("exit(200)", 200)]
)
def test_a_c_program(cpu, cl65, capfd, ending, status):
    path = cl65(HELLO % ending)
    data = path.read_bytes()
    start = cpu.load_sim6502(path)
    assert start == int.from_bytes(data[10:12], "little")
    result = cpu.run(5_000_000)
    assert result.reason == "exit"
    assert cpu.exit_status == status
    out, err = capfd.readouterr()
    assert (out, err) == ("hello from the 6502\n", "and to stderr\n")


@pytest.mark.parametrize(
    "budget", [{"cycles": 1}, {"cycles": 7}, {"instructions": 1}, {"instructions": 5}]
)
def test_a_program_run_in_small_budgets_makes_its_host_calls_once(cpu, cl65, capfd, budget):
    # Budgets this small end runs on the host calls' addresses too: each call is
    # served once, before anything runs there.
    cpu.load_sim6502(cl65(HELLO % "return 3"))
    ran = 0
    while (result := cpu.run(**budget)).reason != "exit":
        assert result.reason in budget and ran < 5_000_000
        ran += result.cycles
    assert cpu.exit_status == 3
    assert capfd.readouterr() == ("hello from the 6502\n", "and to stderr\n")


ARGS = """
#include <stdio.h>

int main(int argc, char* argv[])
{
    int i;
    for (i = 0; i < argc; ++i) {
        printf("%d:%s\\n", i, argv[i]);
    }
    return argc;
}
"""


@pytest.mark.parametrize("args", [[], ["alpha"], ["alpha", "beta gamma", ""]])
def test_a_c_program_reads_its_arguments(cpu, cl65, capfd, args):
    path = cl65(ARGS)
    cpu.load_sim6502(path, args=args)
    assert cpu.run(5_000_000).reason == "exit"
    argv = [str(path), *args]
    assert capfd.readouterr().out == "".join(f"{i}:{arg}\n" for i, arg in enumerate(argv))
    assert cpu.exit_status == len(argv)



def test_a_pickled_cpu_runs_its_c_program_on(cpu, cl65, capfd):
    path = cl65(ARGS)
    cpu.load_sim6502(path, args=["one", "two"])
    cpu.run(2000)  # part of the way: the copy serves the host calls from here
    copy = pickle.loads(pickle.dumps(cpu))
    capfd.readouterr()
    assert copy.run(5_000_000).reason == "exit"
    assert copy.exit_status == 3
    assert capfd.readouterr().out == f"0:{path}\n1:one\n2:two\n"


UPPER = """
#include <ctype.h>
#include <stdio.h>

int main(void)
{
    char line[40];
    char* c;
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 1;
    }
    for (c = line; *c != 0; ++c) {
        *c = toupper(*c);
    }
    fputs(line, stdout);
    return 0;
}
"""


def test_a_c_program_reads_standard_input(cpu, cl65, capfd, monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(b"quarvel 6502\nnot this\n")))
    cpu.load_sim6502(cl65(UPPER))
    assert cpu.run(5_000_000).reason == "exit"
    assert (cpu.exit_status, capfd.readouterr().out) == (0, "QUARVEL 6502\n")


def test_a_cycle_limit_ends_the_run_first(cpu, cl65):
    cpu.load_sim6502(cl65(ARGS))
    result = cpu.run(1000)
    assert result.reason == "cycles" and 1000 <= result.cycles < 1010
    assert cpu.exit_status is None


def test_labels_of_a_linked_program(cpu, cl65):
    path = cl65(ARGS, "-Ln", "prog.lbl")
    cpu.load_sim6502(path)
    labels = cpu.load_labels(path.with_name("prog.lbl"))
    image_end = 0x0200 + len(path.read_bytes()) - 12
    assert 0x0200 <= labels["_main"] < image_end
    assert cpu.labels["_main"] == labels["_main"]
    assert cpu.run(100_000, until_pc="_main").reason == "until_pc"
    assert cpu.pc == labels["_main"]


def test_load_labels(tmp_path, cpu):
    cpu.labels["kept"] = 0x1234
    path = tmp_path / "labels.txt"
    # A value past $FFFF is a constant (ld65 lists exported ones), not an address.
    path.write_text("al 000400 .main\n\nal 00D000 .OUT\nal 0004a0 table\nal 010000 .big\n")
    assert cpu.load_labels(path) == {"main": 0x0400, "OUT": 0xD000, "table": 0x04A0}
    assert cpu.labels == {"kept": 0x1234, "main": 0x0400, "OUT": 0xD000, "table": 0x04A0}


@pytest.mark.parametrize(
    "line", ["hello", "al 000400", "al 0010000 .big", "al 04zz .x", "al 000400 .a b", "00 0400 .a"]
)
def test_a_malformed_label_file_is_refused(tmp_path, cpu, line):
    path = tmp_path / "labels.txt"
    path.write_text(f"al 000400 .main\n{line}\n")
    with pytest.raises(ValueError):
        cpu.load_labels(path)
    assert cpu.labels == {}
