// Index reads (one page each) and their bytes per paged lookup, counted from in-memory archives
// (no network, no timings): every id of the network benchmark's portal namespace and a sample of
// its cells, each in a freshly opened archive, then lookups that follow others in one archive;
// and the same for made-up layouts of runs by type. Prints a table and writes
// test-results/bench-lookups.txt.

import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { ZepArchive } from '../src/zep';
import { clusteredCells, indexArchive, random, runs, uniform, type Run } from '../tests/helpers/idLayouts';
import { landblockArchive } from '../tests/helpers/landblocks';
import { CountingSource } from '../tests/helpers/countingSource';

interface Counts {
  readonly lookups: number;
  readonly mean: number;
  readonly max: number;
  readonly meanKiB: number;
  /** Lookups by pages read: [pages, how many]. */
  readonly spread: [number, number][];
}

function summary(pages: number[], bytes: number[]): Counts {
  const spread = new Map<number, number>();
  for (const p of pages) spread.set(p, (spread.get(p) ?? 0) + 1);
  return {
    lookups: pages.length,
    mean: pages.reduce((a, b) => a + b, 0) / pages.length,
    max: Math.max(...pages),
    meanKiB: bytes.reduce((a, b) => a + b, 0) / bytes.length / 1024,
    spread: [...spread].sort((a, b) => a[0] - b[0]),
  };
}

/** Each id looked up in a freshly opened archive: the index pages it reads. */
async function cold(bytes: Uint8Array, namespace: string, ids: readonly number[]): Promise<Counts> {
  const pages: number[] = [];
  const read: number[] = [];
  for (const id of ids) {
    const source = new CountingSource(bytes);
    const archive = await ZepArchive.open(source, { index: 'paged' });
    const [reads, bytesRead] = [source.reads, source.bytesRead];
    expect((await archive.lookup(namespace, id))?.fileId).toBe(id);
    pages.push(source.reads - reads);
    read.push(source.bytesRead - bytesRead);
  }
  return summary(pages, read);
}

/** Sequences of lookups of random ids in one archive each: pages of the 2nd to 10th, and of the 11th to 100th. */
async function following(bytes: Uint8Array, namespace: string, ids: readonly number[]): Promise<[Counts, Counts]> {
  const early: number[] = [];
  const late: number[] = [];
  const earlyBytes: number[] = [];
  const lateBytes: number[] = [];
  for (let seed = 1; seed <= 20; seed++) {
    const next = random(seed);
    const source = new CountingSource(bytes);
    const archive = await ZepArchive.open(source, { index: 'paged' });
    for (let i = 0; i < 100; i++) {
      const id = ids[next() % ids.length]!;
      const [reads, bytesRead] = [source.reads, source.bytesRead];
      expect((await archive.lookup(namespace, id))?.fileId).toBe(id);
      if (i > 0) (i < 10 ? early : late).push(source.reads - reads);
      if (i > 0) (i < 10 ? earlyBytes : lateBytes).push(source.bytesRead - bytesRead);
    }
  }
  return [summary(early, earlyBytes), summary(late, lateBytes)];
}

function cellsOf(archive: { landblock(x: number, y: number): number[] }): number[] {
  const ids: number[] = [];
  for (let x = 0; x < 8; x++) for (let y = 0; y < 255; y++) ids.push(...archive.landblock(x, y));
  return ids;
}

it('counts index pages per lookup', async () => {
  // The network benchmark's archive (its payload sizes aside), so that pages fall at the same places.
  const towns = [-1, 0, 1].flatMap((dx) => [-1, 0, 1].map((dy) => [0xa9 + dx, 0xb4 + dy] as [number, number]));
  const bench = landblockArchive({ columns: 255, rows: 255, maxCells: 17, towns, townCells: 40, portalFiles: 17_000, maxPayload: 8 });
  const setup = bench.portal(0x02)[1234]!;
  const setupPages = (await cold(bench.bytes, 'eor/portal', [setup])).max;
  const portalIds = [0x01, 0x02, 0x03, 0x05, 0x06, 0x0a, 0x0d].flatMap((t) => bench.portal(t));
  const cellIds: number[] = [];
  for (let x = 0; x < 255; x += 3) for (let y = 1; y < 255; y += 7) cellIds.push(...bench.landblock(x, y).slice(-2));
  // Made-up portal-like namespaces beside a large first group, so that they start mid-page.
  const varied: Run[] = [
    { type: 0x01, count: 9000, gaps: 0.01 },
    { type: 0x02, count: 2600 },
    { type: 0x03, count: 1200, from: 0x10 },
    { type: 0x04, count: 300 },
    { type: 0x05, count: 3500, gaps: 0.05 },
    { type: 0x06, count: 3800 },
    { type: 0x08, count: 5200, gaps: 0.02 },
    { type: 0x0a, count: 600 },
    { type: 0x0d, count: 1500 },
    { type: 0x0e, count: 40 },
    { type: 0x0f, count: 250 },
    { type: 0x10, count: 700 },
    { type: 0x13, count: 10 },
    { type: 0x20, count: 30 },
    { type: 0x27, count: 60 },
    { type: 0x31, count: 200 },
    { type: 0x32, count: 2000, gaps: 0.3 },
  ];
  const layouts: [string, number[]][] = [
    ['types of varied sizes, some with gaps', runs(varied)],
    ['three equal dense types', runs([{ type: 0x01, count: 6000 }, { type: 0x02, count: 6000 }, { type: 0x03, count: 6000 }])],
    ['two types far apart', runs([{ type: 0x01, count: 12000 }, { type: 0x40, count: 6000, gaps: 0.02 }])],
    ['twelve types, sizes rising', runs(Array.from({ length: 12 }, (_, i) => ({ type: 0x10 + 3 * i, count: 200 * (i + 1), gaps: 0.02 })))],
    ['landblocks of 8 columns (top bytes 0 to 7)', cellsOf(landblockArchive({ columns: 8, rows: 255, maxCells: 17, portalFiles: 0, maxPayload: 8 }))],
    ['one dense run', runs([{ type: 0x40, count: 18000, from: 0x1000 }])],
    ['ids spread over the whole space', uniform(18000)],
    // Cell namespaces: every landblock's two terrain records, a few dungeons of many cells.
    ['cells: 40 dungeons of 100 to 3,000 cells', clusteredCells(40, 100, 3000)],
    ['cells: 10 dungeons of 1,000 to 6,000 cells', clusteredCells(10, 1000, 6000)],
    ['cells: 200 dungeons of 20 to 400 cells', clusteredCells(200, 20, 400)],
  ];
  const rows: string[][] = [];
  const row = (what: string, c: Counts) =>
    rows.push([what, String(c.lookups), c.mean.toFixed(2), String(c.max), c.meanKiB.toFixed(0), c.spread.map(([p, n]) => `${p}: ${n}`).join(', ')]);
  const pageCount = (n: number) => Math.ceil(n / 1092);
  for (const [label, ids] of [['eor/portal', portalIds], ['eor/cell', cellIds]] as const) {
    const what = `benchmark ${label}${label === 'eor/cell' ? ' (every 21st landblock)' : ''}`;
    row(`${what}: cold`, await cold(bench.bytes, label, ids));
    const [early, late] = await following(bench.bytes, label, ids);
    row(`${what}: lookups 2 to 10 of 100`, early);
    row(`${what}: lookups 11 to 100`, late);
  }
  const filler = runs([{ type: 0x7f, count: 100_000, gaps: 0.5 }]);
  for (const [what, ids] of layouts) {
    const bytes = indexArchive([{ label: 'a', ids: filler }, { label: 'b', ids }]);
    // Every id of the small layouts; every 37th of the cell namespaces, whose cold lookups each open an archive.
    const asked = ids.length > 50_000 ? ids.filter((_, i) => i % 37 === 0) : ids;
    row(`${what} (${ids.length} ids, ${pageCount(ids.length)} pages): cold`, await cold(bytes, 'b', asked));
    const [early, late] = await following(bytes, 'b', ids);
    row(`${what}: lookups 2 to 10 of 100`, early);
    row(`${what}: lookups 11 to 100`, late);
  }
  const header = ['lookups', 'count', 'mean reads', 'max', 'mean KiB', 'lookups by reads'];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i]!.length)));
  const line = (cells: string[]) => `| ${cells.map((c, i) => c.padEnd(widths[i]!)).join(' | ')} |`;
  const table = [line(header), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
  const text = `${table}\nThe network benchmark's portal setup 0x${setup.toString(16).padStart(8, '0')}: ${setupPages} index reads cold.`;
  console.log(text);
  mkdirSync(resolve(import.meta.dirname, '../test-results'), { recursive: true });
  writeFileSync(resolve(import.meta.dirname, '../test-results/bench-lookups.txt'), `${text}\n`);
});
