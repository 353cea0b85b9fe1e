// The functional test program (every documented instruction in every mode,
// self-checking) from reset to its success trap at $F000, and the same run
// split by breakpoints and a save state.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Machine } from 'quarvel';

const image = process.env.QUARVEL_FUNCTIONAL;
const success = 0xf000;

function start() {
  const m = new Machine('nmos6502-documented');
  m.memory.set(readFileSync(image));
  m.resetCycles = m.reset();
  m.setBreakpoint(success);
  return m;
}

test('the functional test reaches its success trap', { skip: !image && 'QUARVEL_FUNCTIONAL names no image' }, () => {
  const m = start();
  try {
    let ran = 0;
    let result;
    do {
      result = m.run(10_000_000);
      ran += result.cycles;
    } while (result.reason === 'budget' && ran < 200_000_000);
    assert.equal(result.reason, 'breakpoint', `stopped at $${m.pc.toString(16)}`);
    assert.equal(m.pc, success);
    assert.equal(m.cycles, m.resetCycles + ran);
  } finally {
    m.destroy();
  }
});

test('a save state taken halfway ends the same', { skip: !image && 'QUARVEL_FUNCTIONAL names no image' }, () => {
  const whole = start();
  const halves = start();
  try {
    const first = whole.run(1e9).cycles;
    assert.equal(whole.pc, success);
    halves.run(Math.floor(first / 2));
    const state = halves.saveState();
    halves.destroy();
    const resumed = new Machine('nmos6502');
    try {
      resumed.loadState(state);
      assert.equal(resumed.model, 'nmos6502-documented');
      resumed.setBreakpoint(success);
      assert.equal(resumed.run(1e9).reason, 'breakpoint');
      assert.equal(resumed.cycles, whole.cycles);
      assert.deepEqual(resumed.registers, whole.registers);
      assert.deepEqual(resumed.memory, whole.memory);
    } finally {
      resumed.destroy();
    }
  } finally {
    whole.destroy();
  }
});
