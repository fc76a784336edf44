// The README shows the nginx server block that the browser tests run; the two must not drift.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';

it('web/README.md shows nginx/zep-archives.conf as it is', () => {
  const web = resolve(import.meta.dirname, '../..');
  const readme = readFileSync(resolve(web, 'README.md'), 'utf8');
  const conf = readFileSync(resolve(web, 'nginx/zep-archives.conf'), 'utf8');
  expect(readme).toContain('```nginx\n' + conf + '```');
});
