// Benchmark of the viewer's world map on the converter's archive of a full-size sample pair, read
// from nginx on another origin by Chromium emulating a home connection (40 ms round trip,
// 20 Mbit/s by default). Prints the open and map times, requests and bytes; writes
// test-results/bench-world.json. It measures and reports; it asserts no timings.

import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, it } from 'vitest';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import { emulateConnection, launch } from '../tests/e2e/browser';
import { startNginx } from '../tests/e2e/nginx';
import { WEB, sampleArchive } from './sampleArchive';

const LATENCY_MS = Number(process.env.BENCH_LATENCY_MS ?? 40);
const MBIT = Number(process.env.BENCH_MBIT ?? 20);

/** BENCH_WORLD_ARCHIVE, or the sample pair's archive at BENCH_WORLD_SCALE (1: the size of a real pair). */
function worldArchive(): string | undefined {
  if (process.env.BENCH_WORLD_ARCHIVE !== undefined) return resolve(process.env.BENCH_WORLD_ARCHIVE);
  return sampleArchive(process.env.BENCH_WORLD_SCALE ?? '1');
}

const archive = worldArchive();

it.skipIf(archive === undefined)('times the world map of a full-size archive', async () => {
  const nginx = await startNginx();
  const pages = await startServer({ root: resolve(WEB, 'dist') });
  const browser = await launch();
  try {
    await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
    // Linked, not copied: the archive is over a gigabyte.
    symlinkSync(archive!, join(nginx.root, 'world.zep'));
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await emulateConnection(browser.context, page, LATENCY_MS, MBIT);
    const archiveLog = () => nginx.log().filter((r) => r.path === '/world.zep');
    const wire = (records: ReturnType<typeof archiveLog>) => ({
      requests: records.length,
      bytes: records.reduce((sum, r) => sum + r.bytes, 0),
      statuses: [...new Set(records.map((r) => r.status))],
    });

    const openStart = Date.now();
    await page.goto(`${pages.url}/?url=${encodeURIComponent(`${nginx.url}/world.zep`)}`, { waitUntil: 'domcontentloaded', timeout: 600_000 });
    await page.waitForSelector('body[data-state="ready"], body[data-state="error"]', { timeout: 600_000 });
    const openMs = Date.now() - openStart;
    expect(await page.getAttribute('body', 'data-state')).toBe('ready');
    const opened = wire(archiveLog());

    await page.getByTestId('tab-world').click();
    await page.waitForSelector('[data-testid="world-canvas"][data-state="done"]', { timeout: 1_800_000 });
    const map = wire(archiveLog().slice(opened.requests));
    const canvas = page.getByTestId('world-canvas');
    const mapMs = Number(await canvas.getAttribute('data-ms'));
    const readerRequests = Number(await canvas.getAttribute('data-requests'));
    const status = await page.getByTestId('world-status').innerText();
    const landblocks = Number(/^([\d,]+) of/.exec(status)![1]!.replace(/,/g, ''));
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    await page.screenshot({ path: resolve(WEB, 'test-results/bench-world.png') });
    expect(map.statuses).toEqual([206]);

    const mib = (bytes: number) => `${(bytes / 2 ** 20).toFixed(1)} MiB`;
    const size = Number(execFileSync('stat', ['-Lc', '%s', archive!]).toString());
    const table = [
      `${archive} (${mib(size)}), nginx on another origin, Chromium emulating ${LATENCY_MS} ms round trip and ${MBIT} Mbit/s, cold cache`,
      `| step | time | requests | bytes on the wire |`,
      `| --- | --- | --- | --- |`,
      `| open (header, namespaces, whole index) | ${(openMs / 1000).toFixed(1)} s | ${opened.requests} | ${mib(opened.bytes)} |`,
      `| world map: ${landblocks.toLocaleString('en-US')} landblocks | ${(mapMs / 1000).toFixed(1)} s | ${map.requests} (${readerRequests} from the reader) | ${mib(map.bytes)} |`,
      `status line: ${status}`,
    ].join('\n');
    console.log(table);
    writeFileSync(
      resolve(WEB, 'test-results/bench-world.json'),
      `${JSON.stringify({ archive, size, latencyMs: LATENCY_MS, mbit: MBIT, openMs, opened, landblocks, mapMs, map, readerRequests, status }, null, 2)}\n`,
    );
    writeFileSync(resolve(WEB, 'test-results/bench-world.txt'), `${table}\n`);
  } finally {
    await browser.close();
    await pages.close();
    await nginx.stop();
  }
}, 2_400_000);
