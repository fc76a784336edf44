// Benchmark in Chromium: opening a large archive's index over range requests, then random lookups
// and payload reads. Prints the figures and writes them to test-results/bench.json.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import { launch } from '../tests/e2e/browser';
import { syntheticArchive } from '../tests/helpers/zepWriter';

const WEB = resolve(import.meta.dirname, '..');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

interface BenchResult {
  entries: number;
  openMs: number;
  fetchMs: number;
  lookups: number;
  lookupMs: number;
  found: number;
  reads: number;
  readMs: number;
  readBytes: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

it('opens the index and looks up 10,000 random entries', async () => {
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const source = process.env.BENCH_ARCHIVE;
  const archive = source !== undefined ? source : syntheticArchive(Number(process.env.BENCH_ENTRIES ?? 700_000));
  const size = typeof archive === 'string' ? readFileSync(archive).length : archive.length;
  const server = await startServer({ root: resolve(WEB, 'dist'), files: { '/bench.zep': archive } });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/bench.html`);
    await page.waitForFunction(() => 'zepBench' in window);
    const runs: BenchResult[] = [];
    for (let run = 0; run < RUNS; run++) {
      runs.push(
        await page.evaluate(
          (url) => (window as unknown as { zepBench(url: string): Promise<BenchResult> }).zepBench(url),
          `${server.url}/bench.zep`,
        ),
      );
    }
    const bad = server.log.filter((r) => r.path === '/bench.zep' && r.status !== 206);
    expect(bad, 'every archive request is a range request').toEqual([]);
    expect(runs.every((r) => r.found === r.lookups)).toBe(true);
    const summary = {
      archive: source ?? `synthetic, ${runs[0]!.entries} entries`,
      archiveBytes: size,
      entries: runs[0]!.entries,
      runs: RUNS,
      openMs: { median: median(runs.map((r) => r.openMs)), all: runs.map((r) => Math.round(r.openMs * 10) / 10) },
      fetchMs: { median: median(runs.map((r) => r.fetchMs)), all: runs.map((r) => Math.round(r.fetchMs * 10) / 10) },
      lookups: runs[0]!.lookups,
      lookupMs: { median: median(runs.map((r) => r.lookupMs)), all: runs.map((r) => Math.round(r.lookupMs * 10) / 10) },
      payloadReads: runs[0]!.reads,
      readMs: { median: median(runs.map((r) => r.readMs)) },
    };
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(resolve(WEB, 'test-results/bench.json'), `${JSON.stringify(summary, null, 2)}\n`);
    console.log(JSON.stringify(summary, null, 2));
  } finally {
    await browser.close();
    await server.close();
  }
});
