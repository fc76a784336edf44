// The main thread while the reader decodes, in Chromium over loopback HTTP: readMany of 3,000
// entries of 1-4 KiB and of 24 entries of 2-6 MB (zstd frames, a third without their size), with
// the decode pool off and with two workers, alternating rounds. Reports the time to every payload,
// the longest task the page saw (PerformanceObserver 'longtask') and the longest gap between
// frames it drew meanwhile. Prints a table and writes test-results/bench-main-thread.txt. It
// measures and reports; it asserts no timings.

import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { it } from 'vitest';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import type { MainThreadResult } from '../src/bench/main';
import { launch } from '../tests/e2e/browser';
import { random } from '../tests/helpers/idLayouts';
import { writeArchive, zstd, type TestEntry } from '../tests/helpers/zepWriter';
import { compressiblePayload, median } from './compressible';

const WEB = resolve(import.meta.dirname, '..');
const ROUNDS = Number(process.env.BENCH_RUNS ?? 3);



it('watches the main thread while the reader decodes', async () => {
  const compress = await zstd();
  const next = random(5);
  const sets: [string, TestEntry[]][] = [
    ['3,000 entries of 1-4 KiB', Array.from({ length: 3000 }, (_, i) => ({ namespace: 'eor/cell', fileId: i + 1, payload: compressiblePayload(1024 + (next() % 3072), i + 1), compression: i % 3 === 0 ? ('unsized' as const) : ('auto' as const) }))],
    ['24 entries of 2-6 MB', Array.from({ length: 24 }, (_, i) => ({ namespace: 'eor/cell', fileId: i + 1, payload: compressiblePayload(2_000_000 + (next() % 4_000_000), 100 + i), compression: i % 3 === 0 ? ('unsized' as const) : ('auto' as const) }))],
  ];
  const files: Record<string, Uint8Array> = {};
  sets.forEach(([, entries], i) => (files[`/set${i}.zep`] = writeArchive(entries, compress)));
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const server = await startServer({ root: resolve(WEB, 'dist'), files });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/bench.html`);
    await page.waitForFunction(() => 'zepBench' in window);
    const results = new Map<string, MainThreadResult[]>();
    for (let round = 0; round < ROUNDS; round++) {
      for (const [s, [name, entries]] of sets.entries()) {
        for (const workers of [0, 2]) {
          const keys = entries.map((e) => ({ namespace: e.namespace, fileId: e.fileId }));
          const result = await page.evaluate(({ url, keys, workers }) => window.zepBench.mainThread(url, keys, workers), { url: `${server.url}/set${s}.zep`, keys, workers });
          const key = `${name}\t${workers}`;
          results.set(key, [...(results.get(key) ?? []), result]);
        }
      }
    }
    const rows = [...results].map(([key, runs]) => {
      const [name, workers] = key.split('\t') as [string, string];
      const pick = (f: (r: MainThreadResult) => number) => `${median(runs.map(f)).toFixed(0)} (${Math.min(...runs.map(f)).toFixed(0)}-${Math.max(...runs.map(f)).toFixed(0)})`;
      return `| ${name} | ${workers === '0' ? 'calling thread' : `${workers} workers`} | ${pick((r) => r.ms)} | ${pick((r) => r.bytes / 1e6 / (r.ms / 1000))} | ${pick((r) => r.longestTaskMs)} | ${pick((r) => r.longTasks)} | ${pick((r) => r.longestFrameMs)} |`;
    });
    const text = [
      `Chromium (headless, software GL), loopback HTTP, ${ROUNDS} alternating rounds: median (spread)`,
      '| batch | decoding on | ms to every payload | MB/s of output | longest task, ms | long tasks | longest frame gap, ms |',
      '| --- | --- | --- | --- | --- | --- | --- |',
      ...rows,
    ].join('\n');
    console.log(text);
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(resolve(WEB, 'test-results/bench-main-thread.txt'), `${text}\n`);
  } finally {
    await browser.close();
    await server.close();
  }
}, 600_000);
