"""A C function under pytest: digit_sum of examples/digits.c, called by its C name
after the program's startup code, checked against Python's own; each pytest-xdist
worker writes the coverage of its calls to its own lcov tracefile."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import quarvel

pytestmark = pytest.mark.skipif(shutil.which("cl65") is None, reason="needs cc65's cl65")

SOURCE = Path(__file__).parent.parent / "digits.c"


@pytest.fixture(scope="session")
def cpu(tmp_path_factory):
    # cc65 first, so that the debug file names the source where it lies, the
    # same file for every worker's tracefile.
    folder = tmp_path_factory.mktemp("digits")
    for step in (["cc65", "-t", "sim6502", "-O", "-g", "-o", "digits.s", SOURCE],
                 ["cl65", "-t", "sim6502", "-Wl", "--dbgfile,digits.dbg", "-o", "digits",
                  "digits.s"]):
        subprocess.run(step, cwd=folder, check=True)
    # As cl65 in one step, no assembler file is left: the tracefile has the C source alone.
    (folder / "digits.s").unlink()
    cpu = quarvel.CPU()
    cpu.load_sim6502(folder / "digits")
    cpu.load_debug_info(folder / "digits.dbg")
    cpu.coverage = True
    yield cpu
    # COVERAGE_DIR=. pytest -n 4: coverage-gw0.info to coverage-gw3.info.
    if "COVERAGE_DIR" in os.environ:
        worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
        cpu.write_lcov(Path(os.environ["COVERAGE_DIR"]) / f"coverage-{worker}.info")


@pytest.mark.parametrize("n", [0, 7, 10, 1234, 9999, 65535])
def test_digit_sum(cpu, n):
    assert cpu.call_c("digit_sum", n) == sum(map(int, str(n)))
