// The converter's full-profile archive of the sample pair at a given scale, made once with the built
// tools and kept (under BENCH_DATA) until datgen or dat2zep change.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const WEB = resolve(import.meta.dirname, '..');
export const BUILD = resolve(WEB, process.env.BUILD ?? '../build/dev');
const DATA = resolve(WEB, process.env.BENCH_DATA ?? '../build/bench-data');

/** The archive's path, or undefined when the tools are not built. */
export function sampleArchive(scale: string): string | undefined {
  const datgen = join(BUILD, 'tools/datgen');
  const dat2zep = join(BUILD, 'tools/dat2zep');
  if (!existsSync(datgen) || !existsSync(dat2zep)) return undefined;
  const dir = join(DATA, `world-scale-${scale}-seed-1`);
  const archive = join(dir, 'full.zep');
  const stamp = `${execFileSync('sha256sum', [datgen, dat2zep]).toString()} --scale ${scale}`;
  if (existsSync(archive) && existsSync(join(dir, 'stamp')) && readFileSync(join(dir, 'stamp'), 'utf8') === stamp) return archive;
  mkdirSync(dir, { recursive: true });
  console.log(`Generating the sample pair at scale ${scale} and converting it into ${archive}`);
  execFileSync(datgen, ['--out', dir, '--scale', scale, '--seed', '1'], { stdio: 'inherit' });
  execFileSync(dat2zep, [join(dir, 'client_portal.dat'), join(dir, 'client_cell_1.dat'), archive], { stdio: ['ignore', 'ignore', 'inherit'] });
  writeFileSync(join(dir, 'stamp'), stamp);
  return archive;
}
