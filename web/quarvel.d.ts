// The types of quarvel's JavaScript API (quarvel.mjs).

/** The models by the names the library gives them. */
export declare const models: readonly ['nmos6502', 'nmos6502-documented', '2a03', '65c02'];
export type Model = (typeof models)[number];

export interface Registers {
  a: number;
  x: number;
  y: number;
  p: number;
  s: number;
  pc: number;
}

export interface Instruction {
  address: number;
  bytes: Uint8Array;
  text: string;
}

export interface Device {
  /** A byte for a read of the device's pages, once per bus cycle. */
  read?: (address: number) => number;
  /** A write to the device's pages, once per bus cycle. */
  write?: (address: number, value: number) => void;
}

export interface RunResult {
  cycles: number;
  reason: 'budget' | 'breakpoint' | 'stop' | 'halt';
}

export interface Assembly {
  data: Uint8Array;
  start: number;
  labels: Record<string, number>;
  /** Where each line of instructions or data went, by address. */
  lines: { line: number; address: number; size: number }[];
}

export declare class AssemblerError extends Error {
  /** Each message at its line from 1; 0 for the program as a whole. */
  errors: { line: number; text: string }[];
}

/** A processor of one model on a bus of 256 pages, its 64 KiB of RAM at first. */
export declare class Machine {
  constructor(model?: Model);
  /** The machine's 64 KiB: a view of the WebAssembly memory, no copies. */
  readonly memory: Uint8Array;
  model: Model;
  destroy(): void;

  mapRam(first: number, last: number): void;
  mapRom(first: number, last: number, bytes: ArrayLike<number>): void;
  mapDevice(first: number, last: number, device: Device): void;
  unmap(first: number, last: number): void;
  load(program: Assembly | ArrayLike<number>, at?: number): void;

  /** The reset sequence; returns its cycles. */
  reset(): number;
  /** One instruction or interrupt sequence; returns its cycles. */
  step(): number;
  run(budget: number): RunResult;
  readonly cycles: number;

  irq: boolean;
  nmi: boolean;
  rdy: boolean;

  registers: Registers;
  a: number;
  x: number;
  y: number;
  p: number;
  s: number;
  pc: number;

  setBreakpoint(address: number): void;
  clearBreakpoint(address: number): void;
  readonly breakpoints: number[];
  requestStop(): void;
  clearStop(): void;
  readonly stopRequested: boolean;

  /** The C API's save state: 65572 bytes. */
  saveState(): Uint8Array;
  loadState(state: ArrayLike<number>): void;
  disassemble(address: number, count?: number): Instruction[];
}

export declare function disassemble(bytes: ArrayLike<number>, pc?: number, model?: Model): Instruction[];
export declare function assemble(source: string, options?: { cpu?: '6502' | '6502X' | '65C02'; start?: number }): Assembly;

export interface SimResult {
  reason: 'exit' | 'budget' | 'halt' | 'noInstruction' | 'stop';
  exitStatus: number;
  cycles: number;
  stdout: string;
  stderr: string;
}

/** Runs a program of cc65's sim6502 or sim65c02 target from reset, as quarvel-run does. */
export declare function runSim6502(program: ArrayLike<number>, options?: {
  args?: string[];
  /** Standard input: bytes, a string, or a function given the most it may return. */
  input?: ArrayLike<number> | string | ((size: number) => ArrayLike<number> | string | null | undefined);
  /** What the program writes to fd 1 or 2, as it writes it. */
  output?: (fd: 1 | 2, bytes: Uint8Array) => void;
  maxCycles?: number;
}): SimResult;
