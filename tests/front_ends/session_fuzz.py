"""The debug adapter's session fuzzer and soak: random requests with random
arguments against quarvel-run --dap running a C program, for a bounded time.

    session_fuzz.py QUARVEL_RUN PROGRAM SECONDS [--seed N] [--soak]

It checks that every request is answered exactly once and the adapter's seq rises;
that events come in the protocol's order (initialized after initialize's response,
stopped only while the program runs, terminated after exited and nothing after it
but a restart's); that the adapter neither dies nor takes over 10 s to answer; that
its peak memory stays within the history's 64 MiB of snapshots plus a margin; and
that a stop's PC and stack agree with a plain run of the Python module to the same
cycle, while nothing was written. With --soak an answer over 100 ms fails too. A
failure prints the seed and the requests sent, to replay it.

What the user wrote is never lost, neither to a request that looks up the frames'
C locals (an evaluate of a name, a failed setVariable) nor to an instruction
forwards and a step back to the same stop.
"""

import base64
import json
import os
import queue
import random
import re
import subprocess
import sys
import threading
import time

import quarvel

SNAPSHOT_LIMIT = 64 << 20
MEMORY_MARGIN = 48 << 20  # the process itself, its program and its buffers
ANSWER_LIMIT = 10.0
SOAK_ANSWER_LIMIT = 0.100


class failure(Exception):
    pass


def rss(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


class adapter:
    """One quarvel-run --dap, its messages read by a thread of their own."""

    def __init__(self, run, workdir):
        self.process = subprocess.Popen([run, "--dap"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, cwd=workdir)
        self.messages = queue.Queue()
        self.seq = 1
        self.last_seq = 0
        self.answered = set()
        self.log = []
        threading.Thread(target=self.reader, daemon=True).start()

    def reader(self):
        out = self.process.stdout
        while True:
            length = None
            while (line := out.readline()) not in (b"", b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if length is None:
                self.messages.put(None)
                return
            self.messages.put(json.loads(out.read(length)))

    def send(self, command, arguments):
        seq = self.seq
        self.seq += 1
        self.log.append((command, arguments))
        body = json.dumps({"seq": seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()
        return seq

    def next_message(self, timeout, quiet_is_a_hang=True):
        """The next message, checked; None after `timeout` when quiet is no hang."""
        try:
            m = self.messages.get(timeout=timeout)
        except queue.Empty:
            if not quiet_is_a_hang:
                return None
            raise failure(f"no message for {timeout} s: the adapter hangs")
        if m is None:
            raise failure(f"the adapter closed its output (status {self.process.poll()})")
        if m["seq"] <= self.last_seq:
            raise failure(f"seq did not rise: {m['seq']} after {self.last_seq}")
        self.last_seq = m["seq"]
        if m["type"] == "response":
            if m["request_seq"] in self.answered:
                raise failure(f"request {m['request_seq']} answered twice")
            if m["request_seq"] >= self.seq:
                raise failure(f"an answer to request {m['request_seq']}, never sent")
            self.answered.add(m["request_seq"])
        return m


class fuzzer:
    def __init__(self, run, program, seed, soak):
        self.program = program
        self.rng = random.Random(seed)
        self.soak = soak
        self.dap = adapter(run, os.path.dirname(program) or ".")
        self.running = False
        self.ended = False
        self.written = {}  # address -> byte the user wrote, until the program runs
        self.edited = False  # since the launch: the plain run no longer applies
        self.slowest = (0.0, "")
        self.peak = 0
        self.baseline = 0
        self.requests = 0
        self.stops = 0
        self.compared = 0
        self.plain = None
        self.plain_cycles = 0

    # One request: its response, with the events before it checked in order.
    def request(self, command, arguments=None, expect=None):
        arguments = {} if arguments is None else arguments
        began = time.monotonic()
        seq = self.dap.send(command, arguments)
        self.requests += 1
        while True:
            m = self.dap.next_message(ANSWER_LIMIT)
            if m["type"] == "event":
                self.event(m)
                continue
            if m["request_seq"] != seq:
                raise failure(f"an answer to {m['request_seq']} while {seq} waits")
            took = time.monotonic() - began
            if took > self.slowest[0]:
                self.slowest = (took, command)
            if self.soak and took > SOAK_ANSWER_LIMIT:
                raise failure(f"{command} took {took * 1000:.0f} ms")
            if expect is not None and m["success"] != expect:
                raise failure(f"{command} {arguments}: {m}")
            return m

    def event(self, m):
        name = m["event"]
        if self.ended and name in ("stopped", "exited", "terminated"):
            raise failure(f"a {name} event after terminated: {m}")
        if name == "stopped":
            if not self.running:
                raise failure(f"a stopped event while the program is not running: {m}")
            self.running = False
            self.stops += 1
            self.stopped_text = m["body"].get("text", "")
        elif name == "exited":
            self.exited = True
        elif name == "terminated":
            if not getattr(self, "exited", False):
                raise failure("terminated without exited before it")
            self.running = False
            self.ended = True
        elif name == "initialized" and not self.initialize_answered:
            raise failure("initialized before initialize's response")

    def pump(self, seconds):
        """Events for a while, as a client between requests sees them."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            m = self.dap.next_message(left, quiet_is_a_hang=False)
            if m is None:
                return
            if m["type"] != "event":
                raise failure(f"an answer no request waits for: {m}")
            self.event(m)

    def start(self):
        self.initialize_answered = False
        seq = self.dap.send("initialize", {"adapterID": "quarvel", "supportsMemoryEvent": True})
        while True:
            m = self.dap.next_message(ANSWER_LIMIT)
            if m["type"] == "response" and m["request_seq"] == seq:
                self.initialize_answered = True
                break
            self.event(m)
        self.launch()

    def launch(self):
        self.exited = False
        self.ended = False
        self.written = {}
        self.edited = False
        self.running = False
        self.request("launch", {"program": self.program, "stopOnEntry": True}, expect=True)
        self.running = True  # the entry stop follows configurationDone
        self.request("configurationDone", expect=True)
        self.pump(0.2)
        self.baseline = self.baseline or rss(self.dap.process.pid, "VmRSS")

    # What a stop shows, against a plain run to the same cycle.
    def value_of(self, expression):
        m = self.request("evaluate", {"expression": expression, "context": "watch"}, expect=True)
        return int(re.match(r"\$([0-9A-F]+)", m["body"]["result"]).group(1), 16)

    def check_stop(self):
        found = re.search(r"(\d+) cycles since launch", getattr(self, "stopped_text", ""))
        if self.running or self.ended or self.edited or not found:
            return
        cycles = int(found.group(1))
        if self.plain is None or self.plain_cycles > cycles:
            # load_sim6502 starts from power-on, as quarvel-run and the adapter do.
            self.plain = quarvel.CPU()
            self.plain.load_sim6502(self.program)
        if cycles > self.plain.cycles:
            self.plain.run(cycles - self.plain.cycles)
        self.plain_cycles = self.plain.cycles
        if self.plain.cycles != cycles:
            return  # the stop is not at an instruction's end: nothing to compare
        pc, s = self.value_of("PC"), self.value_of("S")
        if (pc, s) != (self.plain.pc, self.plain.s):
            raise failure(f"at cycle {cycles} the adapter has PC ${pc:04X} S ${s:02X}, a plain "
                          f"run PC ${self.plain.pc:04X} S ${self.plain.s:02X}")
        stack = self.read(0x0100 + s + 1, 0xFF - s)
        if stack != bytes(self.plain.memory[0x0100 + s + 1:0x0200]):
            raise failure(f"at cycle {cycles} the stack differs from a plain run's")
        self.compared += 1

    def read(self, address, count):
        if count == 0:
            return b""
        m = self.request("readMemory", {"memoryReference": f"0x{address:04X}", "count": count},
                         expect=True)
        return base64.b64decode(m["body"].get("data", ""))

    def lost(self, what):
        raise failure(what)

    def check_written(self):
        if self.ended or self.running:
            return
        for address, value in self.written.items():
            got = self.read(address, 1)
            if got != bytes([value]):
                self.lost(f"the user's write of ${value:02X} at ${address:04X} reads "
                          f"${got[0]:02X} after {self.dap.log[-2][0]}")
                return

    def write(self):
        address = self.rng.choice([0x0200, 0x0300, 0x1000, 0x2000]) + self.rng.randrange(256)
        data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 5)))
        self.request("writeMemory", {"memoryReference": f"0x{address:04X}",
                                     "data": base64.b64encode(data).decode()}, expect=True)
        for i, b in enumerate(data):
            self.written[(address + i) & 0xFFFF] = b
        self.edited = True
        return address, data

    # The check that fails today: an edit at a stop, an instruction forwards and a
    # step back, and the edit must be there again.
    def edit_through_step_back(self):
        address, data = self.write()
        self.running = True
        self.request("stepIn", {"threadId": 1, "granularity": "instruction"}, expect=True)
        self.settle()
        # A halted processor runs nothing: the step back then goes to before the edit.
        if self.ended or self.stopped_text.endswith(", 0 since the last stop"):
            return
        self.written = {}
        self.running = True
        self.request("stepBack", {"threadId": 1}, expect=True)
        self.settle()
        if self.ended or self.running:
            return
        got = self.read(address, len(data))
        if got != data:
            self.lost(f"an edit of {data.hex()} at ${address:04X} reads {got.hex()} after an "
                      f"instruction forwards and a step back")

    def settle(self):
        """Waits for the stop (or the end) that a motion brings."""
        deadline = time.monotonic() + ANSWER_LIMIT
        while self.running and not self.ended:
            if time.monotonic() > deadline:
                raise failure("a motion did not stop in 10 s")
            self.pump(0.05)
            if self.running and time.monotonic() > deadline - ANSWER_LIMIT + 0.5:
                self.request("pause", {"threadId": 1}, expect=True)
                self.pump(0.5)

    def random_argument(self):
        return self.rng.choice([None, -1, 0, 1, 0x10000, 2 ** 62, -2 ** 62, 2 ** 63 - 1,
                                -2 ** 63, 2 ** 64, -1e12, "", "x", "$FFFF", "main", "0x0200",
                                [], {}, True, 1.5, "mem[", "PC +", "(" * 5000, "\u00e9"])

    def motion(self):
        command = self.rng.choice(["continue", "next", "stepIn", "stepOut", "stepBack",
                                   "reverseContinue"])
        args = {"threadId": 1}
        if command in ("next", "stepIn") and self.rng.random() < 0.5:
            args["granularity"] = "instruction"
        self.written = {}
        self.running = True
        m = self.request(command, args)
        if not m["success"]:
            self.running = False  # stepBack at the start of history, for one
            return
        if command in ("continue",) or self.rng.random() < 0.3:
            self.pump(self.rng.uniform(0.0, 0.3))
            if self.running:
                self.request("pause", {"threadId": 1}, expect=True)
        self.settle()
        self.check_stop()

    def breakpoints(self):
        kind = self.rng.randrange(4)
        if kind == 0:
            lines = [{"line": self.rng.randrange(1, 50)} for _ in range(self.rng.randrange(3))]
            if lines and self.rng.random() < 0.5:
                lines[0]["condition"] = self.rng.choice(["A == 1", "X > 3", "mem[$0200] != 0",
                                                         "(", "round == 2"])
            if lines and self.rng.random() < 0.3:
                lines[0]["hitCondition"] = self.rng.choice(["3", ">= 2", "% 5", "x"])
            src = os.path.splitext(self.program)[0] + ".c"
            self.request("setBreakpoints", {"source": {"path": src}, "breakpoints": lines})
        elif kind == 1:
            names = [{"name": self.rng.choice(["main", "sieve", "mark", "nothing", "_sieve"])}
                     for _ in range(self.rng.randrange(3))]
            self.request("setFunctionBreakpoints", {"breakpoints": names})
        elif kind == 2:
            pcs = [{"instructionReference": f"0x{self.rng.randrange(0x200, 0x1000):04X}"}
                   for _ in range(self.rng.randrange(3))]
            self.request("setInstructionBreakpoints", {"breakpoints": pcs})
        else:
            info = self.request("dataBreakpointInfo", {"name": "checksum"})
            data_id = info.get("body", {}).get("dataId")
            bps = [{"dataId": data_id, "accessType": "write"}] if data_id else []
            self.request("setDataBreakpoints", {"breakpoints": bps})

    def inspect(self):
        command = self.rng.choice(["stackTrace", "scopes", "evaluate", "readMemory",
                                   "disassemble", "threads", "loadedSources", "variables"])
        if command == "stackTrace":
            self.request(command, {"threadId": 1})
        elif command == "scopes":
            self.request(command, {"frameId": self.rng.randrange(3)})
        elif command == "variables":
            self.request(command, {"variablesReference": self.rng.randrange(1, 8)})
        elif command == "evaluate":
            e = self.rng.choice(["A", "PC", "mem[$0200]", "word[S]", "round", "checksum",
                                 "sum", "i", "1/0", "table", "$FFFF + 1"])
            self.request(command, {"expression": e, "context": "hover"})
        elif command == "readMemory":
            self.request(command, {"memoryReference": f"0x{self.rng.randrange(0x10000):04X}",
                                   "offset": self.rng.randrange(-4, 4),
                                   "count": self.rng.randrange(0, 300)})
        elif command == "disassemble":
            self.request(command, {"memoryReference": f"0x{self.rng.randrange(0x10000):04X}",
                                   "instructionOffset": self.rng.randrange(-20, 20),
                                   "instructionCount": self.rng.randrange(0, 50)})
        else:
            self.request(command)
        self.check_written()

    def edit(self):
        if self.rng.random() < 0.5:
            self.write()
        else:
            name = self.rng.choice(["A", "X", "Y", "S", "PC", "C", "Z"])
            ref = self.rng.randrange(1, 4)
            self.request("setVariable", {"variablesReference": ref, "name": name,
                                         "value": self.rng.choice(["1", "$20", "0", "x"])})
            self.edited = True
        self.check_written()

    def malformed(self):
        """A request with an argument of the wrong kind: an error answer, nothing else."""
        command = self.rng.choice(["launch", "setBreakpoints", "evaluate", "readMemory",
                                   "writeMemory", "disassemble", "setVariable", "next",
                                   "stepIn", "setInstructionBreakpoints", "scopes", "stackTrace",
                                   "variables", "source", "dataBreakpointInfo"])
        field = self.rng.choice(["program", "source", "breakpoints", "expression",
                                 "memoryReference", "count", "offset", "data", "name",
                                 "value", "granularity", "frameId", "variablesReference",
                                 "instructionOffset", "instructionCount", "startFrame", "levels",
                                 "sourceReference"])
        arguments = {field: self.random_argument()}
        if command in ("readMemory", "writeMemory", "disassemble") and self.rng.random() < 0.7:
            # The others right, so that the one wrong reaches its check.
            arguments = {"memoryReference": "0x0200", "count": 4, "data": "AQI=",
                         "instructionCount": 4, **arguments}
        before_running = self.running
        m = self.request(command, arguments)
        if m["success"] and command in ("writeMemory", "setVariable"):
            self.edited = True  # what it wrote is the fuzzer's own guess: not read back
        if m["success"] and command in ("next", "stepIn"):
            self.running = True
            self.settle()
        elif m["success"] and command == "launch":
            raise failure(f"a launch with {field} only was accepted: {m}")
        self.running = self.running or before_running

    def restart(self):
        if self.rng.random() < 0.5:
            self.exited = False
            self.ended = False
            self.written = {}
            self.edited = False
            self.running = True  # stopped on entry again
            self.request("restart", {}, expect=True)
            self.settle()
        else:
            self.request("disconnect", {}, expect=True)
            self.dap.process.stdin.close()
            self.dap.process.wait(timeout=10)
            if self.dap.process.returncode != 0:
                raise failure(f"the adapter ended with status {self.dap.process.returncode}")
            run = self.dap.process.args[0]
            self.dap = adapter(run, os.path.dirname(self.program) or ".")
            self.start()

    def step(self):
        self.peak = max(self.peak, rss(self.dap.process.pid, "VmHWM"))
        if self.peak > self.baseline + SNAPSHOT_LIMIT + MEMORY_MARGIN:
            raise failure(f"the adapter's memory grew to {self.peak >> 20} MiB")
        if self.ended:  # a restart, or a session of its own: a launch is refused now
            self.restart()
            return
        r = self.rng.random()
        if r < 0.35:
            self.motion()
        elif r < 0.55:
            self.inspect()
        elif r < 0.65:
            self.breakpoints()
        elif r < 0.75:
            self.edit()
        elif r < 0.8:
            self.edit_through_step_back()
        elif r < 0.97:
            self.malformed()
        else:
            self.restart()

    def run(self, seconds):
        self.start()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.step()
        self.request("disconnect", {}, expect=True)
        self.dap.process.stdin.close()
        self.dap.process.wait(timeout=10)
        unanswered = set(range(1, self.dap.seq)) - self.dap.answered
        if unanswered:
            raise failure(f"requests never answered: {sorted(unanswered)[:10]}")


def main():
    run, program, seconds = os.path.abspath(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    seconds = float(os.environ.get("QUARVEL_SOAK_SECONDS" if "--soak" in sys.argv
                                   else "QUARVEL_FUZZ_SECONDS", seconds))
    seed = random.randrange(1 << 32)
    if "--seed" in sys.argv:
        seed = int(sys.argv[sys.argv.index("--seed") + 1])
    soak = "--soak" in sys.argv
    f = fuzzer(run, os.path.abspath(program), seed, soak)
    try:
        f.run(seconds)
    except failure as e:
        print(f"session fuzzer (seed {seed}): {e}", file=sys.stderr)
        for command, arguments in f.dap.log[-int(os.environ.get("QUARVEL_SESSION_LOG", 30)):]:
            print(f"  {command} {json.dumps(arguments)}", file=sys.stderr)
        f.dap.process.kill()
        return 1
    print(f"session fuzzer (seed {seed}{', soak' if soak else ''}): {seconds:.0f} s, "
          f"{f.requests} requests, {f.stops} stops ({f.compared} compared with a plain run), "
          f"peak memory {f.peak / (1 << 20):.1f} MiB, slowest answer "
          f"{f.slowest[0] * 1000:.1f} ms ({f.slowest[1]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
