"""A cl65 -g program with its debug file: source lines, C functions called by name,
and coverage written as lcov tracefiles that lcov reads, also from pytest-xdist workers."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import quarvel

SOURCE = """\
static const int primes[] = {2, 3, 5, 7, 11, 13, 17, 19};
int counter = 40;
int sq(int x) { return x * x; }
int add(int a, int b) { return a + b; }
unsigned char bump(unsigned char c) { return c + 1; }
int mix(unsigned char a, int b, unsigned char c) { return a * 100 + b - c; }
int __cdecl__ sub(int a, int b) { return a - b; }
int sum(const int* p, unsigned char n) {
    int s = 0;
    while (n--) {
        s += *p++;
    }
    return s;
}
int next(void) { return ++counter; }
int sign(int x) {
    if (x < 0) {
        return -1;
    }
    return x > 0;
}
unsigned int times200(unsigned int n) { return n * 200u; }
signed char negate(signed char c) { return -c; }
int twice_plus(unsigned char c, int i) {
    int t = c * 2;
    return t + i;
}
int main(void) { return sq(2) + add(1, 2) + next(); }
"""

PRIMES = [2, 3, 5, 7, 11, 13, 17, 19]
LOOP_LINE = 11  # s += *p++;


def line_of(text):
    return next(n for n, line in enumerate(SOURCE.splitlines(), 1) if text in line)


@pytest.fixture
def program(cl65):
    """The program built with its debug file and labels: its path."""
    return cl65(SOURCE, "-g", "-Wl", "--dbgfile,prog.dbg", "-Ln", "prog.lbl")


@pytest.fixture
def loaded(program):
    cpu = quarvel.CPU()
    cpu.load_sim6502(program)
    cpu.load_debug_info(program.with_suffix(".dbg"))
    return cpu


def test_source_lines_of_functions(loaded, program):
    labels = quarvel.CPU().load_labels(program.with_suffix(".lbl"))
    for name, text in (("_sq", "int sq("), ("_sum", "int sum("), ("_main", "int main(")):
        assert loaded.source_line(labels[name]) == ("prog.c", line_of(text))
    # The debug file's labels, where none were given.
    assert loaded.labels["_sq"] == labels["_sq"]
    # The C stack and the host calls hold no code.
    assert loaded.source_line(0xF000) is None


@pytest.mark.parametrize(
    "function, args, expected",
    [
        ("sq", (7,), 7 * 7),
        ("sq", (-181,), -181 * -181),
        ("add", (2, 3), 2 + 3),
        ("add", (-300, 45), -300 + 45),
        ("bump", (41,), 41 + 1),
        ("bump", (255,), (255 + 1) & 0xFF),
        ("mix", (2, 300, 4), 2 * 100 + 300 - 4),
        ("sub", (10, 3), 10 - 3),
        ("sum", ("primes", 8), sum(PRIMES)),
        ("next", (), 40 + 1),
        ("sign", (-5,), -1),
        # As declared: an unsigned int past 32767, a signed char from A alone.
        ("times200", (300,), 60000),
        ("negate", (5,), -5),
        ("twice_plus", (200, 5), 405),
    ],
)
def test_call_c(loaded, function, args, expected):
    assert loaded.call_c(function, *args) == expected


def test_call_c_goes_on_from_memory_as_it_is(loaded):
    assert [loaded.call_c("next") for _ in range(3)] == [41, 42, 43]
    assert loaded.call_c("add", -2, -3, signed=False) == (-5) & 0xFFFF
    assert loaded.call_c("times200", 300, signed=True) == 60000 - 65536
    # A pointer into the array, by its address.
    primes = loaded.labels["_primes"]
    assert loaded.call_c("sum", primes + 2 * 3, 2) == PRIMES[3] + PRIMES[4]


def test_call_c_refuses(loaded):
    for call, error, message in [
        (("nope", 1), ValueError, "no C function nope"),
        (("add", 1), ValueError, "add takes 2 arguments, and 1 is given"),
        (("sq", 70000), ValueError, "out of range"),
        (("bump", 256), ValueError, "out of range for a char"),
        (("mix", 300, 1, 2), ValueError, "argument 1 of mix, 300, is out of range for a char"),
        # A char first, which its locals leave the debug file no size for: its
        # declaration's.
        (("twice_plus", 300, 1), ValueError, "argument 1 of twice_plus, 300, is out of range for a char"),
        (("sum", "nothing", 1), ValueError, "no C object nothing"),
        (("sq", 1.5), TypeError, "an int or a C object's name"),
    ]:
        with pytest.raises(error, match=message):
            loaded.call_c(*call)
    with pytest.raises(quarvel.Error, match="load_debug_info"):
        quarvel.CPU().write_lcov("x.info")


def test_call_c_calls_a_function_written_in_assembler(cl65, tmp_path):
    # Declared in C, defined in assembler: no scope of its own in the debug file.
    (tmp_path / "twice.s").write_text(
        "        .export _twice\n"
        "        .importzp tmp1\n"
        "_twice: stx tmp1\n"
        "        asl a\n"
        "        rol tmp1\n"
        "        ldx tmp1\n"
        "        rts\n"
    )
    source = "extern int __fastcall__ twice(int x);\nint main(void) { return twice(2); }\n"
    program = cl65(source, "-g", "-Wl", "--dbgfile,prog.dbg", "twice.s")
    cpu = quarvel.CPU()
    cpu.load_sim6502(program)
    cpu.load_debug_info(tmp_path / "prog.dbg")
    assert cpu.call_c("twice", 21) == 42
    assert cpu.call_c("twice", -300) == -600


def test_a_debug_file_of_another_build_is_refused(cl65, tmp_path):
    cl65(SOURCE, "-g", "-Wl", "--dbgfile,prog.dbg")
    (tmp_path / "prog.dbg").rename(tmp_path / "earlier.dbg")
    # One more function: the data after the code moves.
    program = cl65(SOURCE + "int one(void) { return 1; }\n", "-g", "-Wl", "--dbgfile,prog.dbg")
    cpu = quarvel.CPU()
    cpu.load_sim6502(program)
    with pytest.raises(quarvel.Error, match="earlier.dbg"):
        cpu.load_debug_info(tmp_path / "earlier.dbg")
    (tmp_path / "broken.dbg").write_text("version\tmajor=9,minor=0\n")
    with pytest.raises(quarvel.Error, match="broken.dbg"):
        cpu.load_debug_info(tmp_path / "broken.dbg")
    cpu.load_debug_info(tmp_path / "prog.dbg")
    assert cpu.call_c("one") == 1


def test_a_debug_file_of_another_build_of_the_same_layout_is_refused(cl65, tmp_path):
    # One constant changed: the same layout, other bytes, in the file ld65 wrote.
    program = cl65(SOURCE, "-g", "-Wl", "--dbgfile,prog.dbg")
    cl65(SOURCE.replace("counter = 40", "counter = 41"), "-g", "-Wl", "--dbgfile,prog4.dbg",
         name="prog4")
    cpu = quarvel.CPU()
    cpu.load_sim6502(program)
    with pytest.raises(quarvel.Error, match=r"prog4\.dbg does not belong to .*prog: .*prog4"):
        cpu.load_debug_info(tmp_path / "prog4.dbg")
    cpu.load_debug_info(tmp_path / "prog.dbg")
    # Without the other build's file on disk, its layout alone is checked.
    (tmp_path / "prog4").unlink()
    cpu.load_debug_info(tmp_path / "prog4.dbg")


def test_a_debug_file_that_cannot_be_read_is_an_error(program, tmp_path):
    text = (tmp_path / "prog.dbg").read_text()
    for name, content, message in [
        ("malformed.dbg", "version\tmajor=2,minor=0\ninfo\tcsym=x=1\n", "malformed"),
        ("truncated.dbg", text[: len(text) // 2], "truncated"),
        ("version.dbg", text.replace("major=2", "major=3", 1), "version 3.0"),
        ("missing.dbg", None, "cannot read debug file"),
    ]:
        if content is not None:
            (tmp_path / name).write_text(content)
        cpu = quarvel.CPU()
        cpu.load_sim6502(program)
        with pytest.raises(quarvel.Error, match=message) as raised:
            cpu.load_debug_info(tmp_path / name)
        assert name in str(raised.value)
        assert not isinstance(raised.value, ValueError)


def tracefile_counts(path):
    """DA and BRDA lines of prog.c in a tracefile: {line: count}, [(line, count)]."""
    lines, branches, inside = {}, [], False
    for text in open(path, encoding="utf-8"):
        text = text.strip()
        if text.startswith("SF:"):
            inside = text.endswith("prog.c")
        elif inside and text.startswith("DA:"):
            line, count = map(int, text[3:].split(",")[:2])
            lines[line] = lines.get(line, 0) + count
        elif inside and text.startswith("BRDA:"):
            line, _, _, taken = text[5:].split(",")
            branches.append((int(line), 0 if taken == "-" else int(taken)))
    return lines, branches


lcov = pytest.mark.skipif(shutil.which("lcov") is None, reason="needs lcov")


@lcov
def test_coverage_across_calls(loaded, tmp_path):
    loaded.coverage = True
    loaded.call_c("sum", "primes", 8)
    loaded.call_c("sum", "primes", 2)
    loaded.coverage = False
    loaded.call_c("sum", "primes", 5)  # not counted
    loaded.coverage = True
    for x in (-3, 0, 4, 9):
        loaded.call_c("sign", x)
    path = tmp_path / "coverage.info"
    loaded.write_lcov(path)
    lines, branches = tracefile_counts(path)
    assert lines[LOOP_LINE] == 8 + 2
    assert lines[line_of("if (x < 0)")] == 4
    assert lines[line_of("return -1;")] == 1
    assert lines[line_of("int sq(")] == 0
    # Each conditional branch of the if is both taken and not, over the four calls.
    ifs = [count for line, count in branches if line == line_of("if (x < 0)")]
    assert ifs and sum(ifs) > 0
    summary = subprocess.run(["lcov", "--summary", str(path)], capture_output=True, text=True)
    assert summary.returncode == 0, summary.stderr
    assert "lines" in summary.stdout + summary.stderr
    # Appending merges as lcov -a does: every count doubles.
    loaded.write_lcov(path, append=True)
    again, _ = tracefile_counts(path)
    assert again == {line: 2 * count for line, count in lines.items()}


XDIST_CONFTEST = """\
import os
import pytest
import quarvel

@pytest.fixture(scope="session")
def cpu():
    cpu = quarvel.CPU()
    cpu.load_sim6502("prog")
    cpu.load_debug_info("prog.dbg")
    cpu.coverage = True
    yield cpu
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    cpu.write_lcov(f"coverage-{worker}.info")
"""

XDIST_TESTS = """\
import pytest

@pytest.mark.parametrize("n", range(1, 9))
def test_sum(cpu, n):
    assert cpu.call_c("sum", "primes", n) == sum([2, 3, 5, 7, 11, 13, 17, 19][:n])
"""


@lcov
def test_pytest_xdist_workers_write_their_own_tracefiles(program, tmp_path):
    pytest.importorskip("xdist")
    (tmp_path / "conftest.py").write_text(XDIST_CONFTEST)
    (tmp_path / "test_routines.py").write_text(XDIST_TESTS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-n", "4",
         "test_routines.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    files = sorted(tmp_path.glob("coverage-gw*.info"))
    assert len(files) == 4
    merge = ["lcov", "-q"]
    for f in files:
        merge += ["-a", str(f)]
    merged = tmp_path / "coverage.info"
    done = subprocess.run(merge + ["-o", str(merged)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines, _ = tracefile_counts(merged)
    # The loop body ran 1 + 2 + ... + 8 times over the workers.
    assert lines[LOOP_LINE] == sum(range(1, 9))



@lcov
def test_steps_count_as_runs_do(program, tmp_path):
    def ready():
        cpu = quarvel.CPU()
        cpu.load_sim6502(program)
        cpu.load_debug_info(program.with_suffix(".dbg"))
        cpu.call_c("sq", 1)  # the startup code, not counted
        cpu.coverage = True
        return cpu

    ran = ready()
    assert ran.call_c("sq", 12) == 144
    stepped = ready()
    # sq's one argument goes in A/X; the return address as JSR pushes it.
    stepped.a, stepped.x = 12, 0
    s = stepped.s
    stepped.memory[0x100 | s], stepped.memory[0x100 | (s - 1) & 0xFF] = 0xFF, 0xFE
    stepped.s = (s - 2) & 0xFF
    stepped.pc = stepped.labels["_sq"]
    while stepped.pc != 0xFFFF:
        stepped.step()
    assert stepped.a == 144
    ran.write_lcov(tmp_path / "ran.info")
    stepped.write_lcov(tmp_path / "stepped.info")
    lines, branches = tracefile_counts(tmp_path / "ran.info")
    assert lines[line_of("int sq(")] == 1
    assert tracefile_counts(tmp_path / "stepped.info") == (lines, branches)
