// quarvel's playground: the editor, the controls with time travel, the views and
// the 32x32 display, on the package's Machine and assemble.
import { Machine, assemble, disassemble } from './quarvel/quarvel.mjs';
import { examples } from './examples.mjs';

const start = 0x0600;        // where the teaching pages' programs start
const brkTrap = 0xfff0;      // BRK's vector: a JMP to itself there, a breakpoint on it
const historyLimit = 300;    // save states kept for stepping back
const busCycles = 64;        // cycles the bus view draws
const speeds = [50, 500, 5000, 20000, 100000, 400000, 1500000];  // cycles a frame
const palette = ['#000000', '#ffffff', '#880000', '#aaffee', '#cc44cc', '#00cc55', '#0000aa',
  '#eeee77', '#dd8855', '#664400', '#ff7777', '#333333', '#777777', '#aaff66', '#0088ff', '#bbbbbb'];
const cpuOf = { nmos6502: '6502X', '2a03': '6502X', '65c02': '65C02' };

const $ = (id) => document.getElementById(id);
const source = $('source');
const ui = {
  highlight: $('highlight'), gutter: $('gutter'), errors: $('errors'), status: $('status'),
  registers: $('registers'), cycles: $('cycles'), disassembly: $('disassembly'),
  stack: $('stack'), memory: $('memory'), memoryPage: $('memoryPage'), model: $('model'),
  speed: $('speed'), display: $('display').getContext('2d'), bus: $('bus').getContext('2d'),
};

const state = {
  machine: null, program: null, lineAt: new Map(), addressOf: new Map(),
  breakpointLines: new Set(), errorLines: new Set(), history: [], bus: [],
  running: false, lastMemory: new Uint8Array(0x10000), built: false,
};

// The mnemonics the highlighter knows: every model's, as the disassembler writes them.
const mnemonics = new Set();
for (const model of ['nmos6502', '65c02']) {
  for (let op = 0; op < 256; ++op) {
    const word = disassemble([op, 0, 0], 0, model)[0].text.split(' ')[0];
    if (word !== '.byte') mnemonics.add(word.toLowerCase());
  }
}

// ---- The editor ----

function escapeHtml(text) {
  return text.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' }[c]));
}

function highlightLine(line) {
  const tokens = /(;.*$)|("[^"]*"?)|('.')|(^\s*@?[A-Za-z_][\w]*:|^:)|(\.[A-Za-z]+)|(\$[0-9A-Fa-f]+|%[01]+|\b\d+\b)|([A-Za-z_][\w]*)/g;
  let out = '';
  let last = 0;
  let sawWord = false;
  for (const m of line.matchAll(tokens)) {
    out += escapeHtml(line.slice(last, m.index));
    last = m.index + m[0].length;
    let kind = null;
    if (m[1]) kind = 'comment';
    else if (m[2] || m[3]) kind = 'string';
    else if (m[4]) kind = 'label';
    else if (m[5]) kind = 'directive';
    else if (m[6]) kind = 'number';
    else if (m[7] && !sawWord && mnemonics.has(m[7].toLowerCase())) kind = 'mnemonic';
    if (m[7]) sawWord = true;
    out += kind ? `<span class="hl-${kind}">${escapeHtml(m[0])}</span>` : escapeHtml(m[0]);
  }
  return out + escapeHtml(line.slice(last));
}

function renderEditor() {
  const lines = source.value.split('\n');
  ui.highlight.innerHTML = lines.map((line, i) => {
    const html = highlightLine(line);
    return state.errorLines.has(i + 1) ? `<span class="hl-error">${html || ' '}</span>` : html;
  }).join('\n') + '\n';
  const current = state.machine && state.built ? state.lineAt.get(state.machine.pc) : undefined;
  ui.gutter.replaceChildren(...lines.map((_, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.tabIndex = -1;
    b.textContent = String(i + 1);
    b.dataset.line = String(i + 1);
    b.title = 'Breakpoint (F9 at the caret)';
    b.classList.toggle('breakpoint', state.breakpointLines.has(i + 1));
    b.classList.toggle('error', state.errorLines.has(i + 1));
    b.classList.toggle('current', current === i + 1);
    return b;
  }));
  source.style.height = `${lines.length * 18 + 12}px`;
}

function caretLine() {
  return source.value.slice(0, source.selectionStart).split('\n').length;
}

function toggleBreakpoint(line) {
  if (state.breakpointLines.has(line)) state.breakpointLines.delete(line);
  else state.breakpointLines.add(line);
  applyBreakpoints();
  renderEditor();
}

function applyBreakpoints() {
  const m = state.machine;
  if (!m) return;
  for (const at of m.breakpoints) if (at !== brkTrap) m.clearBreakpoint(at);
  for (const line of state.breakpointLines) {
    const at = state.addressOf.get(line);
    if (at !== undefined) m.setBreakpoint(at);
  }
}

// ---- The machine ----

// Page zero as a device over the machine's own memory: $FE reads a new random byte each time.
function zeroPage(m) {
  const memory = m.memory;
  return {
    read: (at) => (at === 0xfe ? (Math.random() * 256) | 0 : memory[at]),
    write: (at, value) => { memory[at] = value; },
  };
}

// The same for every page, recording each cycle for the bus view.
function recorder(m) {
  const memory = m.memory;
  const zp = zeroPage(m);
  const lines = () => ({ irq: m.irq, nmi: m.nmi, rdy: m.rdy });
  let first = true;
  return {
    read: (at) => {
      const value = at < 0x100 ? zp.read(at) : memory[at];
      state.bus.push({ write: false, address: at, value, sync: first, ...lines() });
      first = false;
      return value;
    },
    write: (at, value) => {
      memory[at] = value;
      state.bus.push({ write: true, address: at, value, sync: false, ...lines() });
    },
    next: () => { first = true; },
  };
}

function newMachine() {
  state.machine?.destroy();
  const m = new Machine(ui.model.value);
  m.mapDevice(0x0000, 0x00ff, zeroPage(m));
  state.machine = m;
}

function assembleSource() {
  pause();
  state.errorLines.clear();
  ui.errors.replaceChildren();
  try {
    state.program = assemble(source.value, { cpu: cpuOf[ui.model.value], start });
  } catch (e) {
    for (const { line, text } of e.errors ?? [{ line: 0, text: e.message }]) {
      state.errorLines.add(line);
      const li = document.createElement('li');
      li.textContent = line > 0 ? `line ${line}: ${text}` : text;
      ui.errors.append(li);
    }
    state.built = false;
    setStatus(`${ui.errors.children.length} error(s)`);
    renderEditor();
    return false;
  }
  state.lineAt = new Map(state.program.lines.map((l) => [l.address, l.line]));
  state.addressOf = new Map();
  for (const l of [...state.program.lines].reverse()) state.addressOf.set(l.line, l.address);
  state.built = true;
  reset();
  setStatus(`Assembled: ${state.program.data.length} bytes at $${hex(start, 4)}`);
  return true;
}

function reset() {
  pause();
  newMachine();
  const m = state.machine;
  if (state.program) m.load(state.program);
  m.memory.set([start & 0xff, start >> 8, brkTrap & 0xff, brkTrap >> 8], 0xfffc);
  m.memory.set([0x4c, brkTrap & 0xff, brkTrap >> 8], brkTrap);
  m.reset();
  m.setBreakpoint(brkTrap);
  applyBreakpoints();
  state.history = [];
  state.bus = [];
  update();
}

function snapshot() {
  state.history.push({ state: state.machine.saveState(), cycles: state.machine.cycles });
  if (state.history.length > historyLimit) state.history.shift();
}

// Steps with the recorder on every page, then gives the pages back.
function recordedSteps(count) {
  const m = state.machine;
  const r = recorder(m);
  m.mapDevice(0x0000, 0xffff, r);
  try {
    for (let i = 0; i < count && !atStop(); ++i) {
      r.next();
      m.step();
    }
  } finally {
    m.mapRam(0x0100, 0xffff);
    m.mapDevice(0x0000, 0x00ff, zeroPage(m));
    if (state.bus.length > busCycles) state.bus.splice(0, state.bus.length - busCycles);
  }
}

function atStop() {
  const m = state.machine;
  return m.pc === brkTrap || (state.running && m.breakpoints.includes(m.pc));
}

function step() {
  if (!ensureBuilt()) return;
  pause();
  snapshot();
  recordedSteps(1);
  update();
}

function stepOver() {
  if (!ensureBuilt()) return;
  const m = state.machine;
  if (m.memory[m.pc] !== 0x20) return step();  // not a JSR
  pause();
  snapshot();
  const back = (m.pc + 3) & 0xffff;
  const had = m.breakpoints.includes(back);
  if (!had) m.setBreakpoint(back);
  let reason;
  let spent = 0;
  do {
    ({ reason } = m.run(1_000_000));
    spent += 1_000_000;
  } while (reason === 'budget' && spent < 50_000_000);
  if (!had) m.clearBreakpoint(back);
  update();
}

// Replays from the newest save state before `target` cycles, one instruction at a
// time: the count of steps to the last boundary before target where stopAt holds.
function replayFrom(entry, target, stopAt) {
  const m = state.machine;
  m.loadState(entry.state);
  let found = stopAt(m) && m.cycles < target ? 0 : -1;
  for (let n = 1; m.cycles < target; ++n) {
    m.step();
    if (m.cycles < target && stopAt(m)) found = n;
  }
  return found;
}

function travelBack(stopAt) {
  if (!ensureBuilt()) return;
  pause();
  const m = state.machine;
  const oldest = state.history[0];
  let target = m.cycles;
  for (let i = state.history.length - 1; i >= 0; --i) {
    const entry = state.history[i];
    if (entry.cycles >= target) {
      state.history.length = i;
      continue;
    }
    const n = replayFrom(entry, target, stopAt);
    if (n >= 0) {
      m.loadState(entry.state);
      for (let k = 0; k < n; ++k) m.step();
      state.history.length = i + 1;
      update();
      return;
    }
    target = entry.cycles;
  }
  setStatus('No further back: the history starts here');
  if (oldest) m.loadState(oldest.state);
  state.history.length = 0;
  update();
}

function stepBack() { travelBack(() => true); }

function reverseContinue() {
  const points = new Set(state.breakpointLines.size ? [...state.breakpointLines].map((l) => state.addressOf.get(l)) : []);
  travelBack((m) => points.has(m.pc));
}

function ensureBuilt() {
  return state.built || assembleSource();
}

function run() {
  if (!ensureBuilt() || state.running) return;
  state.running = true;
  setStatus('Running');
  requestAnimationFrame(frame);
}

function pause() {
  if (!state.running) return;
  state.running = false;
  setStatus(`Paused at $${hex(state.machine.pc, 4)}`);
}

function frame() {
  if (!state.running) return;
  const m = state.machine;
  snapshot();
  const budget = speeds[Number(ui.speed.value)];
  const { reason } = m.run(Math.max(0, budget - busCycles));
  if (reason === 'budget') recordedSteps(Math.min(busCycles / 2, budget));
  if (m.pc === brkTrap) {
    state.running = false;
    setStatus('Stopped: BRK');
  } else if (reason === 'breakpoint' || m.breakpoints.includes(m.pc)) {
    state.running = false;
    setStatus(`Breakpoint at line ${state.lineAt.get(m.pc) ?? '?'} ($${hex(m.pc, 4)})`);
  } else if (reason === 'halt') {
    state.running = false;
    setStatus('Halted');
  }
  update();
  if (state.running) requestAnimationFrame(frame);
}

// ---- The views ----

function hex(value, digits) { return value.toString(16).toUpperCase().padStart(digits, '0'); }

function setStatus(text) { ui.status.textContent = text; }

function drawDisplay() {
  const memory = state.machine.memory;
  for (let i = 0; i < 0x400; ++i) {
    ui.display.fillStyle = palette[memory[0x200 + i] & 0x0f];
    ui.display.fillRect((i & 31) * 10, (i >> 5) * 10, 10, 10);
  }
}

function drawBus() {
  const g = ui.bus;
  const { width, height } = g.canvas;
  g.fillStyle = '#1f232b';
  g.fillRect(0, 0, width, height);
  const rows = ['R/W', 'SYNC', 'IRQ', 'NMI', 'RDY'];
  g.font = '10px monospace';
  g.fillStyle = '#8a8f98';
  rows.forEach((name, i) => g.fillText(name, 2, 14 + i * 22));
  const w = (width - 40) / busCycles;
  state.bus.forEach((c, i) => {
    const x = 40 + i * w;
    g.fillStyle = c.write ? '#ff9e3d' : '#5fb3ff';
    g.fillRect(x, 4, w - 1, 14);
    if (c.sync) { g.fillStyle = '#a5e075'; g.fillRect(x, 26, w - 1, 14); }
    [c.irq, c.nmi, !c.rdy].forEach((on, k) => {
      g.fillStyle = on ? '#ff6b6b' : '#333';
      g.fillRect(x, 52 + k * 22 + (on ? 0 : 10), w - 1, on ? 12 : 2);
    });
  });
}

// Where the disassembly around PC starts: three of the program's lines before
// it, where PC is in the program, since instructions cannot be read backwards.
function disassemblyStart(pc) {
  const lines = state.program?.lines ?? [];
  const at = lines.findIndex((l) => l.address === pc);
  return at > 0 ? lines[Math.max(0, at - 3)].address : pc;
}

function update() {
  const m = state.machine;
  const r = m.registers;
  const flags = 'NV-BDIZC'.split('').map((f, i) => ((r.p >> (7 - i)) & 1 ? f : '.')).join('');
  ui.registers.textContent = `A=$${hex(r.a, 2)} X=$${hex(r.x, 2)} Y=$${hex(r.y, 2)}\n` +
    `S=$${hex(r.s, 2)} PC=$${hex(r.pc, 4)}\nP=$${hex(r.p, 2)} ${flags}`;
  ui.cycles.textContent = String(m.cycles);
  ui.disassembly.innerHTML = m.disassemble(disassemblyStart(r.pc), 10).map((i) =>
    `<span class="${i.address === r.pc ? 'pc' : ''}">$${hex(i.address, 4)}  ${escapeHtml(i.text)}</span>`).join('\n');
  const stack = [];
  for (let s = r.s + 1; s <= 0xff && stack.length < 12; ++s) stack.push(`$01${hex(s, 2)}: $${hex(m.memory[0x100 + s], 2)}`);
  ui.stack.textContent = stack.join('\n') || '(empty)';
  const base = parseInt(ui.memoryPage.value, 16) & 0xfff0 || 0;
  const rows = [];
  for (let row = 0; row < 8; ++row) {
    const at = (base + row * 16) & 0xffff;
    let line = `$${hex(at, 4)}:`;
    for (let k = 0; k < 16; ++k) {
      const a = (at + k) & 0xffff;
      const v = hex(m.memory[a], 2);
      line += m.memory[a] !== state.lastMemory[a] ? ` <span class="flash">${v}</span>` : ` ${v}`;
    }
    rows.push(line);
  }
  ui.memory.innerHTML = rows.join('\n');
  state.lastMemory.set(m.memory);
  drawDisplay();
  drawBus();
  renderEditor();
}

// ---- Sharing ----

function shareLink() {
  const bytes = new TextEncoder().encode(source.value);
  const text = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  location.hash = `model=${ui.model.value}&src=${text}`;
  navigator.clipboard?.writeText(location.href).catch(() => {});
  setStatus('The link holds the program');
}

function fromLink() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (params.has('model') && cpuOf[params.get('model')]) ui.model.value = params.get('model');
  if (!params.has('src')) return false;
  const text = params.get('src').replace(/-/g, '+').replace(/_/g, '/');
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  source.value = new TextDecoder().decode(bytes);
  return true;
}

// ---- Wiring ----

const actions = { assemble: assembleSource, run, pause, step, stepOver, stepBack, reverse: reverseContinue, reset, share: shareLink };
for (const [id, act] of Object.entries(actions)) $(id).addEventListener('click', () => act());
ui.gutter.addEventListener('click', (e) => {
  const line = Number(e.target.dataset?.line);
  if (line) toggleBreakpoint(line);
});
source.addEventListener('input', () => { state.built = false; renderEditor(); });
source.addEventListener('keydown', (e) => {
  if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey) {  // a tab in the source; Ctrl+Tab or Esc then Tab leaves
    if (source.dataset.escaped) return;
    e.preventDefault();
    source.setRangeText('\t', source.selectionStart, source.selectionEnd, 'end');
    renderEditor();
  }
  if (e.key === 'Escape') source.dataset.escaped = '1';
  else delete source.dataset.escaped;
});
ui.model.addEventListener('change', () => { state.built = false; assembleSource(); });
ui.memoryPage.addEventListener('change', () => state.machine && update());
$('display').addEventListener('keydown', (e) => {
  if (e.key.length === 1 && state.machine) {
    state.machine.memory[0xff] = e.key.charCodeAt(0) & 0xff;
    e.preventDefault();
  }
});
const example = $('example');
for (const name of Object.keys(examples)) example.append(new Option(name, name));
example.addEventListener('change', () => {
  if (!examples[example.value]) return;
  source.value = examples[example.value];
  state.breakpointLines.clear();
  assembleSource();
  run();
});
document.addEventListener('keydown', (e) => {
  const keys = {
    F5: e.shiftKey ? reverseContinue : run, F6: pause, F10: stepOver,
    F11: e.shiftKey ? stepBack : step, F9: () => toggleBreakpoint(caretLine()),
  };
  let act = keys[e.key];
  if (e.key === 'Enter' && e.ctrlKey) act = assembleSource;
  if (e.key === 'r' && e.altKey) act = reset;
  if (act) {
    e.preventDefault();
    act();
  }
});

if (!fromLink()) source.value = examples['Bouncing ball'];
renderEditor();
assembleSource();
window.playground = { state };  // for the page's tests
