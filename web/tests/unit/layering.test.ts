// The module's layers import downwards only: records (the decoders) know nothing of zep (the
// archive reader, which re-exports them), scene (landblock scenes) builds on both, and none of them
// knows the viewer.

import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';

const SRC = resolve(import.meta.dirname, '../../src');

function importsOf(dir: string): [string, string][] {
  return readdirSync(resolve(SRC, dir))
    .filter((name) => name.endsWith('.ts'))
    .flatMap((name) =>
      [...readFileSync(resolve(SRC, dir, name), 'utf8').matchAll(/^(?:import|export)[^;]*?from '([^']+)'/gms)].map(
        (m): [string, string] => [`${dir}/${name}`, m[1]!],
      ),
    );
}

it.each([
  ['records', ['../zep', '../scene', '../viewer']],
  ['zep', ['../scene', '../viewer']],
  ['scene', ['../viewer']],
])('%s/ imports nothing from %j', (dir, above) => {
  const imports = importsOf(dir);
  expect(imports.length).toBeGreaterThan(0);
  expect(imports.filter(([, path]) => above.some((a) => path === a || path.startsWith(`${a}/`)))).toEqual([]);
});

it('scene/ reads records through zep/ and records/ only, and the package entry exports both layers', () => {
  const scene = importsOf('scene').map(([, path]) => path);
  expect(scene).toContain('../zep');
  expect(scene).toContain('../records');
  expect(scene.filter((path) => path.startsWith('..') && !['../zep', '../records'].includes(path))).toEqual([]);
  const entry = readFileSync(resolve(SRC, 'index.ts'), 'utf8');
  expect([...entry.matchAll(/^export \* from '([^']+)'/gm)].map((m) => m[1])).toEqual(['./zep', './scene']);
});
