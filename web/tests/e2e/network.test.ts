// End-to-end over a real web server: Debian's nginx with the README's server block serves the
// archives on one origin, the local server serves the pages on another; Chromium reads across.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../../scripts/serve.mjs';
import { parseHeader } from '../../src/zep/layout';
import { landblockArchive, type LandblockArchive } from '../helpers/landblocks';
import { DECODE_WORKERS, launch, type Browser } from './browser';
import { startNginx, type Nginx } from './nginx';

const WEB = resolve(import.meta.dirname, '../..');

let browser: Browser;
let nginx: Nginx;
let pages: Awaited<ReturnType<typeof startServer>>;
let bare: Awaited<ReturnType<typeof startServer>>;
let fixture: LandblockArchive;

beforeAll(async () => {
  nginx = await startNginx();
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  fixture = landblockArchive({ columns: 8, rows: 255, maxCells: 17, towns: [[4, 20], [4, 21], [5, 20]], townCells: 40, portalFiles: 3000, maxPayload: 200 });
  nginx.put('lb.zep', fixture.bytes);
  // Copies of their own, so that no other test has put their ranges in the browser's cache.
  nginx.put('cold.zep', fixture.bytes);
  nginx.put('cold-cached.zep', fixture.bytes);
  pages = await startServer({ root: resolve(WEB, 'dist') });
  bare = await startServer({ files: { '/lb.zep': fixture.bytes }, cors: true });
  browser = await launch();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bare?.close();
  await pages?.close();
  await nginx?.stop();
});

async function readerPage(): Promise<Page> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(`${pages.url}/bench.html`);
  await page.waitForFunction(() => 'ZepArchive' in window);
  expect(problems).toEqual([]);
  return page;
}

interface Landblocks {
  ids: number[];
  warnings: string[];
  mode: string;
  counts: { indexPages: number; payloads: number };
  workers: number;
  /** Where the payloads end and the namespace table and index begin. */
  tables: number;
}

/** In the page: opens `url` (paged), reads the landblocks' entries in one go, returns what came. */
function readLandblocks(page: Page, url: string, keys: number[], cachePayloads = false): Promise<Landblocks> {
  return page.evaluate(
    async ({ url, keys, cachePayloads }) => {
      const archive = await window.ZepArchive.open(url, { cachePayloads });
      const payloads = await archive.readMany(keys.map((fileId) => ({ namespace: 'eor/cell', fileId })));
      return {
        ids: payloads.map((p) => new DataView(p.buffer, p.byteOffset).getUint32(0, true)),
        warnings: [...archive.warnings],
        mode: archive.mode,
        counts: archive.requestCounts,
        workers: archive.workers,
        tables: archive.header.namespaceTableOffset,
      };
    },
    { url, keys, cachePayloads },
  );
}

const neighbours = () => [fixture.landblock(4, 20), fixture.landblock(4, 21), fixture.landblock(5, 20)].flat();

describe('archives on nginx, pages on another origin', () => {
  it('the viewer opens an archive by URL across origins', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${pages.url}/?url=${encodeURIComponent(`${nginx.url}/lb.zep`)}`);
    await page.waitForSelector('body[data-state="ready"], body[data-state="error"]', { timeout: 30_000 });
    const count = fixture.entries.toLocaleString('en-US');
    expect(await page.getByTestId('status').innerText()).toMatch(new RegExp(`${count} entries in 2 namespaces, index ready in [\\d.]+ ms$`));
    await page.close();
  });

  it.each([
    ['index ranges revalidated, payload ranges fetched again: they skip the HTTP cache, which lets one request per URL through at a time', 'cold.zep', false],
    ['every range revalidated, with cachePayloads', 'cold-cached.zep', true],
  ] as const)('a paged reader loads three landblocks with their cells in a handful of range requests; a returning reader: %s', async (_, file, cachePayloads) => {
    const keys = neighbours();
    const before = nginx.log().length;
    const page = await readerPage();
    const cold = await readLandblocks(page, `${nginx.url}/${file}`, keys, cachePayloads);
    expect(cold.ids).toEqual(keys);
    expect(cold.mode).toBe('paged');
    if (DECODE_WORKERS !== undefined) expect(cold.workers).toBe(Number(DECODE_WORKERS));
    expect(cold.warnings).toEqual([]);
    const coldLog = nginx.log().slice(before).filter((r) => r.method === 'GET');
    expect(coldLog.every((r) => r.status === 206 && /^bytes=\d+-\d+$/.test(r.range)), JSON.stringify(coldLog)).toBe(true);
    // Header, table, index pages, and two payload spans: the landblocks at (4, 20) and (4, 21)
    // lie back to back, the one at (5, 20) a row further.
    expect(cold.counts.payloads).toBe(2);
    expect(coldLog.length).toBe(2 + cold.counts.indexPages + 2);
    await page.close();

    // A returning player: the index ranges again, which the browser revalidates instead of fetching.
    const isPayload = (r: { range: string }) => {
      const start = Number(/^bytes=(\d+)-/.exec(r.range)![1]);
      return start > 0 && start < cold.tables; // after the header, before the tables
    };
    expect(coldLog.filter(isPayload).length).toBe(2);
    const again = nginx.log().length;
    const second = await readerPage();
    const warm = await readLandblocks(second, `${nginx.url}/${file}`, keys, cachePayloads);
    expect(warm.ids).toEqual(keys);
    const warmLog = nginx.log().slice(again).filter((r) => r.method === 'GET');
    const warmIndex = warmLog.filter((r) => !isPayload(r));
    const warmPayloads = warmLog.filter(isPayload);
    // At most the same index ranges: Chromium may answer one from its cache without asking again.
    expect(warmIndex.length).toBeGreaterThan(0);
    expect(warmIndex.length).toBeLessThanOrEqual(coldLog.length - 2);
    expect(warmIndex.filter((r) => r.status !== 304), JSON.stringify(warmLog)).toEqual([]);
    if (cachePayloads) expect(warmPayloads.every((r) => r.status === 304), JSON.stringify(warmLog)).toBe(true);
    else expect(warmPayloads.map((r) => r.status), JSON.stringify(warmLog)).toEqual([206, 206]);
    await second.close();
  });

  it('asks for the payload spans of one batch together, not one after another', async () => {
    // A server that holds payload answers until four wait at once (or two seconds pass, for a
    // browser that sends them one after another), and counts the most it held.
    const held: (() => void)[] = [];
    let most = 0;
    const release = () => held.splice(0).forEach((answer) => answer());
    const tables = parseHeader(fixture.bytes).namespaceTableOffset;
    const server: Server = createServer((request, response) => {
      const headers = {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': 'Range',
        'Access-Control-Expose-Headers': 'Content-Range, ETag',
        'Cache-Control': 'no-cache',
        ETag: '"one"',
      };
      if (request.method === 'OPTIONS') return void response.writeHead(204, headers).end();
      const [start, end] = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '')!.slice(1).map(Number) as [number, number];
      const answer = () =>
        response
          .writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${fixture.bytes.length}`, 'Content-Length': end - start + 1 })
          .end(fixture.bytes.subarray(start, end + 1));
      if (start === 0 || start >= tables) return void answer();
      held.push(answer);
      most = Math.max(most, held.length);
      if (held.length === 4) release();
      else if (held.length === 1) setTimeout(release, 2000);
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    try {
      const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/spread.zep`;
      // Landblocks far apart: a payload span each.
      const keys = [fixture.landblock(1, 30), fixture.landblock(3, 90), fixture.landblock(5, 150), fixture.landblock(7, 210)].flat();
      const page = await readerPage();
      const read = await readLandblocks(page, url, keys);
      expect(read.ids).toEqual(keys);
      expect(read.counts.payloads).toBe(4);
      expect(most).toBe(4);
      await page.close();
    } finally {
      await new Promise((done) => server.close(done));
    }
  });

  it('an archive replaced on the server mid-session is reported as changed, not read with the old index', async () => {
    const other = landblockArchive({ columns: 8, rows: 255, maxCells: 16, portalFiles: 3000, maxPayload: 200 });
    nginx.put('swap.zep', fixture.bytes);
    const page = await readerPage();
    const url = `${nginx.url}/swap.zep`;
    const first = fixture.landblock(1, 1).at(-1)!;
    expect(await page.evaluate(async ({ url, first }) => {
      const archive = await window.ZepArchive.open(url);
      (window as unknown as { opened: unknown }).opened = archive;
      return (await archive.readFile('eor/cell', first)).length;
    }, { url, first })).toBeGreaterThan(0);
    // Replaced the way a deployment does it: a new file renamed over the old one.
    nginx.put('swap.zep', other.bytes);
    const far = fixture.landblock(7, 200).at(-1)!;
    const outcome = await page.evaluate(async (far) => {
      const archive = (window as unknown as { opened: Awaited<ReturnType<typeof window.ZepArchive.open>> }).opened;
      return archive.readFile('eor/cell', far).then(
        () => 'read',
        (error: { code?: string }) => error.code ?? String(error),
      );
    }, far);
    expect(outcome).toBe('ArchiveChanged');
    await page.close();
  });
});

describe('an archive on another origin whose server exposes no headers', () => {
  it('is still read, and the archive says which checks it could not make', async () => {
    const keys = fixture.landblock(4, 21);
    const page = await readerPage();
    const result = await readLandblocks(page, `${bare.url}/lb.zep`, keys);
    expect(result.ids).toEqual(keys);
    expect(result.warnings).toEqual([
      expect.stringMatching(/^Content-Range is not visible/),
      expect.stringMatching(/^neither ETag nor Last-Modified is visible/),
    ]);
    await page.close();
  });
});
