// quarvel-run --dap as an editor drives it, through Microsoft's DAP client, on the
// programs built beside this file (count.s).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';

const require = createRequire(import.meta.url);
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const adapter = process.env.QUARVEL_RUN;
const programs = process.env.QUARVEL_DAP_PROGRAMS;
const sources = process.env.QUARVEL_DAP_SOURCES;
assert.ok(adapter && programs && sources, 'QUARVEL_RUN, QUARVEL_DAP_PROGRAMS and QUARVEL_DAP_SOURCES');

// The line of a source file that holds `text`, from 1.
function lineOf(file, text) {
  const lines = readFileSync(join(sources, file), 'utf8').split('\n');
  const at = lines.findIndex((l) => l.includes(text));
  assert.ok(at >= 0, `${file} has ${text}`);
  return at + 1;
}

// The assembler program: raw, from reset, with its labels and console devices.
const count = {
  program: join(programs, 'count.bin'),
  reset: true,
  labels: join(programs, 'count.lbl'),
  devices: { putchar: '$E000', exit: '$E002' },
};

// The C program, with its debug file found beside it.
const calls = { program: join(programs, 'calls') };
const callsC = join(sources, 'calls.c');
const countS = join(sources, 'count.s');

let dc;
beforeEach(async () => {
  dc = new DebugClient(adapter, '--dap', 'quarvel');
  dc.defaultTimeout = 20000;
  await dc.start();
});
afterEach(async () => {
  await dc.stop();
});

// Initialize and launch; the program waits for configurationDone.
async function launch(config) {
  await dc.initializeRequest();
  await dc.launchRequest(config);
}

async function stoppedAfter(request) {
  const [stopped] = await Promise.all([dc.waitForEvent('stopped'), request]);
  return stopped.body;
}

async function topFrame() {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return trace.body.stackFrames[0];
}

async function value(expression) {
  const r = await dc.evaluateRequest({ expression, context: 'repl' });
  return r.body.result;
}

describe('launch and run', () => {
  test('initialize answers with the capabilities the adapter has', async () => {
    const r = await dc.initializeRequest();
    assert.equal(r.body.supportsConfigurationDoneRequest, true);
    assert.equal(r.body.supportsInstructionBreakpoints, true);
    assert.equal(r.body.supportsDisassembleRequest, true);
    assert.equal(r.body.supportsReadMemoryRequest, true);
  });

  test('stops on entry at reset, with the cycles since launch', async () => {
    await launch({ ...count, stopOnEntry: true });
    const stopped = await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(stopped.reason, 'entry');
    // The reset sequence's 7 cycles are the launch's.
    assert.match(stopped.text, /entry at \$0400: 7 cycles since launch, 7 since the last stop/);
    const frame = await topFrame();
    assert.equal(frame.name, 'reset ($0400)');
    assert.equal(frame.instructionPointerReference, '0x0400');
  });

  test('runs to its end: output, exit status, terminated', async () => {
    await launch(count);
    const output = dc.assertOutput('stdout', 'ok\n');
    const exited = dc.waitForEvent('exited');
    const terminated = dc.waitForEvent('terminated');
    await dc.configurationDoneRequest();
    await output;
    assert.equal((await exited).body.exitCode, 7);
    await terminated;
  });
});

describe('standard input', () => {
  // tests/programs/console.s: each line of input in capitals after "> ", then the
  // count of lines in hex, which is also its exit status.
  const image = process.env.QUARVEL_DAP_CONSOLE;
  test('a launch\'s stdin file is what the console reads', { skip: !image }, async () => {
    const input = join(mkdtempSync(join(tmpdir(), 'quarvel-dap-')), 'input.txt');
    writeFileSync(input, 'ab\ncd\n');
    let printed = '';
    dc.on('output', (e) => { if (e.body.category === 'stdout') printed += e.body.output; });
    await launch({
      program: image, reset: true, labels: image.replace(/\.bin$/, '.lbl'), stdin: input,
      devices: { putchar: '$E000', getchar: '$E001', exit: '$E002' },
    });
    const exited = dc.waitForEvent('exited');
    await dc.configurationDoneRequest();
    assert.equal((await exited).body.exitCode, 2);
    assert.equal(printed, '> AB\n> CD\n02\n');
  });
});

describe('standard input going back', () => {
  const image = process.env.QUARVEL_DAP_CONSOLE;
  test('back over prints to before the input ended, then on: the same input, printed once', { skip: !image }, async () => {
    const input = join(mkdtempSync(join(tmpdir(), 'quarvel-dap-')), 'input.txt');
    writeFileSync(input, 'ab\ncd\n');
    let printed = '';
    dc.on('output', (e) => { if (e.body.category === 'stdout') printed += e.body.output; });
    await launch({
      program: image, reset: true, labels: image.replace(/\.bin$/, '.lbl'), stdin: input,
      devices: { putchar: '$E000', getchar: '$E001', exit: '$E002' },
    });
    // At count the input has ended and both lines are printed.
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'count' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(printed, '> AB\n> CD\n');
    // Back to where each line's newline was read: the second, then the first.
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'inLine', condition: 'A == 10' }] });
    await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    assert.match(await value('lines'), /\(1\)$/);
    await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    assert.match(await value('lines'), /\(0\)$/);
    for (let i = 0; i < 3; ++i) await stoppedAfter(dc.stepBackRequest({ threadId: 1 }));
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    // The second line read again, its end met again: two lines, each shown once.
    assert.equal((await exited).body.exitCode, 2);
    assert.equal(printed, '> AB\n> CD\n02\n');
  });
});

describe('breakpoints', () => {
  test('a function breakpoint on a label with a hit count', async () => {
    await launch(count);
    const set = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'bump', hitCondition: '3' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    const stopped = await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(stopped.reason, 'function breakpoint');
    assert.deepEqual(stopped.hitBreakpointIds, [set.body.breakpoints[0].id]);
    assert.match(stopped.text, /breakpoint at \$[0-9A-F]{4} \(bump\): \d+ cycles since launch/);
    // Two bumps have run before the third call.
    assert.match(await value('counter'), /: \$02 \(2\)$/);
    assert.equal((await topFrame()).name.startsWith('bump'), true);
  });

  test('conditions on a register and on memory by label and by mem[]', async () => {
    await launch(count);
    for (const [condition, counter] of [['X == 3', 3], ['counter == 4', 4], ['mem[counter] > 1', 2]]) {
      const loop = await dc.evaluateRequest({ expression: 'loop + 3', context: 'repl' });
      const after = loop.body.result.match(/\$([0-9A-F]+)/)[1];
      await dc.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: `0x${after}`, condition }] });
      if (counter === 3) {
        await stoppedAfter(dc.configurationDoneRequest());
      } else {
        // Back at the start, so that the counts begin again.
        const restarted = dc.waitForEvent('stopped');
        await dc.restartRequest({});
        await restarted;
      }
      assert.match(await value('counter'), new RegExp(`: \\$0${counter} \\(${counter}\\)$`), condition);
    }
  });

  test('a condition that never holds lets the program end', async () => {
    await launch(count);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'loop', condition: 'A == 0x10' }] });
    const exited = dc.waitForEvent('exited');
    await dc.configurationDoneRequest();
    assert.equal((await exited).body.exitCode, 7);
  });

  test('unknown names and bad conditions are not verified', async () => {
    await launch(count);
    const set = await dc.setFunctionBreakpointsRequest({
      breakpoints: [{ name: 'nowhere' }, { name: 'bump', condition: 'A ==' }, { name: 'bump', hitCondition: 'often' }],
    });
    assert.deepEqual(set.body.breakpoints.map((b) => b.verified), [false, false, false]);
    assert.match(set.body.breakpoints[0].message, /no function or label nowhere/);
    assert.match(set.body.breakpoints[1].message, /condition/);
    assert.match(set.body.breakpoints[2].message, /hit count/);
  });
});

describe('stepping', () => {
  test('next over a JSR, stepIn into it, stepOut back', async () => {
    await launch(count);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'loop' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    const loop = (await topFrame()).instructionPointerReference;
    const next = await stoppedAfter(dc.nextRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(next.reason, 'step');
    const after = (await topFrame()).instructionPointerReference;
    assert.equal(parseInt(after, 16), parseInt(loop, 16) + 3);
    assert.match(await value('counter'), /\(1\)$/);

    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    await dc.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: loop }] });
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    await stoppedAfter(dc.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    const inside = await dc.stackTraceRequest({ threadId: 1 });
    assert.equal(inside.body.stackFrames[0].name, `bump ($${(await value('bump')).slice(1, 5)})`);
    // The caller's frame is the JSR's own address.
    assert.equal(inside.body.stackFrames[1].instructionPointerReference, loop);
    const out = await stoppedAfter(dc.stepOutRequest({ threadId: 1 }));
    assert.match(out.text, /returned to/);
    assert.equal((await topFrame()).instructionPointerReference, after);
  });

  test('pause stops a running program; a jump to itself stops as a trap with the trap filter', async () => {
    await launch(count);
    await dc.setExceptionBreakpointsRequest({ filters: ['trap'] });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'bump' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    // bump becomes a loop without end: INC spare, JMP bump.
    const bump = parseInt((await value('bump')).slice(1, 5), 16);
    const spare = parseInt((await value('spare')).slice(1, 5), 16);
    const loop = [0xe6, spare, 0x4c, bump & 0xff, bump >> 8];
    await dc.customRequest('writeMemory', { memoryReference: `${bump}`, data: Buffer.from(loop).toString('base64') });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    await dc.continueRequest({ threadId: 1 });
    const paused = await stoppedAfter(dc.pauseRequest({ threadId: 1 }));
    assert.equal(paused.reason, 'pause');
    assert.match(paused.text, /paused at \$[0-9A-F]{4}: \d+ cycles since launch, \d+ since the last stop/);
    const pc = parseInt((await topFrame()).instructionPointerReference, 16);
    assert.ok(pc === bump || pc === bump + 2, `paused in the loop, at ${pc}`);

    // JMP * at bump: the run stops there as an exception.
    await dc.customRequest('writeMemory', { memoryReference: `${bump}`, data: Buffer.from(loop.slice(2)).toString('base64') });
    const trapped = await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.equal(trapped.reason, 'exception');
    // Where it stopped: the JMP itself, as PC says.
    assert.match(trapped.text, new RegExp(`^trap at \\$${bump.toString(16).toUpperCase().padStart(4, '0')}:`));
    assert.equal(parseInt((await topFrame()).instructionPointerReference, 16), bump);
  });

  test('a trap without the trap filter ends the run with quarvel-run\'s status', async () => {
    await launch(count);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'bump' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    await dc.customRequest('writeMemory', { memoryReference: 'bump', data: Buffer.from([0x4c, 0, 0]).toString('base64') });
    const bump = parseInt((await value('bump')).slice(1, 5), 16);
    await dc.customRequest('writeMemory', { memoryReference: `${bump + 1}`, data: Buffer.from([bump & 0xff, bump >> 8]).toString('base64') });
    const exited = dc.waitForEvent('exited');
    const terminated = dc.waitForEvent('terminated');
    await dc.continueRequest({ threadId: 1 });
    // A raw image that traps has ended as it should: 0.
    assert.equal((await exited).body.exitCode, 0);
    await terminated;
  });
});

describe('inspection', () => {
  test('registers with flags, and setVariable on a register and a flag', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const scopes = await dc.scopesRequest({ frameId: 0 });
    const registers = scopes.body.scopes.find((s) => s.name === 'Registers');
    const vars = (await dc.variablesRequest({ variablesReference: registers.variablesReference })).body.variables;
    assert.deepEqual(vars.map((v) => v.name), ['A', 'X', 'Y', 'S', 'PC', 'P']);
    assert.equal(vars.find((v) => v.name === 'PC').value, '$0400 (1024)');
    const set = await dc.setVariableRequest({ variablesReference: registers.variablesReference, name: 'A', value: '$42' });
    assert.equal(set.body.value, '$42 (66)');
    assert.equal(await value('A'), '$42 (66)');
    const p = vars.find((v) => v.name === 'P');
    const flags = (await dc.variablesRequest({ variablesReference: p.variablesReference })).body.variables;
    assert.deepEqual(flags.map((f) => f.name), ['N', 'V', 'B', 'D', 'I', 'Z', 'C']);
    await dc.setVariableRequest({ variablesReference: p.variablesReference, name: 'C', value: '1' });
    assert.equal(await value('P & 1'), '$01 (1)');
    await assert.rejects(dc.setVariableRequest({ variablesReference: registers.variablesReference, name: 'A', value: '$100' }), /not a byte/);
  });

  test('evaluate: registers, labels, mem[] and word[], arithmetic', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(await value('PC'), '$0400 (1024)');
    assert.equal(await value('word[$FFFC]'), '$0400 (1024)');
    assert.equal(await value('mem[$0400]'), '$A2 (162)');  // LDX #
    assert.equal(await value('2 + 3 * 4'), '$0E (14)');
    assert.equal(await value('0x10 | %1'), '$11 (17)');
    assert.match(await value('reset'), /^\$0400: \$A2 \(162\)$/);
    await assert.rejects(dc.evaluateRequest({ expression: 'nosuch + 1', context: 'watch' }), /no register or name nosuch/);
  });

  test('readMemory and writeMemory', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const r = await dc.customRequest('readMemory', { memoryReference: '0x0400', count: 4 });
    assert.equal(r.body.address, '0x0400');
    assert.deepEqual([...Buffer.from(r.body.data, 'base64')], [0xa2, 0xff, 0x9a, 0xa9]);
    const end = await dc.customRequest('readMemory', { memoryReference: '0xFFFE', count: 4 });
    assert.equal(Buffer.from(end.body.data, 'base64').length, 2);
    assert.equal(end.body.unreadableBytes, 2);
    await dc.customRequest('writeMemory', { memoryReference: 'spare', data: Buffer.from([0x5a]).toString('base64') });
    assert.equal(await value('mem[spare]'), '$5A (90)');
  });

  test('memory events after writeMemory and setVariable, only for a client that takes them', async () => {
    const events = [];
    dc.on('memory', (e) => events.push(e.body));
    await dc.initializeRequest({ adapterID: 'quarvel', linesStartAt1: true, columnsStartAt1: true, supportsMemoryEvent: true });
    await dc.launchRequest({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const spare = parseInt((await value('spare')).slice(1, 5), 16);
    await dc.customRequest('writeMemory', { memoryReference: 'spare', data: Buffer.from([1, 2, 3]).toString('base64') });
    const zeroPage = (await dc.scopesRequest({ frameId: 0 })).body.scopes.find((s) => s.name === 'Zero page');
    await dc.setVariableRequest({ variablesReference: zeroPage.variablesReference, name: '$10', value: '$77' });
    const registers = (await dc.scopesRequest({ frameId: 0 })).body.scopes.find((s) => s.name === 'Registers');
    await dc.setVariableRequest({ variablesReference: registers.variablesReference, name: 'A', value: '1' });
    // Each event comes before the next response: all are in by now.
    assert.equal(await value('mem[$10]'), '$77 (119)');
    assert.deepEqual(events, [
      { memoryReference: `0x${spare.toString(16).toUpperCase().padStart(4, '0')}`, offset: 0, count: 3 },
      { memoryReference: '0x0010', offset: 0, count: 1 },
    ]);

    await dc.stop();
    dc = new DebugClient(adapter, '--dap', 'quarvel');
    await dc.start();
    const none = [];
    dc.on('memory', (e) => none.push(e.body));
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    await dc.customRequest('writeMemory', { memoryReference: 'spare', data: Buffer.from([1]).toString('base64') });
    assert.equal(await value('mem[spare]'), '$01 (1)');
    assert.deepEqual(none, []);
  });

  test('disassemble with symbols, forwards and back', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const r = await dc.disassembleRequest({ memoryReference: 'loop', instructionCount: 3 });
    assert.deepEqual(r.body.instructions.map((i) => i.instruction), ['JSR bump', 'LDA counter', 'CMP #$05']);
    assert.equal(r.body.instructions[0].symbol, 'loop');
    assert.equal(r.body.instructions[0].instructionBytes.split(' ').length, 3);
    const back = await dc.disassembleRequest({ memoryReference: 'loop', instructionOffset: -2, instructionCount: 2 });
    assert.deepEqual(back.body.instructions.map((i) => i.instruction), ['LDA #$00', 'STA counter']);
  });
});

describe('bad input', () => {
  test('a bad launch names the field, and the adapter goes on serving', async () => {
    await dc.initializeRequest();
    const cases = [
      [{}, /program: missing/],
      [{ program: 42 }, /program: not a string/],
      [{ program: '/no/such/file' }, /program: cannot read image/],
      [{ ...count, maxCycles: 'many' }, /maxCycles: not a whole number/],
      [{ ...count, cpu: 'z80' }, /cpu: not one of/],
      [{ ...count, load: 70000 }, /load: not an address/],
      [{ ...count, devices: { putchar: 'nolabel' } }, /devices.putchar: no label nolabel/],
      [{ ...count, devices: { printer: 1 } }, /devices: no device printer/],
      [{ ...count, stopOnEntry: 'yes' }, /stopOnEntry: not true or false/],
      [{ ...count, args: ['x'] }, /args: a raw image takes no arguments/],
      [{ ...count, cwd: '/no/such/folder' }, /cwd: /],
      [{ ...count, stdin: '/no/such/input' }, /stdin: /],
      [{ ...count, start: '$0400' }, /start: start and reset exclude each other/],
    ];
    for (const [config, message] of cases) {
      await assert.rejects(dc.launchRequest(config), message, JSON.stringify(config));
    }
    // After all that, a good launch still runs.
    await dc.launchRequest({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(await value('PC'), '$0400 (1024)');
  });

  test('unknown requests, malformed JSON and broken framing are answered or reported', async () => {
    await dc.initializeRequest();
    await assert.rejects(dc.customRequest('fly', {}), /unsupported request fly/);
    await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /no program: launch one first/);
    const complaints = [];
    dc.on('output', (e) => { if (e.body.category === 'important') complaints.push(e.body.output); });
    dc.outputStream.write('Content-Length: 5\r\n\r\n{oops');
    dc.outputStream.write('Content-Type: nothing\r\n\r\n');
    dc.outputStream.write('Content-Length: 2\r\n\r\n[]');
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.deepEqual(complaints, [
      'quarvel-run: a message that is not JSON\n',
      'quarvel-run: a message header without a valid Content-Length: dropped\n',
      'quarvel-run: a message that is not an object\n',
    ]);
    await assert.rejects(dc.customRequest('readMemory', {}), /memoryReference: missing/);
    await assert.rejects(dc.disassembleRequest({ memoryReference: 'loop' }), /instructionCount/);
    await assert.rejects(dc.variablesRequest({ variablesReference: 99 }), /no variables 99/);
    // Found by fuzzing: an offset this far hung the adapter, or overflowed in its sums.
    await assert.rejects(
      dc.disassembleRequest({ memoryReference: 'loop', instructionOffset: -1e12, instructionCount: 1 }),
      /instructionOffset: not -4096 to 65536/);
    await assert.rejects(
      dc.disassembleRequest({ memoryReference: 'loop', instructionOffset: 2 ** 62, instructionCount: 1 }),
      /instructionOffset/);
    const far = await dc.customRequest('readMemory', { memoryReference: '0xFFFF', offset: 2 ** 62, count: 2 ** 62 });
    assert.equal(far.body.data, '');
    assert.equal(far.body.unreadableBytes, 2 ** 62);
    await assert.rejects(
      dc.customRequest('writeMemory', { memoryReference: '0xFFFF', offset: 2 ** 62, data: 'AA==' }),
      /run past the end of memory/);
    assert.equal(await value('PC'), '$0400 (1024)');
  });
});

// A frame's function: the reader names a static C function by its assembler
// symbol (_square) for now, an external one by its C name.
const functionOf = (frame) => frame.name.split(' ')[0].replace(/^_/, '');

describe('source lines', () => {
  test('an assembler line, and a line without code moving to the next with code', async () => {
    await launch(count);
    const set = await dc.setBreakpointsRequest({
      source: { path: countS },
      breakpoints: [{ line: lineOf('count.s', 'bump:') }, { line: 10000 }],
    });
    const [moved, past] = set.body.breakpoints;
    assert.equal(moved.verified, true);
    assert.equal(moved.line, lineOf('count.s', 'inc     counter'));
    assert.equal(past.verified, false);
    assert.match(past.message, /no line with code/);
    const stopped = await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(stopped.reason, 'breakpoint');
    const frame = await topFrame();
    assert.equal(frame.source.path, countS);
    assert.equal(frame.line, moved.line);
    assert.equal(frame.name.startsWith('bump'), true);
  });

  test('a C line: the stack with source, locals, globals, next, stepIn and stepOut', async () => {
    await launch(calls);
    const inSquare = lineOf('calls.c', 'result = n * n;');
    const call = lineOf('calls.c', 'total += square(i);');
    const set = await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: inSquare, hitCondition: '2' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    assert.equal(set.body.breakpoints[0].line, inSquare);
    await stoppedAfter(dc.configurationDoneRequest());
    const trace = await dc.stackTraceRequest({ threadId: 1 });
    const [square, main] = trace.body.stackFrames;
    assert.equal(functionOf(square), 'square');
    assert.equal(square.source.path, callsC);
    assert.equal(square.line, inSquare);
    assert.equal(main.name.split(' ')[0], 'main');
    assert.equal(main.line, call);

    const scopes = (await dc.scopesRequest({ frameId: square.id })).body.scopes;
    const locals = async () => {
      const ref = scopes.find((s) => s.name === 'Locals').variablesReference;
      const vars = (await dc.variablesRequest({ variablesReference: ref })).body.variables;
      return Object.fromEntries(vars.map((v) => [v.name, v.value.split(' ')[0]]));
    };
    assert.equal((await locals()).n, '2');
    const globals = scopes.find((s) => s.name === 'Globals').variablesReference;
    const total = (await dc.variablesRequest({ variablesReference: globals })).body.variables.find((v) => v.name === 'total');
    assert.equal(total.value.split(' ')[0], '1');  // 1 * 1 so far
    assert.equal(await value('n'), '2');
    assert.equal(await value('word[&n]'), '$02 (2)');

    const next = await stoppedAfter(dc.nextRequest({ threadId: 1 }));
    assert.equal(next.reason, 'step');
    assert.equal((await topFrame()).line, lineOf('calls.c', 'return result;'));
    assert.equal((await locals()).result, '4');

    await stoppedAfter(dc.stepOutRequest({ threadId: 1 }));
    const back = await topFrame();
    assert.equal(back.name.split(' ')[0], 'main');
    assert.equal(back.line, call);

    // On to the next call, and into it.
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: call }] });
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.equal((await topFrame()).line, call);
    await stoppedAfter(dc.stepInRequest({ threadId: 1 }));
    const inside = await topFrame();
    assert.equal(functionOf(inside), 'square');
    assert.equal(inside.source.path, callsC);
  });

  test('next steps over a C call line by line, the program prints and exits 0', async () => {
    await launch(calls);
    const call = lineOf('calls.c', 'total += square(i);');
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: call }] });
    await stoppedAfter(dc.configurationDoneRequest());
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [] });
    const seen = [];
    for (let i = 0; i < 3; ++i) {
      await stoppedAfter(dc.nextRequest({ threadId: 1 }));
      const f = await topFrame();
      assert.equal(f.name.split(' ')[0], 'main');
      seen.push(f.line);
    }
    assert.ok(seen.every((l) => l >= lineOf('calls.c', 'for (i = 1') && l <= lineOf('calls.c', 'printf(')), seen.join());
    const output = dc.assertOutput('stdout', 'total 14\n');
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await output;
    assert.equal((await exited).body.exitCode, 0);
  });

  test('function breakpoints by C name; disassembly with source lines', async () => {
    await launch(calls);
    const set = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'square' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    await stoppedAfter(dc.configurationDoneRequest());
    const frame = await topFrame();
    assert.equal(functionOf(frame), 'square');
    const d = await dc.disassembleRequest({ memoryReference: frame.instructionPointerReference, instructionCount: 4 });
    assert.equal(d.body.instructions[0].address, frame.instructionPointerReference);
    assert.ok(d.body.instructions.some((i) => i.location && i.location.path === callsC && i.line > 0));
  });

  test('a debug file that does not belong to the program is refused', async () => {
    await dc.initializeRequest();
    await assert.rejects(dc.launchRequest({ ...count, debugInfo: join(programs, 'calls.dbg') }), /debugInfo: /);
    await assert.rejects(dc.launchRequest({ ...count, debugInfo: '/no/such.dbg' }), /debugInfo: /);
  });
});

describe('the locals of every frame', () => {
  // frames.c: main calls twice(5, 7), which holds t = 12 and a sum on the C stack
  // while it calls sum(2, 5, 7) and pick(1, 12, 3L); then twice(1, 5).
  const frames = { program: join(programs, 'frames') };
  const framesC = join(sources, 'frames.c');
  // Each frame's Locals by name, as the number before the value's text; none
  // where the frame has no Locals scope.
  const localsOf = async () => {
    const trace = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    const all = [];
    for (const f of trace) {
      const scope = (await dc.scopesRequest({ frameId: f.id })).body.scopes.find((s) => s.name === 'Locals');
      if (!scope) {
        all.push({ function: functionOf(f), locals: null });
        continue;
      }
      const vars = (await dc.variablesRequest({ variablesReference: scope.variablesReference })).body.variables;
      all.push({ function: functionOf(f), locals: Object.fromEntries(vars.map((v) => [v.name, v.value])) });
    }
    return all;
  };
  const number = (v) => Number(v.split(' ')[0]);
  // pick(c, i, l) and the frames under it, for twice(a, b) called by main with x.
  const checkPick = (all, { c, i, l, a, b, t, x }) => {
    assert.deepEqual(all.slice(0, 3).map((f) => f.function), ['pick', 'twice', 'main']);
    const [pick, twice, main] = all.map((f) => f.locals);
    assert.equal(pick.c, c);
    assert.equal(number(pick.i), i);
    // l, passed in A, X and sreg, is shown once pick has pushed it.
    assert.equal(l === undefined ? pick.l : number(pick.l), l);
    assert.equal(pick.pick, undefined);  // the function itself is not a local
    assert.deepEqual([number(twice.a), number(twice.b), number(twice.t)], [a, b, t]);
    assert.equal(number(main.x), x);
  };

  test('in a statement, at the entry and in the first instruction: parameters and locals of each frame', async () => {
    await launch(frames);
    const inPick = lineOf('frames.c', 'r = c + (char)i + (char)l;');
    await dc.setBreakpointsRequest({ source: { path: framesC }, breakpoints: [{ line: inPick }] });
    await stoppedAfter(dc.configurationDoneRequest());
    checkPick(await localsOf(), { c: "'\\x01'", i: 12, l: 3, a: 5, b: 7, t: 12, x: 5 });
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    checkPick(await localsOf(), { c: "'\\x01'", i: 6, l: 3, a: 1, b: 5, t: 6, x: 5 });

    // Run again to the first call; then at the second one's first instruction,
    // before pick has pushed l, and inside that push.
    await stoppedAfter(dc.restartRequest({}));
    checkPick(await localsOf(), { c: "'\\x01'", i: 12, l: 3, a: 5, b: 7, t: 12, x: 5 });
    await dc.setBreakpointsRequest({ source: { path: framesC }, breakpoints: [] });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'pick' }] });
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    const second = { c: "'\\x01'", i: 6, l: undefined, a: 1, b: 5, t: 6, x: 5 };
    checkPick(await localsOf(), second);
    await stoppedAfter(dc.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    const inPush = await localsOf();
    assert.notEqual(inPush[0].function, 'pick');
    checkPick(inPush.slice(1), second);
    await stoppedAfter(dc.stepOutRequest({ threadId: 1 }));
    checkPick(await localsOf(), { ...second, l: 3 });
  });

  test('far into the run, again later, and back: each frame from its own entry', async () => {
    await launch(frames);
    const inPick = lineOf('frames.c', 'r = c + (char)i + (char)l;');
    // Two calls of pick before the loop: its 600th is twice(597, 597)'s.
    const at = async (hitCondition) => {
      await dc.setBreakpointsRequest({ source: { path: framesC }, breakpoints: [{ line: inPick, hitCondition }] });
    };
    await at('600');
    await stoppedAfter(dc.configurationDoneRequest());
    const expect = (n) => ({ c: "'\\x01'", i: 2 * n, l: 3, a: n, b: n, t: 2 * n, x: 5 });
    let all = await localsOf();
    checkPick(all, expect(597));
    assert.equal(number(all[2].locals.n), 597);
    await at('300');
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    all = await localsOf();
    checkPick(all, expect(897));
    assert.equal(number(all[2].locals.n), 897);
    await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    all = await localsOf();
    checkPick(all, expect(896));
    assert.equal(number(all[2].locals.n), 896);
  });

  test('a variadic function shows no locals; the frames under it do', async () => {
    await launch(frames);
    const inSum = lineOf('frames.c', 's += va_arg(ap, int);');
    await dc.setBreakpointsRequest({ source: { path: framesC }, breakpoints: [{ line: inSum }] });
    await stoppedAfter(dc.configurationDoneRequest());
    const [sum, twice, main] = await localsOf();
    assert.deepEqual([sum.function, sum.locals], ['sum', null]);
    assert.deepEqual([number(twice.locals.a), number(twice.locals.b), number(twice.locals.t)], [5, 7, 12]);
    assert.equal(number(main.locals.x), 5);
  });
});

describe('a source not on disk', () => {
  // gone: calls.c built from a copy removed after linking, so line for line the same.
  const gone = { program: join(programs, 'gone') };
  test('frames and breakpoints carry a reference; source answers the code line for line', async () => {
    await launch(gone);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'square' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    const frame = await topFrame();
    assert.equal(frame.source.name, 'gone.c');
    assert.equal(frame.source.path, undefined);
    // Without the source, no declaration to read: cc65's int, and the type says so.
    const localsRef = (await dc.scopesRequest({ frameId: 0 })).body.scopes.find((s) => s.name === 'Locals').variablesReference;
    // (At the entry n is still in A and X: result, the local, is there.)
    const result = (await dc.variablesRequest({ variablesReference: localsRef })).body.variables.find((v) => v.name === 'result');
    assert.match(result.type, /^int \(guessed: its declaration was not read\)$/);
    const ref = frame.source.sourceReference;
    assert.ok(ref > 0, JSON.stringify(frame.source));
    const r = await dc.customRequest('source', { source: frame.source, sourceReference: ref });
    const lines = r.body.content.split('\n');
    const d = await dc.disassembleRequest({ memoryReference: frame.instructionPointerReference, instructionCount: 1 });
    const first = `$${frame.instructionPointerReference.slice(2)} ${d.body.instructions[0].instruction}`;
    assert.ok(lines[frame.line - 1].startsWith(first), `${lines[frame.line - 1]} starts with ${first}`);
    // A comment and a declaration have no code; every statement line has some.
    assert.equal(lines[lineOf('calls.c', 'The debug adapter') - 1], '');
    assert.equal(lines[lineOf('calls.c', 'int result;') - 1], '');
    for (const text of ['result = n * n;', 'return result;', 'total += square(i);', 'printf(']) {
      assert.match(lines[lineOf('calls.c', text) - 1], /^\$[0-9A-F]{4} [A-Z]{3}/, text);
    }
    assert.match(lines[lineOf('calls.c', 'total += square(i);') - 1], /JSR _square/);

    // A breakpoint in the referenced source, by its reference alone.
    const call = lineOf('calls.c', 'total += square(i);');
    const set = await dc.setBreakpointsRequest({ source: { sourceReference: ref }, breakpoints: [{ line: call }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    const main = await topFrame();
    assert.equal(main.line, call);
    assert.equal(main.source.sourceReference, ref);

    for (const bad of [0, 9999, -1]) {
      await assert.rejects(dc.customRequest('source', { sourceReference: bad }), /sourceReference: no source/);
    }
    await assert.rejects(dc.customRequest('source', {}), /sourceReference: missing/);
    const sources = (await dc.customRequest('loadedSources', {})).body.sources;
    assert.ok(sources.some((s) => s.sourceReference === ref && s.name === 'gone.c'), JSON.stringify(sources));
  });
});

describe('watchpoints and exceptions', () => {
  test('a write watchpoint stops after the instruction, with the address and value', async () => {
    await launch(count);
    const info = await dc.dataBreakpointInfoRequest({ name: 'counter' });
    assert.match(info.body.dataId, /^0x00[0-9A-F]{2}:1$/);
    assert.deepEqual(info.body.accessTypes, ['read', 'write', 'readWrite']);
    const set = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write', hitCondition: '3' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    const stopped = await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(stopped.reason, 'data breakpoint');
    // The third write: STA counter's 0, then INC's 1 and 2 (each INC counted once).
    assert.match(stopped.text, /^write of \$02 to \$00[0-9A-F]{2} \(counter\) by the instruction before \$[0-9A-F]{4}: \d+ cycles since launch/);
    // Stopped after INC counter: LDX counter comes next.
    const frame = await topFrame();
    const bump = parseInt((await value('bump')).slice(1, 5), 16);
    assert.equal(parseInt(frame.instructionPointerReference, 16), bump + 2);
  });

  test('a read watchpoint on a range; a device page is refused', async () => {
    await launch(count);
    const counter = parseInt((await dc.evaluateRequest({ expression: 'counter', context: 'repl' })).body.result.slice(1, 5), 16);
    const set = await dc.setDataBreakpointsRequest({ breakpoints: [
      { dataId: `${counter}:2`, accessType: 'read' },
      { dataId: '$E000:1', accessType: 'write' },
    ] });
    assert.deepEqual(set.body.breakpoints.map((b) => b.verified), [true, false]);
    assert.match(set.body.breakpoints[1].message, /device's page/);
    const stopped = await stoppedAfter(dc.configurationDoneRequest());
    // INC counter in bump reads it first.
    assert.match(stopped.text, /^read of \$00 at /);
    await assert.rejects(dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: 'counter:x' }] }), /dataId: not ADDR:LENGTH/);
  });

  // bump replaced by one opcode: what it stops or ends as, by the filters.
  const opcodeAtBump = async (opcode, filters, config = count) => {
    await launch(config);
    await dc.setExceptionBreakpointsRequest({ filters });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'loop' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    await dc.customRequest('writeMemory', { memoryReference: 'bump', data: Buffer.from([opcode]).toString('base64') });
  };

  test('JAM stops with the halt filter and ends the program without it', async () => {
    await opcodeAtBump(0x02, ['halt']);
    const stopped = await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.equal(stopped.reason, 'exception');
    assert.match(stopped.text, /the processor halted at/);
    await dc.stop();
    dc = new DebugClient(adapter, '--dap', 'quarvel');
    await dc.start();
    await opcodeAtBump(0x02, []);
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    assert.equal((await exited).body.exitCode, 5);
  });

  test('an opcode with no instruction on the model', async () => {
    await opcodeAtBump(0x02, ['noInstruction'], { ...count, cpu: 'nmos6502-documented' });
    const stopped = await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.match(stopped.text, /opcode \$02 at \$[0-9A-F]{4} has no instruction on nmos6502-documented/);
  });

  test('BRK stops at its handler with the brk filter', async () => {
    await opcodeAtBump(0x00, ['brk']);
    const stopped = await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.equal(stopped.reason, 'exception');
    const bump = (await value('bump')).slice(1, 5);
    assert.match(stopped.text, new RegExp(`^BRK at \\$${bump}, at its handler \\$`));
    await assert.rejects(dc.setExceptionBreakpointsRequest({ filters: ['everything'] }), /no filter everything/);
  });
});

describe('backwards', () => {
  test('reverseContinue to a breakpoint passed earlier, stepBack, and on: printed once, exit 0', async () => {
    const r = await dc.initializeRequest();
    assert.equal(r.body.supportsStepBack, true);
    await dc.launchRequest(calls);
    const call = lineOf('calls.c', 'total += square(i);');
    const after = lineOf('calls.c', 'return total == 14');
    let printed = '';
    dc.on('output', (e) => { if (e.body.category === 'stdout') printed += e.body.output; });
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: after }] });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(await value('total'), '14');
    // Back past printf to the last call of square.
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: call }] });
    const back = await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    assert.equal(back.reason, 'breakpoint');
    assert.match(back.text, /^back to the breakpoint at/);
    assert.equal((await topFrame()).line, call);
    assert.equal(await value('i'), '3');
    assert.equal(await value('total'), '5');  // 1 + 4
    const step = await stoppedAfter(dc.stepBackRequest({ threadId: 1 }));
    assert.match(step.text, /^back to \$[0-9A-F]{4}: \d+ cycles since launch, -\d+ since the last stop$/);
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [] });
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    assert.equal((await exited).body.exitCode, 0);
    assert.equal(printed, 'total 14\n');
  });

  test('edits made at a stop last through evaluate, frames, next, stepBack and reverseContinue', async () => {
    await launch(calls);
    const inSquare = lineOf('calls.c', 'result = n * n;');
    let printed = '';
    dc.on('output', (e) => { if (e.body.category === 'stdout') printed += e.body.output; });
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [{ line: inSquare }] });
    await stoppedAfter(dc.configurationDoneRequest());
    // In square(1), two lines on: back in main, before the sum takes square's result.
    await stoppedAfter(dc.nextRequest({ threadId: 1 }));
    await stoppedAfter(dc.nextRequest({ threadId: 1 }));
    const total = (await dc.evaluateRequest({ expression: 'total', context: 'repl' })).body.memoryReference;
    const bytesOfTotal = async () =>
      [...Buffer.from((await dc.customRequest('readMemory', { memoryReference: total, count: 2 })).body.data, 'base64')];
    await dc.customRequest('writeMemory', { memoryReference: total, data: Buffer.from([7, 0]).toString('base64') });
    const scopes = (await dc.scopesRequest({ frameId: 0 })).body.scopes;
    const registers = scopes.find((s) => s.name === 'Registers');
    const zeroPage = scopes.find((s) => s.name === 'Zero page');
    await dc.setVariableRequest({ variablesReference: registers.variablesReference, name: 'Y', value: '$5A' });
    await dc.setVariableRequest({ variablesReference: zeroPage.variablesReference, name: '$F0', value: '$A5' });
    // Everything that runs the program again for frames or a value keeps them.
    const seen = async () => {
      await dc.stackTraceRequest({ threadId: 1 });
      for (const s of (await dc.scopesRequest({ frameId: 0 })).body.scopes) {
        await dc.variablesRequest({ variablesReference: s.variablesReference });
      }
      assert.deepEqual(await bytesOfTotal(), [7, 0]);
      assert.equal(await value('total'), '7');
      assert.equal(await value('Y'), '$5A (90)');
      assert.equal(await value('mem[$F0]'), '$A5 (165)');
    };
    await seen();
    // One step back is before the edits: the state as it was then.
    await stoppedAfter(dc.stepBackRequest({ threadId: 1 }));
    assert.deepEqual(await bytesOfTotal(), [0, 0]);
    assert.notEqual(await value('mem[$F0]'), '$A5 (165)');
    // Forward again: they are made again where they were made.
    await stoppedAfter(dc.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    await seen();
    // Back to square(1)'s breakpoint and on to square(2)'s: 7 + 1 by then.
    const back = await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    assert.equal(back.reason, 'breakpoint');
    assert.deepEqual(await bytesOfTotal(), [0, 0]);
    await stoppedAfter(dc.continueRequest({ threadId: 1 }));
    assert.equal(await value('n'), '2');
    assert.deepEqual(await bytesOfTotal(), [8, 0]);
    await dc.setBreakpointsRequest({ source: { path: callsC }, breakpoints: [] });
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    assert.equal((await exited).body.exitCode, 1);
    assert.equal(printed, 'total 21\n');  // 7 + 1 + 4 + 9, printed once
  });

  test('going back past the start says so', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const back = await stoppedAfter(dc.stepBackRequest({ threadId: 1 }));
    assert.match(back.text, /^at the start of the run: there is nothing before it/);
    const none = await stoppedAfter(dc.reverseContinueRequest({ threadId: 1 }));
    assert.match(none.text, /^at the start of the run: no breakpoint before/);
  });
});

describe('over TCP', () => {
  test('--dap-port serves one session on 127.0.0.1', async () => {
    // A port of the test's own: the first one free from a base by the process id.
    const port = 20000 + (process.pid % 20000);
    const server = spawn(adapter, ['--dap-port', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
    await new Promise((resolve, reject) => {
      server.stderr.on('data', (d) => { if (String(d).includes('waiting for a debugger')) resolve(); });
      server.on('exit', (code) => reject(new Error(`quarvel-run exited with ${code}`)));
    });
    const tcp = new DebugClient(adapter, '--dap', 'quarvel');
    await tcp.start(port);
    await tcp.initializeRequest();
    await tcp.launchRequest({ ...count, stopOnEntry: true });
    const [stopped] = await Promise.all([tcp.waitForEvent('stopped'), tcp.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'entry');
    const exited = new Promise((resolve) => server.on('exit', resolve));
    await tcp.disconnectRequest({});
    assert.equal(await exited, 0);
  });

  test('a bad port is refused on the command line', async () => {
    const run = spawn(adapter, ['--dap-port', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    run.stderr.on('data', (d) => { err += d; });
    // 'close', not 'exit': only then has all of standard error been read.
    const code = await new Promise((resolve) => run.on('close', resolve));
    assert.equal(code, 2);
    assert.match(err, /--dap-port: not a port/);
  });
});

describe('C variables as C declares them', () => {
  // types.c: main(argc, argv) with a local of each type, run with the argument x.
  const types = { program: join(programs, 'types'), args: ['x'] };
  const typesC = join(sources, 'types.c');
  const atLine = async (text, extra = {}) => {
    await dc.setBreakpointsRequest({ source: { path: typesC }, breakpoints: [{ line: lineOf('types.c', text), ...extra }] });
  };
  const scopeRef = async (name, frameId = 0) =>
    (await dc.scopesRequest({ frameId })).body.scopes.find((s) => s.name === name).variablesReference;
  const variablesOf = async (ref) => Object.fromEntries(
    (await dc.variablesRequest({ variablesReference: ref })).body.variables.map((v) => [v.name, v]));

  test('main\'s parameters and locals of every type, and the globals, as C shows them', async () => {
    await launch(types);
    await atLine('printf(');
    await stoppedAfter(dc.configurationDoneRequest());
    const locals = await variablesOf(await scopeRef('Locals'));
    const expected = [
      ['argc', '2', 'int'], ['n', '1', 'unsigned char'], ['s', '-3', 'signed char'],
      ['c', "'A'", 'char'], ['sh', '-300', 'short'], ['total', '1225', 'int'],
      ['u', '60000', 'unsigned int'], ['l', '-100000', 'long'], ['ul', '70000', 'unsigned long'],
      ['p', '{x = 7, tag = 8, big = -9}', 'struct point'], ['arr', '{10, 11, 12}', 'int [3]'],
      ['text', /^0x[0-9A-F]{4} "hi"$/, 'char *'], ['argv', /^0x[0-9A-F]{4}$/, 'char **'],
      ['pp', /^0x[0-9A-F]{4}$/, 'struct point *'], ['i', '1000', 'int'],
    ];
    for (const [name, shown, type] of expected) {
      assert.ok(locals[name], `${name} among ${Object.keys(locals)}`);
      if (shown instanceof RegExp) assert.match(locals[name].value, shown, name);
      else assert.equal(locals[name].value, shown, name);
      assert.equal(locals[name].type, type, name);
    }
    // pp points at p; argv[1] is the argument.
    assert.equal(parseInt(locals.pp.value, 16), parseInt(locals.p.memoryReference, 16));
    assert.equal(await value('argv[1][0]'), "'x'");
    // A struct's members and an array's elements, each as its own type.
    const members = await variablesOf(locals.p.variablesReference);
    assert.deepEqual(Object.entries(members).map(([k, v]) => [k, v.value, v.type]),
      [['x', '7', 'int'], ['tag', '8', 'unsigned char'], ['big', '-9', 'long']]);
    const elements = await variablesOf(locals.arr.variablesReference);
    assert.deepEqual(Object.values(elements).map((v) => v.value), ['10', '11', '12']);
    const globals = await variablesOf(await scopeRef('Globals'));
    for (const [name, shown, type] of [['outer', '1000', 'unsigned int'], ['counter', '3', 'int'],
      ['letter', "'A'", 'char'], ['origin', '{x = 4, tag = 5, big = 6}', 'struct point'],
      ['table', '{1, 2, 3, 4}', 'int [4]']]) {
      assert.deepEqual([globals[name].value, globals[name].type], [shown, type], name);
    }
    // In hex when the client asks.
    const hex = await dc.variablesRequest({ variablesReference: await scopeRef('Locals'), format: { hex: true } });
    assert.equal(hex.body.variables.find((v) => v.name === 'total').value, '0x04C9');
  });

  test('evaluate: C expressions, their values, types and hex on hover, in the frame asked for', async () => {
    await launch(types);
    await atLine('return r;', { hitCondition: '3' });  // sq(2)
    await stoppedAfter(dc.configurationDoneRequest());
    const cases = [
      ['v', '2'], ['r', '4'], ['v + 1', '$03 (3)'], ['outer', '2'], ['letter', "'A'"],
      ['origin.big', '6'], ['table[3]', '4'], ['table[1] * 10', '$14 (20)'],
      ['&origin', /^0x[0-9A-F]{4}$/], ['*&counter', '3'], ['word[&counter]', '$03 (3)'],
    ];
    for (const [expression, shown] of cases) {
      const result = await value(expression);
      if (shown instanceof RegExp) assert.match(result, shown, expression);
      else assert.equal(result, shown, expression);
    }
    const hover = await dc.evaluateRequest({ expression: 'outer', context: 'hover' });
    assert.equal(hover.body.result, '2 (0x0002)');
    assert.equal(hover.body.type, 'unsigned int');
    // From main's frame: its own locals.
    const inMain = async (expression) => (await dc.evaluateRequest({ expression, frameId: 1, context: 'watch' })).body.result;
    assert.equal(await inMain('i'), '2');
    assert.equal(await inMain('total'), '1225');  // the whole int
    assert.equal(await inMain('total + 1'), '$04CA (1226)');
    assert.equal(await inMain('pp->tag'), '8');
    assert.equal(await inMain('p.x + arr[2]'), '$13 (19)');
    assert.equal(await inMain('*pp'), '{x = 7, tag = 8, big = -9}');
    await assert.rejects(dc.evaluateRequest({ expression: 'v', frameId: 1 }), /no register or name v/);
    await assert.rejects(dc.evaluateRequest({ expression: 'i', frameId: 7 }), /frameId: no frame 7/);
    await assert.rejects(dc.evaluateRequest({ expression: 'p.nosuch', frameId: 1 }), /has no member nosuch/);
  });

  test('conditions on a 16-bit global and on a local compare their whole values', async () => {
    await launch(types);
    const loop = 'outer = outer + (sq(i % 100) >= 0);';
    await atLine(loop, { condition: 'outer == 599' });
    await stoppedAfter(dc.configurationDoneRequest());
    assert.equal(await value('i'), '599');
    await atLine(loop, { condition: 'i == 101 && outer > 100' });
    await stoppedAfter(dc.restartRequest({}));
    assert.equal(await value('outer'), '101');
  });

  test('setVariable on Locals, a member and Globals writes the whole value', async () => {
    await launch(types);
    await atLine('printf(');
    await stoppedAfter(dc.configurationDoneRequest());
    const localsRef = await scopeRef('Locals');
    const set = await dc.setVariableRequest({ variablesReference: localsRef, name: 'total', value: '-2' });
    assert.equal(set.body.value, '-2');
    assert.equal(await value('total'), '-2');
    const memory = await dc.customRequest('readMemory', { memoryReference: set.body.memoryReference, count: 2 });
    assert.deepEqual([...Buffer.from(memory.body.data, 'base64')], [0xfe, 0xff]);
    await dc.setVariableRequest({ variablesReference: localsRef, name: 'ul', value: '0x12345678' });
    assert.equal(await value('ul'), String(0x12345678));
    await assert.rejects(dc.setVariableRequest({ variablesReference: localsRef, name: 'n', value: '256' }), /does not fit unsigned char/);
    await assert.rejects(dc.setVariableRequest({ variablesReference: localsRef, name: 'p', value: '1' }), /set its members/);
    const p = (await variablesOf(localsRef)).p;
    await dc.setVariableRequest({ variablesReference: p.variablesReference, name: 'tag', value: '200' });
    const members = await variablesOf(p.variablesReference);
    assert.deepEqual([members.x.value, members.tag.value], ['7', '200']);  // the int beside it untouched
    assert.equal(await value('p.tag'), '200');  // also once the frame is placed again
    await dc.setVariableRequest({ variablesReference: await scopeRef('Globals'), name: 'outer', value: '40000' });
    assert.equal(await value('outer'), '40000');
  });

  test('a data breakpoint covers the variable\'s whole size', async () => {
    await launch(types);
    await atLine('printf(');
    await stoppedAfter(dc.configurationDoneRequest());
    const sizeOf = async (args) => (await dc.dataBreakpointInfoRequest(args)).body.dataId.split(':')[1];
    assert.equal(await sizeOf({ name: 'outer', variablesReference: await scopeRef('Globals') }), '2');
    assert.equal(await sizeOf({ name: 'ul', variablesReference: await scopeRef('Locals') }), '4');
    assert.equal(await sizeOf({ name: 'p', variablesReference: await scopeRef('Locals') }), '7');
    assert.equal(await sizeOf({ name: 'origin' }), '7');
    assert.equal(await sizeOf({ name: 'letter' }), '1');
  });

  test('--call and the stack: C names for C frames, disassembly where there is no line', async () => {
    await launch(types);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'sq' }] });
    await stoppedAfter(dc.configurationDoneRequest());
    const trace = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.deepEqual(trace.slice(0, 2).map((f) => f.name), ['sq', 'main']);
    // Into the runtime's push, which has no source line.
    await stoppedAfter(dc.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    const frame = await topFrame();
    assert.ok(frame.source && frame.source.sourceReference > 0, JSON.stringify(frame));
    assert.ok(frame.line > 0);
    const listing = (await dc.customRequest('source', { sourceReference: frame.source.sourceReference })).body.content;
    assert.ok(listing.split('\n')[frame.line - 1].startsWith(`$${frame.instructionPointerReference.slice(2)} `), listing);
  });
});

describe('what a second client needs', () => {
  test('a thread event after the launch; unknown threads and frames are errors; loadedSources with []', async () => {
    await dc.initializeRequest();
    const thread = dc.waitForEvent('thread');
    await dc.launchRequest({ ...calls, stopOnEntry: true });
    assert.deepEqual((await thread).body, { reason: 'started', threadId: 1 });
    await stoppedAfter(dc.configurationDoneRequest());
    await assert.rejects(dc.stackTraceRequest({ threadId: 2 }), /threadId: no thread 2/);
    await assert.rejects(dc.scopesRequest({ frameId: 99 }), /frameId: no frame 99/);
    const r = await dc.customRequest('loadedSources', []);
    assert.ok(r.body.sources.some((s) => s.path === callsC));
  });
});

describe('sessions', () => {
  test('loadedSources lists the program\'s own sources', async () => {
    await launch({ ...calls, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const r = await dc.customRequest('loadedSources', {});
    const paths = r.body.sources.map((s) => s.path);
    assert.ok(paths.includes(callsC), paths.join());
    assert.ok(paths.every((p) => !p || !p.startsWith('/usr/share/cc65')), paths.join());
  });

  test('terminate ends the program; requests then say so; restart runs it again', async () => {
    await launch({ ...count, stopOnEntry: true });
    await stoppedAfter(dc.configurationDoneRequest());
    const terminated = dc.waitForEvent('terminated');
    await dc.terminateRequest({});
    await terminated;
    await assert.rejects(dc.nextRequest({ threadId: 1 }), /the program has ended/);
    const again = dc.waitForEvent('stopped');
    await dc.restartRequest({});
    assert.equal((await again).body.reason, 'entry');
    assert.equal(await value('PC'), '$0400 (1024)');
  });
});
