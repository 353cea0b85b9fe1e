// The JavaScript blocks of the guide and of the package's README, each run as a
// program against the installed package, in the folder of the native build's
// cc65 programs: it must run, and print what a "console.log(...);   // OUTPUT"
// line's comment says it prints.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';

const pages = (process.env.QUARVEL_DOCS ?? '').split(':').filter(Boolean);

for (const page of pages) {
  const blocks = [...readFileSync(page, 'utf8').matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
  test(`${basename(page)}'s JavaScript runs as shown`, () => {
    assert.ok(blocks.length > 0, `${page} shows no JavaScript`);
    blocks.forEach((code, i) => {
      const file = new URL(`../docs-block-${i}.mjs`, import.meta.url);
      writeFileSync(file, code);
      try {
        // In the folder of cc65's programs, which a block may read.
        const out = execFileSync(process.execPath, [file.pathname],
          { encoding: 'utf8', cwd: process.env.QUARVEL_SIM6502 || undefined });
        for (const [, shown] of code.matchAll(/console\.log\(.*\);\s*\/\/ (.*)$/gm)) {
          assert.ok(out.includes(shown), `${page}, block ${i + 1}: "${shown}" is not in\n${out}`);
        }
      } finally {
        rmSync(file);
      }
    });
  });
}
