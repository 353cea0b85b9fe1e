// Runs the debug adapter's client tests with node's own test runner, or skips
// them (status 77, which ctest reports as skipped) when the npm packages from
// the lock file are not installed.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@vscode', 'debugadapter-testsupport'))) {
  console.log(`SKIP: ${here}/node_modules has no @vscode/debugadapter-testsupport: ` +
              'run scripts/setup (npm ci in tests/dap)');
  process.exit(77);
}
const run = spawnSync(process.execPath, ['--test', join(here, 'dap.test.mjs')], { stdio: 'inherit' });
process.exit(run.status ?? 1);
