"""A run's cycles are one count in every front end: quarvel-run's --stats, the
total of its callgrind profile, the debug adapter's text at the program's end and
the Python module's cpu.cycles, each from power-on, the reset sequence's 7 cycles
included.

    cycles_test.py QUARVEL_RUN PROGRAM
"""

import os
import re
import subprocess
import sys
import tempfile

import quarvel
from dap_client import adapter

RUN, PROGRAM = sys.argv[1], sys.argv[2]


def main():
    stats = subprocess.run([RUN, "--stats", PROGRAM], capture_output=True, text=True)
    assert stats.returncode == 0, stats.stderr
    cycles = int(re.search(r"^cycles: (\d+)$", stats.stderr, re.M).group(1))
    with tempfile.TemporaryDirectory() as folder:
        profile = os.path.join(folder, "names.callgrind")
        subprocess.run([RUN, f"--profile={profile}", PROGRAM], check=True)
        with open(profile) as f:
            totals = int(re.search(r"^totals: (\d+) \d+$", f.read(), re.M).group(1))
    dap = adapter(RUN, {"program": PROGRAM})
    dap.request("configurationDone", {})
    ended = []
    while not ended:
        body = dap.wait_for("output")
        ended = re.findall(r"exited with status 0: (\d+) cycles since launch", body["output"])
    dap.wait_for("terminated")
    dap.close()
    cpu = quarvel.CPU()
    cpu.load_sim6502(PROGRAM)
    assert cpu.run(10_000_000).reason == "exit"
    counts = {"--stats": cycles, "callgrind totals": totals, "debug adapter": int(ended[0]),
              "cpu.cycles": cpu.cycles}
    print(counts)
    if len(set(counts.values())) != 1:
        print(f"the front ends count this run differently: {counts}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
