// quarvel for JavaScript: the C API's machine and the machine layer's assembler,
// from the WebAssembly build beside this module, for Node and browsers alike.
import createQuarvel from './quarvel_wasm.mjs';

const stateSize = 65572;  // QUARVEL_STATE_SIZE
const lineIds = { irq: 0, nmi: 1, rdy: 2 };

/** The models by the names the library gives them. */
export const models = Object.freeze(['nmos6502', 'nmos6502-documented', '2a03', '65c02']);

// Node reads the .wasm beside this file; a browser fetches it from there.
async function wasmBinary() {
  if (typeof process !== 'object' || !process.versions || !process.versions.node) return undefined;
  const { readFile } = await import('node:fs/promises');
  return readFile(new URL('./quarvel_wasm.wasm', import.meta.url));
}

// Device functions by id, which the module's C side calls once per bus cycle.
const devices = new Map();
let nextDevice = 1;
// The streams of the simulator program running, if one is.
let simStreams = null;

const wasm = await createQuarvel({
  wasmBinary: await wasmBinary(),
  deviceRead: (id, address) => devices.get(id).read(address),
  deviceWrite: (id, address, value) => devices.get(id).write(address, value),
  simRead: (at, size) => simStreams.read(at, size),
  simWrite: (fd, at, size) => simStreams.write(fd, wasm.HEAPU8.slice(at, at + size)),
});

// Room in the module's memory, which has a fixed size (so that views of it stay
// valid): an Error when it is full.
function alloc(size) {
  const at = wasm._malloc(size);
  if (at === 0) throw new Error(`out of memory: the WebAssembly module has no ${size} bytes left`);
  return at;
}

// One scratch block for the calls' out parameters and texts.
const scratch = alloc(256);

function check(code) {
  if (code !== 0) throw new Error(wasm.UTF8ToString(wasm._quarvel_error_message(code)));
}

function withString(text, use) {
  const size = wasm.lengthBytesUTF8(text) + 1;
  const at = alloc(size);
  try {
    wasm.stringToUTF8(text, at, size);
    return use(at);
  } finally {
    wasm._free(at);
  }
}

function address(value, what = 'address') {
  if (!Number.isInteger(value) || value < 0 || value > 0xffff) {
    throw new RangeError(`${what} ${value} is not an address from 0 to 0xFFFF`);
  }
  return value;
}

function byte(value, what) {
  if (!Number.isInteger(value) || value < 0 || value > 0xff) {
    throw new RangeError(`${what} ${value} is not a byte from 0 to 0xFF`);
  }
  return value;
}

// The instruction at the start of `bytes` as the library writes it: [text, length].
function disassembleLine(modelName, bytes, pc) {
  const at = alloc(bytes.length);
  try {
    wasm.HEAPU8.set(bytes, at);
    return withString(modelName, (model) => {
      const text = scratch + 16;
      check(wasm._quarvel_disassemble(model, at, bytes.length, pc, text, 200, 0, scratch));
      return [wasm.UTF8ToString(text), new Uint32Array(wasm.HEAPU8.buffer, scratch, 1)[0]];
    });
  } finally {
    wasm._free(at);
  }
}

/** A processor of one model on a bus of 256 pages, its 64 KiB of RAM at first. */
export class Machine {
  #ptr;
  #breakpoints = new Set();
  #pages = new Array(256).fill(null);  // what each page's mapping holds: a device id or a ROM copy

  constructor(model = 'nmos6502') {
    withString(model, (name) => check(wasm._quarvel_create(name, 0, scratch)));
    this.#ptr = new Uint32Array(wasm.HEAPU8.buffer, scratch, 1)[0];
    /** The machine's 64 KiB, a view of the WebAssembly memory: no copies. */
    this.memory = new Uint8Array(wasm.HEAPU8.buffer, wasm._quarvel_memory(this.#ptr), 0x10000);
  }

  /** Frees the machine; it must not be used afterwards. */
  destroy() {
    this.#release(0, 255);
    wasm._quarvel_destroy(this.#ptr);
    this.#ptr = 0;
  }

  get model() { return wasm.UTF8ToString(wasm._quarvel_model(this.#ptr)); }
  set model(name) { withString(name, (n) => check(wasm._quarvel_set_model(this.#ptr, n))); }

  // ---- The memory map, by whole pages ----

  #pagesOf(first, last) {
    address(first, 'first');
    address(last, 'last');
    if ((first & 0xff) !== 0 || (last & 0xff) !== 0xff || last < first) {
      throw new Error(`${first}..${last} is not a range of whole pages`);
    }
    return [first >> 8, last >> 8];
  }

  // Forgets what the pages held: a device's functions once no page has them, a ROM's copy.
  #release(firstPage, lastPage) {
    for (let page = firstPage; page <= lastPage; ++page) {
      const held = this.#pages[page];
      this.#pages[page] = null;
      if (held === null || this.#pages.includes(held)) continue;
      if (held.device !== undefined) devices.delete(held.device);
      if (held.rom !== undefined) wasm._free(held.rom);
    }
  }

  /** Maps the pages back to the machine's memory at the same addresses. */
  mapRam(first, last) {
    const [a, b] = this.#pagesOf(first, last);
    check(wasm._quarvel_map_ram(this.#ptr, first, last, 0, 0));
    this.#release(a, b);
  }

  /** ROM holding a copy of `bytes` (one per address of the range); writes are lost. */
  mapRom(first, last, bytes) {
    const [a, b] = this.#pagesOf(first, last);
    if (bytes.length < last - first + 1) throw new Error('the ROM is shorter than its range');
    const rom = alloc(last - first + 1);
    wasm.HEAPU8.set(bytes.subarray ? bytes.subarray(0, last - first + 1) : bytes.slice(0, last - first + 1), rom);
    try {
      check(wasm._qw_map_rom(this.#ptr, first, last, rom, last - first + 1));
    } catch (e) {
      wasm._free(rom);
      throw e;
    }
    this.#release(a, b);
    const held = { rom };
    for (let page = a; page <= b; ++page) this.#pages[page] = held;
  }

  /** A device: read(address) returns a byte, write(address, value); each is called
   * once per bus cycle on its pages. A side left out reads $FF or ignores writes. */
  mapDevice(first, last, { read, write } = {}) {
    const [a, b] = this.#pagesOf(first, last);
    const id = nextDevice++;
    devices.set(id, { read, write });
    try {
      check(wasm._qw_map_device(this.#ptr, first, last, id, read ? 1 : 0, write ? 1 : 0));
    } catch (e) {
      devices.delete(id);
      throw e;
    }
    this.#release(a, b);
    const held = { device: id };
    for (let page = a; page <= b; ++page) this.#pages[page] = held;
  }

  /** Leaves the pages unmapped: they read $FF, writes are lost. */
  unmap(first, last) {
    const [a, b] = this.#pagesOf(first, last);
    check(wasm._quarvel_unmap(this.#ptr, first, last));
    this.#release(a, b);
  }

  /** Copies bytes, or an assembly at its start, into memory. */
  load(program, at = undefined) {
    const bytes = program.data instanceof Uint8Array ? program.data : program;
    const start = address(at ?? program.start ?? 0, 'start');
    if (start + bytes.length > 0x10000) throw new RangeError('the program does not fit below $10000');
    this.memory.set(bytes, start);
  }

  // ---- Running ----

  #int() { return new Int32Array(wasm.HEAPU8.buffer, scratch, 1)[0]; }

  /** The reset sequence; returns its cycles. */
  reset() {
    check(wasm._quarvel_reset(this.#ptr, scratch));
    return this.#int();
  }

  /** One instruction, or an interrupt's sequence; returns its cycles. */
  step() {
    check(wasm._quarvel_step(this.#ptr, scratch));
    return this.#int();
  }

  /** Runs until `budget` cycles are spent, a breakpoint (but at the first
   * instruction), a stop request or a halt: { cycles, reason } with reason one of
   * "budget", "breakpoint", "stop", "halt". */
  run(budget) {
    if (!Number.isSafeInteger(budget) || budget < 0) {
      throw new RangeError(`the budget ${budget} is not a count of cycles`);
    }
    const error = wasm._qw_run(this.#ptr, budget, scratch);
    const cycles = new Float64Array(wasm.HEAPU8.buffer, scratch, 1)[0];
    check(error);
    let reason = 'budget';
    if (this.stopRequested) reason = 'stop';
    else if (cycles < budget && this.#breakpoints.has(this.pc)) reason = 'breakpoint';
    else if (cycles < budget) reason = 'halt';
    return { cycles, reason };
  }

  /** The cycles run since the machine was created or a state was loaded. */
  get cycles() { return wasm._qw_cycles(this.#ptr); }

  // ---- Lines ----

  #line(name) {
    check(wasm._quarvel_line_state(this.#ptr, lineIds[name], scratch));
    return this.#int() !== 0;
  }

  #setLine(name, on) { check(wasm._quarvel_set_line(this.#ptr, lineIds[name], on ? 1 : 0)); }

  /** IRQ, a level asserted while true. */
  get irq() { return this.#line('irq'); }
  set irq(on) { this.#setLine('irq', on); }
  /** NMI, an edge: each change to true is one interrupt. */
  get nmi() { return this.#line('nmi'); }
  set nmi(on) { this.#setLine('nmi', on); }
  /** RDY: true when ready (the default), false to stall the processor. */
  get rdy() { return this.#line('rdy'); }
  set rdy(on) { this.#setLine('rdy', on); }

  // ---- Registers ----

  /** { a, x, y, p, s, pc }. */
  get registers() {
    check(wasm._quarvel_get_registers(this.#ptr, scratch));
    const h = wasm.HEAPU8;
    return { a: h[scratch], x: h[scratch + 1], y: h[scratch + 2], p: h[scratch + 3],
             s: h[scratch + 4], pc: h[scratch + 6] | (h[scratch + 7] << 8) };
  }

  /** Sets the registers given, the others as they are. */
  set registers(values) {
    const r = { ...this.registers, ...values };
    for (const name of ['a', 'x', 'y', 'p', 's']) byte(r[name], name);
    address(r.pc, 'pc');
    const h = wasm.HEAPU8;
    [h[scratch], h[scratch + 1], h[scratch + 2], h[scratch + 3], h[scratch + 4]] =
      [r.a, r.x, r.y, r.p, r.s];
    h[scratch + 6] = r.pc & 0xff;
    h[scratch + 7] = r.pc >> 8;
    check(wasm._quarvel_set_registers(this.#ptr, scratch));
  }

  get pc() { return this.registers.pc; }
  set pc(v) { this.registers = { pc: v }; }
  get a() { return this.registers.a; }
  set a(v) { this.registers = { a: v }; }
  get x() { return this.registers.x; }
  set x(v) { this.registers = { x: v }; }
  get y() { return this.registers.y; }
  set y(v) { this.registers = { y: v }; }
  get p() { return this.registers.p; }
  set p(v) { this.registers = { p: v }; }
  get s() { return this.registers.s; }
  set s(v) { this.registers = { s: v }; }

  // ---- Breakpoints and stops ----

  setBreakpoint(at) {
    check(wasm._quarvel_set_breakpoint(this.#ptr, address(at)));
    this.#breakpoints.add(at);
  }

  clearBreakpoint(at) {
    check(wasm._quarvel_clear_breakpoint(this.#ptr, address(at)));
    this.#breakpoints.delete(at);
  }

  /** The addresses with a breakpoint, in the order set. */
  get breakpoints() { return [...this.#breakpoints]; }

  /** Makes a run return before its next instruction, until clearStop; a device may call it. */
  requestStop() { check(wasm._quarvel_request_stop(this.#ptr)); }
  clearStop() { check(wasm._quarvel_clear_stop(this.#ptr)); }
  get stopRequested() {
    check(wasm._quarvel_stop_requested(this.#ptr, scratch));
    return this.#int() !== 0;
  }

  // ---- Save states, in the C API's layout ----

  /** The processor, the model and the 64 KiB, as the C API lays them out. */
  saveState() {
    const at = alloc(stateSize);
    try {
      check(wasm._quarvel_save_state(this.#ptr, at, stateSize));
      return wasm.HEAPU8.slice(at, at + stateSize);
    } finally {
      wasm._free(at);
    }
  }

  /** Loads a state; one that is wrong changes nothing. */
  loadState(state) {
    const at = alloc(state.length || 1);
    try {
      wasm.HEAPU8.set(state, at);
      check(wasm._quarvel_load_state(this.#ptr, at, state.length));
    } finally {
      wasm._free(at);
    }
  }

  /** `count` instructions from `at`, read from memory (wrapping at $FFFF): [{ address, bytes, text }]. */
  disassemble(at, count = 1) {
    let pc = address(at);
    const listing = [];
    for (let i = 0; i < count; ++i) {
      const window = [0, 1, 2].map((k) => this.memory[(pc + k) & 0xffff]);
      const [text, length] = disassembleLine(this.model, Uint8Array.from(window), pc);
      listing.push({ address: pc, bytes: Uint8Array.from(window.slice(0, length)), text });
      pc = (pc + length) & 0xffff;
    }
    return listing;
  }
}

/** The instructions of `bytes` from pc on: [{ address, bytes, text }]. */
export function disassemble(bytes, pc = 0, model = 'nmos6502') {
  const data = Uint8Array.from(bytes);
  if (data.length === 0) throw new Error('nothing to disassemble: the data is empty');
  const listing = [];
  for (let offset = 0; offset < data.length;) {
    const at = (pc + offset) & 0xffff;
    const [text, length] = disassembleLine(model, data.subarray(offset, offset + 3), at);
    listing.push({ address: at, bytes: data.slice(offset, offset + length), text });
    offset += length;
  }
  return listing;
}

/** What assemble throws: the message as ca65 writes it, and each error at its line. */
export class AssemblerError extends Error {
  constructor(message, errors) {
    super(message);
    this.name = 'AssemblerError';
    /** [{ line, text }], line 0 for the program as a whole. */
    this.errors = errors;
  }
}

/** Assembles ca65 source: { data, start, labels: { name: address }, lines: [{ line, address, size }] }.
 * cpu is ca65's: "6502", "6502X" or "65C02". */
export function assemble(source, { cpu = '6502', start = 0x0400 } = {}) {
  if (typeof source !== 'string') throw new TypeError('the source is a string');
  address(start, 'start');
  const json = withString(source, (s) => withString(cpu, (c) => {
    const result = wasm._qw_assemble(s, c, start);
    try {
      return wasm.UTF8ToString(result);
    } finally {
      wasm._free(result);
    }
  }));
  const result = JSON.parse(json);
  if (!result.ok) {
    throw new AssemblerError(result.message, result.errors.map(([line, text]) => ({ line, text })));
  }
  return {
    data: Uint8Array.from(result.data),
    start: result.start,
    labels: Object.fromEntries(result.labels),
    lines: result.lines.map(([line, at, size]) => ({ line, address: at, size })),
  };
}

// A program's input as its reads take it: bytes, a string (UTF-8), or a function
// given the most it may return that returns bytes, a string, or nothing at the end.
function inputOf(input) {
  if (typeof input === 'function') return input;
  let rest = typeof input === 'string' ? new TextEncoder().encode(input) : Uint8Array.from(input ?? []);
  return (size) => {
    const line = rest.indexOf(10);
    const take = Math.min(size, line >= 0 ? line + 1 : rest.length);
    const out = rest.subarray(0, take);
    rest = rest.subarray(take);
    return out;
  };
}

/** Runs a program of cc65's sim6502 (or sim65c02) target from reset, as
 * quarvel-run does: { reason, exitStatus, cycles, stdout, stderr } with reason
 * "exit", "budget", "halt", "noInstruction" or "stop". output(fd, bytes) sees
 * what it writes as it writes it; input gives its standard input. */
export function runSim6502(program, { args = [], input, output, maxCycles = 1e10 } = {}) {
  if (!Number.isSafeInteger(maxCycles) || maxCycles < 0) throw new RangeError(`maxCycles ${maxCycles} is not a count of cycles`);
  if (args.some((a) => typeof a !== 'string' || a.includes('\n'))) throw new TypeError('each argument is a string of one line');
  const read = inputOf(input);
  const written = { 1: [], 2: [] };
  simStreams = {
    read: (at, size) => {
      let bytes = read(size) ?? new Uint8Array(0);
      if (typeof bytes === 'string') bytes = new TextEncoder().encode(bytes);
      bytes = Uint8Array.from(bytes).subarray(0, size);
      wasm.HEAPU8.set(bytes, at);
      return bytes.length;
    },
    write: (fd, bytes) => {
      written[fd]?.push(bytes);
      output?.(fd, bytes);
    },
  };
  const path = '/program';
  wasm.FS.writeFile(path, Uint8Array.from(program));
  try {
    const json = withString(path, (p) => withString(args.join('\n'), (a) => {
      const result = wasm._qw_sim6502(p, a, maxCycles);
      try {
        return wasm.UTF8ToString(result);
      } finally {
        wasm._free(result);
      }
    }));
    const result = JSON.parse(json);
    if (!result.ok) throw new Error(result.message);
    const text = (parts) => new TextDecoder().decode(Uint8Array.from(parts.flatMap((p) => [...p])));
    return { reason: result.reason, exitStatus: result.exitStatus, cycles: result.cycles,
             stdout: text(written[1]), stderr: text(written[2]) };
  } finally {
    simStreams = null;
    wasm.FS.unlink(path);
  }
}
