// The package's benchmark: the functional test program run to its success trap,
// in cycles a second (the median of several runs), beside the native run loop's
// figure on the same machine from quarvel-bench when QUARVEL_BENCH names it.
//   QUARVEL_FUNCTIONAL=functional.bin [QUARVEL_BENCH=quarvel-bench] node bench/bench.mjs
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { Machine } from 'quarvel';

const image = readFileSync(process.env.QUARVEL_FUNCTIONAL);
const passes = Number(process.env.QUARVEL_PASSES ?? 2000);
const repetitions = Number(process.env.QUARVEL_REPETITIONS ?? 5);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// One run: the image from reset with `passes` passes (the word at $0000), to $F000.
function runOnce(withDevice) {
  const m = new Machine('nmos6502-documented');
  try {
    m.memory.set(image);
    m.memory[0] = passes & 0xff;
    m.memory[1] = passes >> 8;
    let accesses = 0;
    // A device on a page the program never touches: runs elsewhere stay inside WebAssembly.
    if (withDevice) m.mapDevice(0xd000, 0xd0ff, { read: () => { ++accesses; return 0; } });
    m.reset();
    m.setBreakpoint(0xf000);
    const begin = process.hrtime.bigint();
    const { cycles, reason } = m.run(Number.MAX_SAFE_INTEGER);
    const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
    if (reason !== 'breakpoint' || m.pc !== 0xf000) throw new Error(`stopped at $${m.pc.toString(16)}`);
    if (accesses !== 0) throw new Error('the device page was read');
    return cycles / seconds;
  } finally {
    m.destroy();
  }
}

// A device read by every instruction: the cost of a call across the boundary.
function deviceCalls() {
  const m = new Machine('nmos6502');
  try {
    let reads = 0;
    m.mapDevice(0xd000, 0xd0ff, { read: () => { ++reads; return 0; } });
    m.memory.set([0xad, 0x00, 0xd0, 0x4c, 0x00, 0x04], 0x0400);  // loop: LDA $D000 / JMP loop
    m.pc = 0x0400;
    const begin = process.hrtime.bigint();
    m.run(70_000_000);
    const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
    return reads / seconds;
  } finally {
    m.destroy();
  }
}

// Warm the engine's tiers: V8 first runs WebAssembly from its baseline compiler
// and compiles the hot functions again, optimised, in the background; a call
// made after that compile ends runs the optimised code (a call under way keeps
// the code it began with). So: calls, a pause for the compiler, calls again.
for (let round = 0; round < 2; ++round) {
  for (let i = 0; i < 3; ++i) { runOnce(false); runOnce(true); deviceCalls(); }
  await new Promise((resolve) => setTimeout(resolve, 2000));
}
const plainRuns = [];
const mappedRuns = [];
const callRuns = [];
for (let i = 0; i < repetitions; ++i) {  // interleaved, so that each shares what the machine does
  plainRuns.push(runOnce(false));
  mappedRuns.push(runOnce(true));
  callRuns.push(deviceCalls());
}
const plain = median(plainRuns);
const mapped = median(mappedRuns);
const calls = median(callRuns);
console.log(`functional test, ${passes} passes, median of ${repetitions}:`);
console.log(`  WebAssembly:                  ${(plain / 1e6).toFixed(1)} M cycles/s`);
console.log(`  WebAssembly, a device mapped: ${(mapped / 1e6).toFixed(1)} M cycles/s`);
console.log(`  device reads from JavaScript: ${(calls / 1e6).toFixed(1)} M calls/s`);
if (process.env.QUARVEL_BENCH) {
  // The C API's machine is on a mapped bus: runFunctionalMapped is the same run
  // natively; runFunctional is the core on plain memory.
  const out = execFileSync(process.env.QUARVEL_BENCH, [
    '--benchmark_filter=^runFunctional(Mapped)?$', '--benchmark_format=json',
    `--benchmark_repetitions=${repetitions}`, '--benchmark_report_aggregates_only=true',
  ], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const medians = JSON.parse(out).benchmarks.filter((b) => b.name.endsWith('_median'));
  for (const b of medians) {
    const native = b.items_per_second;
    const name = b.name.replace('_median', '');
    console.log(`  native ${name} (quarvel-bench): ${(native / 1e6).toFixed(1)} M cycles/s,` +
      ` WebAssembly / native ${(plain / native).toFixed(2)}`);
  }
}
