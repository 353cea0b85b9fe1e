"""Fixtures shared by the module's tests: a fresh processor, and cc65's tools where installed."""

import shutil
import subprocess

import pytest

import quarvel


@pytest.fixture
def cpu():
    """An NMOS 6502 as the constructor leaves it."""
    return quarvel.CPU()


@pytest.fixture(scope="session")
def assemble():
    """quarvel.assemble, or a skip where cc65's assembler and linker are missing."""
    if shutil.which("ca65") is None or shutil.which("ld65") is None:
        pytest.skip("needs cc65's ca65 and ld65")
    return quarvel.assemble


@pytest.fixture
def cl65(tmp_path):
    """Builds C source for the sim6502 target into tmp_path: cl65(source, *options) -> path."""
    if shutil.which("cl65") is None:
        pytest.skip("needs cc65's cl65")

    def build(source, *options, name="prog"):
        (tmp_path / f"{name}.c").write_text(source)
        done = subprocess.run(
            ["cl65", "-t", "sim6502", *options, "-o", name, f"{name}.c"],
            cwd=tmp_path,
            capture_output=True,
            text=True,
        )
        assert done.returncode == 0, done.stderr
        return tmp_path / name

    return build
