// The package's API: assemble and disassemble, the memory map, lines, stops,
// and errors as JavaScript Errors with the library's messages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Machine, AssemblerError, assemble, disassemble, models } from 'quarvel';

function withMachine(model, use) {
  const m = new Machine(model);
  try {
    return use(m);
  } finally {
    m.destroy();
  }
}

test('assemble gives bytes, labels and where each line went', () => {
  const program = assemble('main: lda #<value\n  ldx value\nloop: jmp loop\nvalue: .byte 7\n',
    { start: 0xc000 });
  assert.deepEqual([...program.data], [0xa9, 0x08, 0xae, 0x08, 0xc0, 0x4c, 0x05, 0xc0, 0x07]);
  assert.deepEqual(program.labels, { main: 0xc000, loop: 0xc005, value: 0xc008 });
  assert.deepEqual(program.lines.map((l) => [l.line, l.address, l.size]),
    [[1, 0xc000, 2], [2, 0xc002, 3], [3, 0xc005, 3], [4, 0xc008, 1]]);
  assert.deepEqual([...assemble('stz $10\nbra *\n', { cpu: '65C02' }).data], [0x64, 0x10, 0x80, 0xfe]);
});

test('assemble errors are at their lines', () => {
  assert.throws(() => assemble('  nop\n  lda ($10),x\n  jmp nowhere\n'), (e) => {
    assert.ok(e instanceof AssemblerError && e instanceof Error);
    assert.deepEqual(e.errors, [
      { line: 2, text: "'Y' expected" },
      { line: 2, text: 'Unexpected trailing garbage characters' },
      { line: 3, text: "Symbol 'nowhere' is undefined" },
    ]);
    assert.match(e.message, /^source\.s\(2\): Error: 'Y' expected$/m);
    return true;
  });
  assert.throws(() => assemble('nop\n', { cpu: 'z80' }), /CPU not supported: z80/);
});

test('disassemble, alone and from memory', () => {
  assert.deepEqual(disassemble([0xa9, 0x01, 0x8d, 0x00, 0x02, 0x60], 0x0400).map((i) => i.text),
    ['LDA #$01', 'STA $0200', 'RTS']);
  assert.equal(disassemble([0x80, 0x02], 0, '65c02')[0].text, 'BRA $0004');
  withMachine('65c02', (m) => {
    m.memory.set([0xad, 0x34], 0xfffe);
    m.memory[0] = 0x12;
    assert.deepEqual(m.disassemble(0xfffe, 1)[0], { address: 0xfffe, bytes: Uint8Array.from([0xad, 0x34, 0x12]), text: 'LDA $1234' });
  });
});

test("errors are Errors with the library's message, and change nothing", () => {
  assert.deepEqual(models, ['nmos6502', 'nmos6502-documented', '2a03', '65c02']);
  assert.throws(() => new Machine('z80'), { name: 'Error', message: /no model has that name/ });
  withMachine('nmos6502-documented', (m) => {
    m.memory[0x0400] = 0x02;  // no instruction on the documented part
    m.pc = 0x0400;
    assert.throws(() => m.step(), { name: 'Error', message: /instruction/ });
    assert.equal(m.pc, 0x0400);
    assert.throws(() => m.mapRam(0x0010, 0x00ff), /whole pages/);
    const state = m.saveState();
    state[4] = 99;  // another version
    m.memory[0x0400] = 0xea;
    assert.throws(() => m.loadState(state), Error);
    assert.throws(() => m.loadState(new Uint8Array(10)), Error);
    assert.equal(m.memory[0x0400], 0xea);
    assert.throws(() => { m.a = 256; }, RangeError);
  });
});

test('ROM keeps its bytes, unmapped pages read $FF, RAM comes back', () => {
  withMachine('nmos6502', (m) => {
    m.mapRom(0xe000, 0xefff, new Uint8Array(0x1000).fill(0x5a));
    m.unmap(0xd000, 0xdfff);
    m.load(assemble('lda #1\nsta $e000\nlda $e000\nldx $d000\nbrk\n').data, 0x0400);
    m.pc = 0x0400;
    for (let i = 0; i < 4; ++i) m.step();
    assert.deepEqual([m.a, m.x], [0x5a, 0xff]);
    m.mapRam(0xd000, 0xefff);
    m.pc = 0x0400;
    for (let i = 0; i < 4; ++i) m.step();
    assert.deepEqual([m.a, m.x, m.memory[0xe000]], [1, 0, 1]);
  });
});

test('IRQ, NMI and RDY', () => {
  withMachine('nmos6502', (m) => {
    const p = assemble('main: cli\nloop: jmp loop\nirq: inc $10\n rti\nnmi: inc $11\n rti\n');
    m.load(p);
    m.memory.set([p.labels.nmi & 0xff, p.labels.nmi >> 8, 0, 0, p.labels.irq & 0xff, p.labels.irq >> 8], 0xfffa);
    m.pc = p.labels.main;
    m.run(100);
    assert.equal(m.memory[0x10], 0);
    m.irq = true;
    assert.equal(m.irq, true);
    m.run(20);
    assert.ok(m.memory[0x10] >= 1);
    m.irq = false;
    const before = m.memory[0x10];
    m.nmi = true;
    m.run(50);
    m.run(50);
    assert.deepEqual([m.memory[0x10], m.memory[0x11]], [before, 1]);  // an edge: one NMI
    m.rdy = false;
    const pc = m.pc;
    const cycles = m.cycles;
    m.run(30);
    assert.ok(m.cycles >= cycles + 30);
    assert.equal(m.pc, pc);  // stalled
    m.rdy = true;
  });
});

test('breakpoints, and a stop a device requests', () => {
  withMachine('nmos6502', (m) => {
    const p = assemble('main: ldx #0\nloop: inx\n stx $d000\n cpx #5\n bne loop\ndone: jmp done\n');
    m.load(p);
    m.pc = p.labels.main;
    m.setBreakpoint(p.labels.done);
    assert.deepEqual(m.breakpoints, [p.labels.done]);
    assert.equal(m.run(10_000).reason, 'breakpoint');
    assert.deepEqual([m.pc, m.x], [p.labels.done, 5]);
    m.clearBreakpoint(p.labels.done);
    const seen = [];
    m.mapDevice(0xd000, 0xd0ff, { write: (at, value) => { seen.push(value); if (value === 3) m.requestStop(); } });
    m.pc = p.labels.main;
    assert.equal(m.run(10_000).reason, 'stop');
    assert.deepEqual(seen, [1, 2, 3]);
    assert.ok(m.stopRequested);
    m.clearStop();
    assert.equal(m.run(10_000).reason, 'budget');
    assert.deepEqual(seen, [1, 2, 3, 4, 5]);
  });
});

test('machines past the module memory give an Error, and their room comes back', () => {
  const made = [];
  try {
    assert.throws(() => { for (;;) made.push(new Machine('nmos6502')); }, Error);
    assert.ok(made.length > 50);
  } finally {
    for (const m of made) m.destroy();
  }
  withMachine('65c02', (m) => assert.equal(m.model, '65c02'));
});
