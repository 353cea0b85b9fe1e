"""The Python module's figures: cpu.run on the sieve from Python, and what a read
from a device written in Python costs. Prints one JSON object: medians of the
repetitions, in instructions per second and nanoseconds.

    python_bench.py SIEVE_IMAGE [--repetitions N] [--cycles N]
"""

import argparse
import json
import statistics
import time

import quarvel

SUCCESS_TRAP = 0xF000


def sieve_rate(image: bytes, repetitions: int, cycles: int) -> float:
    """Instructions per second of cpu.run(cycles) on the sieve at 65536 passes. As an
    emulator's run, it counts cycles alone: the instructions they make come from
    a run that counts both."""
    cpu = quarvel.CPU("nmos6502-documented")
    cpu.load(image, 0)
    cpu.memory[0:2] = bytes(2)  # 0 passes left: 65536
    cpu.reset()
    start = cpu.state()
    counted = cpu.run(1 << 22, instructions=1 << 40)
    per_cycle = counted.instructions / counted.cycles
    cpu.restore(start)
    rates = []
    while len(rates) < repetitions:
        began = time.perf_counter_ns()
        done = cpu.run(cycles)
        spent = time.perf_counter_ns() - began
        if cpu.pc == SUCCESS_TRAP:  # the passes ran out: again from the start
            cpu.restore(start)
            continue
        rates.append(done.cycles * per_cycle * 1e9 / spent)
    return statistics.median(rates)


def read_loop(cpu, repetitions: int) -> float:
    """Nanoseconds a pass of the loop LDA $D000 / DEX / BNE (65536 passes, with
    X and Y from 0) takes."""
    program = quarvel.assemble(
        """
        loop:   lda $d000
                dex
                bne loop
                dey
                bne loop
                jmp *
        """,
        start=0x0400,
    )
    cpu.load(program)
    times = []
    for _ in range(repetitions):
        cpu.pc, cpu.x, cpu.y = 0x0400, 0, 0
        began = time.perf_counter_ns()
        cpu.run(trap=True)
        times.append((time.perf_counter_ns() - began) / 65536)
    return statistics.median(times)


def device_read_cost(repetitions: int) -> tuple[float, float]:
    """A read from a Python device on top of one from RAM, in nanoseconds, and the
    loop's pass with RAM there."""
    ram = quarvel.CPU()
    device = quarvel.CPU()
    device.map(range(0xD000, 0xD100), read=lambda address: 0x55)
    on_ram = read_loop(ram, repetitions)
    on_device = read_loop(device, repetitions)
    return on_device - on_ram, on_ram


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sieve", help="the sieve's 64 KiB image")
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--cycles", type=int, default=1 << 24)
    args = parser.parse_args()
    with open(args.sieve, "rb") as f:
        image = f.read()
    device, ram = device_read_cost(args.repetitions)
    print(json.dumps({
        "pythonRunSieve": sieve_rate(image, args.repetitions, args.cycles),
        "pythonDeviceRead": device,
        "pythonRamReadLoop": ram,
    }))


if __name__ == "__main__":
    main()
