// Benchmark under a home connection's conditions: Chromium with network emulation (40 ms round
// trip, 20 Mbit/s by default) reads a synthetic 700,000-entry archive from nginx on another
// origin. Prints a table of times, requests and bytes and writes test-results/bench.json.
// It measures and reports; it asserts no timings.

import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import type { FirstEntryResult, ManyResult } from '../src/bench/main';
import { emulateConnection, launch } from '../tests/e2e/browser';
import { startNginx } from '../tests/e2e/nginx';
import { landblockArchive } from '../tests/helpers/landblocks';

const WEB = resolve(import.meta.dirname, '..');
const LATENCY_MS = Number(process.env.BENCH_LATENCY_MS ?? 40);
const MBIT = Number(process.env.BENCH_MBIT ?? 20);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
/** The 3 x 3 landblocks around the usual starting town, each with 40 cells. */
const CENTRE: [number, number] = [0xa9, 0xb4];
const NINE = [-1, 0, 1].flatMap((dx) => [-1, 0, 1].map((dy) => [CENTRE[0] + dx, CENTRE[1] + dy] as [number, number]));

interface Measured<T> {
  result: T;
  /** Requests the page made for the archive (some may be answered by the browser's cache). */
  pageRequests: number;
  /** Requests that reached nginx, by status. */
  wire: Record<number, number>;
  wireRequests: number;
  /** Bytes nginx sent, headers included. */
  wireBytes: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

it('times a cold open to the first entry, nine landblocks, and a returning player', async () => {
  const fixture = landblockArchive({
    columns: 255,
    rows: 255,
    maxCells: 17,
    towns: NINE,
    townCells: 40,
    portalFiles: 17_000,
    maxPayload: 600,
  });
  const nginx = await startNginx();
  let pages: Awaited<ReturnType<typeof startServer>> | undefined;
  let browser: Awaited<ReturnType<typeof launch>> | undefined;
  const url = `${nginx.url}/bench.zep`;
  try {
    const pageServer = (pages = await startServer({ root: resolve(WEB, 'dist') }));
    const chromium = (browser = await launch());
    await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
    nginx.put('bench.zep', fixture.bytes);

    async function measure<T>(cold: boolean, run: (page: Page) => Promise<T>): Promise<Measured<T>> {
      const page = await chromium.context.newPage();
      await page.goto(`${pageServer.url}/bench.html`);
      await page.waitForFunction(() => 'zepBench' in window);
      const cdp: CDPSession = await emulateConnection(chromium.context, page, LATENCY_MS, MBIT, cold);
      let pageRequests = 0;
      cdp.on('Network.requestWillBeSent', (event: { request: { url: string; method: string } }) => {
        if (event.request.url === url && event.request.method === 'GET') pageRequests++;
      });
      const before = nginx.log().length;
      const result = await run(page);
      await page.close();
      const records = nginx.log().slice(before).filter((r) => r.path === '/bench.zep');
      const wire: Record<number, number> = {};
      for (const r of records) wire[r.status] = (wire[r.status] ?? 0) + 1;
      return { result, pageRequests, wire, wireRequests: records.length, wireBytes: records.reduce((sum, r) => sum + r.bytes, 0) };
    }

    const firstEntry = (mode: 'paged' | 'whole', namespace: string, fileId: number) => (page: Page) =>
      page.evaluate(({ url, mode, key }) => window.zepBench.firstEntry(url, mode, key), { url, mode, key: { namespace, fileId } });
    const nineKeys = NINE.flatMap(([x, y]) => fixture.landblock(x, y)).map((fileId) => ({ namespace: 'eor/cell', fileId }));
    const nine = (mergeGap?: number) => (page: Page) =>
      page.evaluate(({ url, keys, mergeGap }) => window.zepBench.many(url, keys, mergeGap), { url, keys: nineKeys, mergeGap });

    const repeat = async <T>(runs: number, run: (page: Page) => Promise<T>) => {
      const all: Measured<T>[] = [];
      for (let i = 0; i < runs; i++) all.push(await measure(true, run));
      return all;
    };
    const landblockId = (((CENTRE[0] << 24) | (CENTRE[1] << 16)) >>> 0) + 0xffff;
    const setupId = fixture.portal(0x02)[1234]!;

    const pagedCell = await repeat(RUNS, firstEntry('paged', 'eor/cell', landblockId));
    const pagedPortal = await repeat(RUNS, firstEntry('paged', 'eor/portal', setupId));
    // One id lands where the first probe happens to look: a spread of types and places shows the rest.
    const portalSpread = [0x01, 0x02, 0x03, 0x05, 0x06, 0x0a, 0x0d].flatMap((type) => {
      const ids = fixture.portal(type);
      return [ids[Math.floor(ids.length / 5)]!, ids[Math.floor((ids.length * 4) / 5)]!];
    });
    const spread: Measured<FirstEntryResult>[] = [];
    for (const id of portalSpread) spread.push(await measure(true, firstEntry('paged', 'eor/portal', id)));
    const whole = await repeat(1, firstEntry('whole', 'eor/cell', landblockId));
    const nineMerged = await repeat(RUNS, nine());
    const nineUnmerged = await repeat(1, nine(-1));
    // A returning player: the same page again, the browser's cache kept.
    await measure(true, firstEntry('paged', 'eor/cell', landblockId));
    await measure(false, nine());
    const warmFirst = await measure(false, firstEntry('paged', 'eor/cell', landblockId));
    const warmNine = await measure(false, nine());

    for (const m of [...pagedCell, ...pagedPortal, ...spread, ...whole, ...nineMerged, ...nineUnmerged]) {
      expect(Object.keys(m.wire).every((status) => status === '206'), JSON.stringify(m.wire)).toBe(true);
    }
    expect(nineMerged[0]!.result.entries).toBe(nineKeys.length);

    const kib = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;
    const ms = (value: number) => `${Math.round(value)} ms`;
    const rows: [string, string, string, string][] = [];
    const firstRow = (label: string, runs: Measured<FirstEntryResult>[]) =>
      rows.push([label, ms(median(runs.map((r) => r.result.totalMs))), String(median(runs.map((r) => r.wireRequests))), kib(median(runs.map((r) => r.wireBytes)))]);
    const manyRow = (label: string, runs: Measured<ManyResult>[]) =>
      rows.push([
        label,
        ms(median(runs.map((r) => r.result.ms))),
        `${median(runs.map((r) => r.result.indexPages + r.result.payloadRequests))} (+2 to open)`,
        kib(median(runs.map((r) => r.wireBytes))),
      ]);
    firstRow('first entry, cold, paged index (a landblock)', pagedCell);
    firstRow('first entry, cold, paged index (a portal setup)', pagedPortal);
    const most = (values: number[]) => Math.max(...values);
    rows.push([
      `first entry, cold, paged index (${spread.length} portal files, two of each type; median, most)`,
      `${ms(median(spread.map((r) => r.result.totalMs)))}, ${ms(most(spread.map((r) => r.result.totalMs)))}`,
      `${median(spread.map((r) => r.wireRequests))}, ${most(spread.map((r) => r.wireRequests))}`,
      `${kib(median(spread.map((r) => r.wireBytes)))}, ${kib(most(spread.map((r) => r.wireBytes)))}`,
    ]);
    firstRow('first entry, cold, whole index', whole);
    manyRow(`9 landblocks with their cells (${nineKeys.length} entries), cold, paged, merged reads`, nineMerged);
    manyRow(`the same, one request per entry`, nineUnmerged);
    rows.push([
      'returning player: open + first entry',
      ms(warmFirst.result.totalMs),
      `${warmFirst.wireRequests} (${Object.entries(warmFirst.wire).map(([s, n]) => `${n} x ${s}`).join(', ')})`,
      kib(warmFirst.wireBytes),
    ]);
    rows.push([
      'returning player: 9 landblocks',
      ms(warmNine.result.ms),
      `${warmNine.wireRequests} (${Object.entries(warmNine.wire).map(([s, n]) => `${n} x ${s}`).join(', ')})`,
      kib(warmNine.wireBytes),
    ]);
    const header: [string, string, string, string] = ['scenario', 'time', 'requests', 'bytes on the wire'];
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i]!.length)));
    const line = (cells: string[]) => `| ${cells.map((c, i) => c.padEnd(widths[i]!)).join(' | ')} |`;
    const table = [
      `${fixture.entries.toLocaleString('en-US')} entries, ${(fixture.bytes.length / 2 ** 20).toFixed(0)} MiB archive (index ${(fixture.entries * 60 / 2 ** 20).toFixed(1)} MiB), nginx on another origin, Chromium emulating ${LATENCY_MS} ms round trip and ${MBIT} Mbit/s; medians of ${RUNS} cold runs`,
      line(header),
      line(widths.map((w) => '-'.repeat(w))),
      ...rows.map(line),
    ].join('\n');
    console.log(table);
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(
      resolve(WEB, 'test-results/bench.json'),
      `${JSON.stringify({ entries: fixture.entries, latencyMs: LATENCY_MS, mbit: MBIT, pagedCell, pagedPortal, portalSpread: spread, whole, nineMerged, nineUnmerged, warmFirst, warmNine }, null, 2)}\n`,
    );
    writeFileSync(resolve(WEB, 'test-results/bench.txt'), `${table}\n`);
  } finally {
    await browser?.close();
    await pages?.close();
    await nginx.stop();
  }
});
