"""One table of names, resolved by quarvel-run, the debug adapter and the Python
module: each must give the same address for each name; and a C function's result
typed by its declaration alike in quarvel-run and Python.

    front_ends_test.py QUARVEL_RUN PROGRAM

PROGRAM is names (names.c and names.s for cc65's sim6502 target) with its debug
file PROGRAM.dbg and ld65's label file PROGRAM.lbl beside it. The labels file the
front ends are given is ld65's with a label of the user's added: "start" at $0200,
where ld65's __MAIN_START__ is.
"""

import os
import re
import subprocess
import sys
import tempfile

import quarvel
from dap_client import adapter

RUN, PROGRAM = sys.argv[1], sys.argv[2]


def ld65_labels():
    found = {}
    with open(PROGRAM + ".lbl") as f:
        for line in f:
            _, address, name = line.split()
            found[name.lstrip(".")] = int(address, 16)
    return found


def source_line(marker):
    """The line of names.c that holds marker."""
    source = os.path.join(os.path.dirname(__file__), "names.c")
    with open(source) as f:
        for number, line in enumerate(f, 1):
            if marker in line:
                return number
    raise AssertionError(f"{marker} is not in names.c")


def by_quarvel_run(name, user_labels):
    # --dump resolves its start as every address option does, and prints it.
    done = subprocess.run(
        [RUN, "--labels", user_labels, "--debug-info", "--dump", f"{name}:1", PROGRAM],
        capture_output=True, text=True, check=False)
    match = re.search(r"^([0-9A-F]{4}):", done.stdout, re.M)
    assert match, f"quarvel-run --dump {name}:1: {done.stdout}{done.stderr}"
    return int(match.group(1), 16)


def by_adapter(dap, name):
    body = dap.request("setFunctionBreakpoints", {"breakpoints": [{"name": name}]})
    breakpoint = body["breakpoints"][0]
    assert breakpoint["verified"], breakpoint
    return int(breakpoint["instructionReference"], 16)


def by_python(name, user_labels):
    cpu = quarvel.CPU()
    cpu.load_sim6502(PROGRAM)
    cpu.load_labels(user_labels)
    cpu.load_debug_info(PROGRAM + ".dbg")
    return cpu.disassemble(name, 1)[0].address


def main():
    known = ld65_labels()
    line = source_line("total += n--")
    table = [
        ("$0200", 0x0200),                 # a number
        ("start", 0x0200),                 # the user's label, over ld65's __MAIN_START__
        ("__MAIN_START__", 0x0200),
        ("sum_to", known["_sum_to"]),      # a C name, as C writes it
        # a scoped label of names.s: inside _helper, its last byte the RTS
        ("inner::done", range(known["_helper"] + 2, known["_helper"] + 8)),
        (f"names.c:{line}", range(known["_sum_to"] + 1, known["_main"])),  # a source line
    ]
    with tempfile.TemporaryDirectory() as folder:
        user_labels = os.path.join(folder, "user.lbl")
        with open(PROGRAM + ".lbl") as ld65, open(user_labels, "w") as f:
            f.write(ld65.read() + "al 000200 .start\n")
        dap = adapter(RUN, {"program": PROGRAM, "labels": user_labels,
                            "debugInfo": PROGRAM + ".dbg", "stopOnEntry": True})
        failures = []
        try:
            for name, expected in table:
                answers = {
                    "quarvel-run": by_quarvel_run(name, user_labels),
                    "debug adapter": by_adapter(dap, name),
                    "Python": by_python(name, user_labels),
                }
                values = set(answers.values())
                fits = values <= set(expected) if isinstance(expected, range) else values == {expected}
                if len(values) != 1 or not fits:
                    failures.append(f"{name}: expected {expected}, got {answers}")
                print(f"{name}: {answers}")
        finally:
            dap.close()
    # A C function's result as its declaration types it, alike: sum_to's unsigned
    # 45150 does not fit an int.
    called = subprocess.run([RUN, "--debug-info", "--call", "sum_to(300)", PROGRAM],
                            capture_output=True, text=True, check=False)
    cpu = quarvel.CPU()
    cpu.load_sim6502(PROGRAM)
    cpu.load_debug_info(PROGRAM + ".dbg")
    results = {"quarvel-run": called.stdout, "Python": f"sum_to(300) = {cpu.call_c('sum_to', 300)}\n"}
    print(f"sum_to(300): {results}")
    if set(results.values()) != {"sum_to(300) = 45150\n"}:
        failures.append(f"sum_to(300): expected 45150, got {results}")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
