// scripts/test.sh under CI: a C++ tool that is not built fails the run before anything runs,
// instead of skipping the cross-checks it serves.

import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, expect, it } from 'vitest';

const script = resolve(import.meta.dirname, '../../scripts/test.sh');
const dir = mkdtempSync(join(tmpdir(), 'zep-test-script-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** An executable that would do nothing, standing for a built tool. */
function built(name: string): string {
  const path = join(dir, name);
  writeFileSync(path, '#!/bin/sh\nexit 0\n');
  chmodSync(path, 0o755);
  return path;
}

it.each(['datgen', 'dat2zep', 'zep'])('fails under CI when %s is not built', (tool) => {
  const tools = ['datgen', 'dat2zep', 'zep'].map((name) => (name === tool ? join(dir, `no-${name}`) : built(name)));
  const run = spawnSync('bash', [script, ...tools], { env: { ...process.env, CI: 'true' }, encoding: 'utf8', timeout: 60_000 });
  expect(run.status).toBe(1);
  expect(run.stderr).toMatch(new RegExp(`^error: .*no-${tool} is not built.*under CI that fails the run\\n$`));
  expect(run.stdout).toBe('');
});
