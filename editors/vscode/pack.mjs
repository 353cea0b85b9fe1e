// Packages the extension with @vscode/vsce into the .vsix named on the command
// line and checks what it holds; skipped (status 77) without the npm packages.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const vsce = join(here, 'node_modules', '@vscode', 'vsce', 'vsce');
if (!existsSync(vsce)) {
  console.log(`SKIP: ${here}/node_modules has no @vscode/vsce: run npm ci there (scripts/setup does)`);
  process.exit(77);
}
const out = process.argv[2];
const run = spawnSync(process.execPath, [vsce, 'package', '--skip-license', '--out', out],
                      { cwd: here, stdio: 'inherit' });
if (run.status !== 0) process.exit(run.status ?? 1);
// A zip's central directory names its files.
const zip = readFileSync(out).toString('latin1');
for (const file of ['extension/package.json', 'extension/extension.js', 'extension/README.md']) {
  if (!zip.includes(file)) {
    console.error(`${out} lacks ${file}`);
    process.exit(1);
  }
}
const manifest = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8'));
if (manifest.contributes.debuggers[0].type !== 'quarvel') process.exit(1);
console.log(`packaged ${out}`);
