// The playground in Debian's Chromium, headless, driven by puppeteer-core: a
// program typed, assembled and run, its registers and pixels checked, a
// breakpoint set by clicking, a step back, an error shown, a shared link opened,
// and a screenshot saved.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const site = process.env.QUARVEL_SITE;
const screenshot = process.env.QUARVEL_SCREENSHOT;
const browserPath = process.env.QUARVEL_CHROMIUM ?? '/usr/bin/chromium';
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

let server;
let browser;
let base;

before(async () => {
  assert.ok(site, 'QUARVEL_SITE names the playground folder (scripts/web --site)');
  server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = readFileSync(join(site, path === '/' ? 'index.html' : path));
      response.writeHead(200, { 'content-type': types[extname(path)] ?? 'text/html' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(hash = '') {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  await page.goto(base + hash, { waitUntil: 'load' });
  await page.waitForFunction(() => window.playground !== undefined, { timeout: 20000 });
  page.failures = failures;
  return page;
}

async function typeProgram(page, text) {
  await page.click('#source');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
}

const text = (page, id) => page.$eval(id, (e) => e.textContent);

// The colour of a display cell, as the canvas has it.
function cell(page, column, row) {
  return page.$eval('#display', (canvas, c, r) => {
    const [red, green, blue] = canvas.getContext('2d').getImageData(c * 10 + 5, r * 10 + 5, 1, 1).data;
    return `#${[red, green, blue].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  }, column, row);
}

const program = 'start:  ldx #$07\n        lda #$42\n        sta $0200\n        lda #5\n        sta $0221\n        brk\n';

test('a program typed, assembled and run shows its registers and pixels', async () => {
  const page = await open();
  try {
    await typeProgram(page, program);
    await page.click('#assemble');
    assert.match(await text(page, '#status'), /Assembled: 13 bytes at \$0600/);
    await page.click('#run');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('BRK'));
    const registers = await text(page, '#registers');
    assert.match(registers, /A=\$05 X=\$07/);
    assert.equal(await cell(page, 0, 0), '#880000');  // $42: colour 2
    assert.equal(await cell(page, 1, 1), '#00cc55');  // $0221: row 1, column 1, colour 5
    assert.equal(await cell(page, 2, 0), '#000000');
    assert.deepEqual(page.failures, []);
  } finally {
    await page.close();
  }
});

test('a breakpoint set by clicking its line stops there; steps and a continue go back', async () => {
  const page = await open();
  try {
    await typeProgram(page, program);
    await page.click('#assemble');
    await page.click('#gutter button[data-line="4"]');
    assert.ok(await page.$eval('#gutter button[data-line="4"]', (b) => b.classList.contains('breakpoint')));
    await page.click('#run');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Breakpoint'));
    assert.match(await text(page, '#status'), /Breakpoint at line 4 \(\$0607\)/);
    assert.match(await text(page, '#registers'), /A=\$42 X=\$07[\s\S]*PC=\$0607/);
    await page.click('#stepBack');
    assert.match(await text(page, '#registers'), /PC=\$0604/);  // before STA $0200
    await page.click('#stepBack');
    assert.match(await text(page, '#registers'), /A=\$00 X=\$07[\s\S]*PC=\$0602/);  // before LDA #$42
    await page.click('#step');
    assert.match(await text(page, '#registers'), /A=\$42[\s\S]*PC=\$0604/);
    // On through the breakpoint to the BRK, then back to where the breakpoint stopped it.
    await page.click('#run');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Breakpoint'));
    await page.click('#run');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('BRK'));
    assert.match(await text(page, '#registers'), /A=\$05/);
    await page.click('#reverse');
    assert.match(await text(page, '#registers'), /A=\$42 X=\$07[\s\S]*PC=\$0607/);
    assert.ok(await page.$eval('#gutter button[data-line="4"]', (b) => b.classList.contains('current')));
    assert.deepEqual(page.failures, []);
  } finally {
    await page.close();
  }
});

test('the keyboard alone assembles, sets a breakpoint, runs and steps back', async () => {
  const page = await open();
  try {
    await typeProgram(page, program);
    await page.keyboard.down('Control');
    await page.keyboard.press('Home');
    await page.keyboard.up('Control');
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('F9');  // at the caret's line, 4
    assert.ok(await page.$eval('#gutter button[data-line="4"]', (b) => b.classList.contains('breakpoint')));
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
    assert.match(await text(page, '#status'), /Assembled/);
    await page.keyboard.press('F5');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Breakpoint'));
    await page.keyboard.down('Shift');
    await page.keyboard.press('F11');
    await page.keyboard.up('Shift');
    assert.match(await text(page, '#registers'), /PC=\$0604/);
    await page.keyboard.press('F11');
    assert.match(await text(page, '#registers'), /PC=\$0607/);
    assert.equal(await page.$eval('#source', (t) => t.value), program);  // no key went into the source
  } finally {
    await page.close();
  }
});

test('bad source shows the error at its line', async () => {
  const page = await open();
  try {
    await typeProgram(page, '  nop\n  lda ($10),x\n');
    await page.click('#assemble');
    assert.match(await text(page, '#errors'), /line 2: 'Y' expected/);
    assert.ok(await page.$eval('#gutter button[data-line="2"]', (b) => b.classList.contains('error')));
    assert.ok(!(await page.$eval('#gutter button[data-line="1"]', (b) => b.classList.contains('error'))));
  } finally {
    await page.close();
  }
});

test('a shared link opens with its program and model', async () => {
  const source = 'start:  lda #1\n        stz $0200\n        brk\n';
  const link = `#model=65c02&src=${Buffer.from(source).toString('base64url')}`;
  const page = await open(link);
  try {
    assert.equal(await page.$eval('#source', (t) => t.value), source);
    assert.equal(await page.$eval('#model', (s) => s.value), '65c02');
    assert.match(await text(page, '#status'), /Assembled: 6 bytes/);  // STZ is the 65C02's
    await page.click('#share');
    assert.equal(new URL(page.url()).hash, link);
    if (screenshot) {
      mkdirSync(dirname(screenshot), { recursive: true });
      const example = await page.$('#example');
      await example.select('Bouncing ball');
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await page.screenshot({ path: screenshot, fullPage: true });
    }
  } finally {
    await page.close();
  }
});

test('every example assembles and runs without an error', async () => {
  const page = await open();
  try {
    const names = await page.$$eval('#example option', (options) => options.map((o) => o.value).filter(Boolean));
    assert.ok(names.length >= 3);
    for (const name of names) {
      await page.select('#example', name);
      assert.match(await text(page, '#status'), /Assembled|Running/, name);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.doesNotMatch(await text(page, '#status'), /BRK|Halted|error/, name);
      const lit = await page.$eval('#display', (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, 320, 320).data;
        let count = 0;
        for (let i = 0; i < data.length; i += 4) count += data[i] + data[i + 1] + data[i + 2] > 0;
        return count;
      });
      assert.ok(lit > 0, `${name} draws on the display`);
      await page.click('#pause');
    }
    assert.deepEqual(page.failures, []);
  } finally {
    await page.close();
  }
});
