// A sample of the native single-step table through the JavaScript API: each
// instruction's cycles and the PC after it, on every bus cycle a device call.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Machine } from 'quarvel';

const C = 0x01;
const Z = 0x02;

// what, pc, instruction, x, y, p, cells [address, value], cycles, pc after
const rows = [
  ['LDA imm', 0x0400, [0xa9, 0x01], 0, 0, 0, [], 2, 0x0402],
  ['LDA zp,X wrapping pays nothing', 0x0400, [0xb5, 0xf0], 0x20, 0, 0, [], 4, 0x0402],
  ['LDA abs,X crossing', 0x0400, [0xbd, 0x01, 0x20], 0xff, 0, 0, [], 5, 0x0403],
  ['LDA abs,X wrapping at FFFF', 0x0400, [0xbd, 0xff, 0xff], 0x01, 0, 0, [], 5, 0x0403],
  ['LDA (zp,X) pays nothing', 0x0400, [0xa1, 0x10], 0xff, 0, 0, [[0x0f, 0xff], [0x10, 0x20]], 6, 0x0402],
  ['LDA (zp),Y crossing', 0x0400, [0xb1, 0x10], 0, 0x10, 0, [[0x10, 0xf0], [0x11, 0x20]], 6, 0x0402],
  ['STA abs,Y crossing', 0x0400, [0x99, 0xff, 0x20], 0, 0x01, 0, [], 5, 0x0403],
  ['INC abs,X crossing', 0x0400, [0xfe, 0xff, 0x20], 0x01, 0, 0, [], 7, 0x0403],
  ['BNE not taken', 0x0400, [0xd0, 0x10], 0, 0, Z, [], 2, 0x0402],
  ['BNE taken', 0x0400, [0xd0, 0x10], 0, 0, 0, [], 3, 0x0412],
  ['BCS taken backwards across', 0x0400, [0xb0, 0xfc], 0, 0, C, [], 4, 0x03fe],
  ['BPL taken across FFFF', 0xfff0, [0x10, 0x20], 0, 0, 0, [], 4, 0x0012],
  ['JMP (ind)', 0x0400, [0x6c, 0x10, 0x00], 0, 0, 0, [[0x10, 0x34], [0x11, 0x12]], 5, 0x1234],
  ['JSR', 0x0400, [0x20, 0x00, 0x20], 0, 0, 0, [], 6, 0x2000],
  ['RTS', 0x0400, [0x60], 0, 0, 0, [[0x01fe, 0xff], [0x01ff, 0x1f]], 6, 0x2000],
  ['BRK', 0x0400, [0x00, 0xea], 0, 0, 0, [[0xfffe, 0x00], [0xffff, 0xe0]], 7, 0xe000],
  ['PLP', 0x0400, [0x28], 0, 0, 0, [], 4, 0x0401],
];

for (const [what, pc, instruction, x, y, p, cells, cycles, pcAfter] of rows) {
  test(what, () => {
    const m = new Machine('nmos6502-documented');
    try {
      m.registers = { pc, x, y, p, s: 0xfd };
      instruction.forEach((b, i) => { m.memory[(pc + i) & 0xffff] = b; });
      for (const [at, value] of cells) m.memory[at] = value;
      assert.equal(m.step(), cycles);
      assert.equal(m.pc, pcAfter);
    } finally {
      m.destroy();
    }
  });
}

test('a device on every page sees one access a cycle', () => {
  const m = new Machine('nmos6502');
  try {
    const ram = new Uint8Array(0x10000);
    let accesses = 0;
    m.mapDevice(0x0000, 0xffff, {
      read: (at) => { ++accesses; return ram[at]; },
      write: (at, value) => { ++accesses; ram[at] = value; },
    });
    ram.set([0xa2, 0x03, 0xfe, 0xff, 0x20, 0x20, 0x00, 0x30, 0x60], 0x0400);  // LDX, INC abs,X, JSR, ...
    ram[0x3000] = 0x60;  // RTS
    m.pc = 0x0400;
    let cycles = 0;
    for (let i = 0; i < 4; ++i) cycles += m.step();
    assert.equal(cycles, 2 + 7 + 6 + 6);
    assert.equal(accesses, cycles);
    assert.equal(ram[0x2102], 1);  // INC $20FF,X with X = 3
    assert.equal(m.memory[0x2102], 0);  // the RAM under the device is untouched
  } finally {
    m.destroy();
  }
});
