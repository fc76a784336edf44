// Benchmark of the viewer's world map on the converter's archive of a full-size sample pair, read
// from nginx on another origin by Chromium emulating a home connection (40 ms round trip,
// 20 Mbit/s by default). Prints the open and map times, requests and bytes; writes
// test-results/bench-world.json. It measures and reports; it asserts no timings.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, it } from 'vitest';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import { launch } from '../tests/e2e/browser';
import { startNginx } from '../tests/e2e/nginx';

const WEB = resolve(import.meta.dirname, '..');
const LATENCY_MS = Number(process.env.BENCH_LATENCY_MS ?? 40);
const MBIT = Number(process.env.BENCH_MBIT ?? 20);
const SCALE = process.env.BENCH_WORLD_SCALE ?? '1';
const BUILD = resolve(WEB, process.env.BUILD ?? '../build/dev');
const DATA = resolve(WEB, process.env.BENCH_DATA ?? '../build/bench-data');

/**
 * BENCH_WORLD_ARCHIVE, or the full profile's archive of the sample pair at BENCH_WORLD_SCALE
 * (1: the size of a real pair), made once with the built tools and kept until datgen changes.
 */
function worldArchive(): string | undefined {
  if (process.env.BENCH_WORLD_ARCHIVE !== undefined) return resolve(process.env.BENCH_WORLD_ARCHIVE);
  const datgen = join(BUILD, 'tools/datgen');
  const dat2zep = join(BUILD, 'tools/dat2zep');
  if (!existsSync(datgen) || !existsSync(dat2zep)) return undefined;
  const dir = join(DATA, `world-scale-${SCALE}-seed-1`);
  const archive = join(dir, 'full.zep');
  const stamp = `${execFileSync('sha256sum', [datgen, dat2zep]).toString()} --scale ${SCALE}`;
  if (existsSync(archive) && existsSync(join(dir, 'stamp')) && readFileSync(join(dir, 'stamp'), 'utf8') === stamp) return archive;
  mkdirSync(dir, { recursive: true });
  console.log(`Generating the sample pair at scale ${SCALE} and converting it into ${archive}`);
  execFileSync(datgen, ['--out', dir, '--scale', SCALE, '--seed', '1'], { stdio: 'inherit' });
  execFileSync(dat2zep, [join(dir, 'client_portal.dat'), join(dir, 'client_cell_1.dat'), archive], { stdio: ['ignore', 'ignore', 'inherit'] });
  writeFileSync(join(dir, 'stamp'), stamp);
  return archive;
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
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.clearBrowserCache');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: LATENCY_MS,
      downloadThroughput: (MBIT * 1e6) / 8,
      uploadThroughput: (MBIT * 1e6) / 8,
    });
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
