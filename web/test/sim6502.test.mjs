// cc65's simulator programs (the native build's, from tests/sim6502) run through
// the package: their arguments, standard input and output, exit status, and the
// 65C02 target.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runSim6502 } from 'quarvel';

const folder = process.env.QUARVEL_SIM6502;
const skip = !folder && 'QUARVEL_SIM6502 names no folder of programs';
const program = (name) => readFileSync(join(folder, name));

test('arguments and output', { skip }, () => {
  const seen = [];
  const result = runSim6502(program('args'), {
    args: ['one', 'two words'],
    output: (fd, bytes) => seen.push([fd, new TextDecoder().decode(bytes)]),
  });
  assert.equal(result.reason, 'exit');
  assert.equal(result.exitStatus, 0);
  assert.equal(result.stdout, 'argc=3\nargv[0]=[/program]\nargv[1]=[one]\nargv[2]=[two words]\n');
  assert.equal(seen.map(([, text]) => text).join(''), result.stdout);
  assert.ok(seen.every(([fd]) => fd === 1));
  assert.ok(result.cycles > 0);
});

test('standard input, and standard error apart', { skip }, () => {
  for (const how of ['getchar', 'fread']) {
    const result = runSim6502(program('stdin'), { args: [how], input: 'ab\ncd\n' });
    assert.equal(result.reason, 'exit', how);
    assert.equal(result.stdout, 'AB\nCD\n', how);
    assert.match(result.stderr, /6 bytes?.*2 lines?/, how);
  }
});

test('exit statuses, and the 65C02 target', { skip }, () => {
  for (const [name, how] of [['status', 'return'], ['status', 'nested'], ['status65c02', 'exit']]) {
    const result = runSim6502(program(name), { args: ['7', how] });
    assert.deepEqual([result.reason, result.exitStatus, result.stdout], ['exit', 7, 'atexit\n'], `${name} ${how}`);
  }
});

test('a budget, and what is not a program', { skip }, () => {
  const result = runSim6502(program('args'), { maxCycles: 100 });
  assert.equal(result.reason, 'budget');
  assert.throws(() => runSim6502(new Uint8Array([1, 2, 3])), { name: 'Error', message: /not a cc65 simulator program/ });
  assert.throws(() => runSim6502(new Uint8Array(0)), Error);
});
