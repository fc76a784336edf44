// End-to-end: the built viewer in headless Chromium, reading archives over range requests only.

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { ZepArchive, hex8 } from '../../src/zep';
import { startServer } from '../../scripts/serve.mjs';
import { syntheticArchive, writeArchive, writeKinematics, zstd, type TestEntry } from '../helpers/zepWriter';
import { launch, type Browser } from './browser';

const WEB = resolve(import.meta.dirname, '../..');
const ARTIFACTS = resolve(WEB, 'test-results');
const sampleArchive = process.env.ZEP_SAMPLE_DIR !== undefined ? `${process.env.ZEP_SAMPLE_DIR}/full.zep` : undefined;

const kinematics = writeKinematics({
  setupDefaults: new Map([
    [0x02000001, 0x09000001],
    [0x02000002, 0x09000001],
  ]),
  tables: new Map([
    [
      0x09000001,
      {
        id: 0x09000001,
        defaultStyle: 0x8000003d,
        cycles: new Map<number, { velocity?: [number, number, number]; omega?: [number, number, number] }>([
          [0x45000005, { velocity: [30, 0, 0] }],
          [0x41000003, { omega: [0, 0, 1.5] }],
        ]),
      },
    ],
  ]),
});

/** 3,000 entries over three namespaces and several types, plus the kinematics asset. */
function testEntries(): TestEntry[] {
  const entries: TestEntry[] = [];
  for (let i = 0; i < 2000; i++) {
    const type = [1, 2, 3, 9][i % 4]!;
    const payload = new TextEncoder().encode(`portal file ${i} `.repeat(1 + (i % 7)));
    entries.push({ namespace: 'eor/portal', fileId: (type << 24) + i, fileType: type, payload, pruned: i % 10 === 0 });
  }
  for (let i = 0; i < 1000; i++) {
    const low = i % 3 === 0 ? 0xffff : i % 3 === 1 ? 0xfffe : 0x0100 + i;
    const type = low === 0xffff ? 0xfe : low === 0xfffe ? 0xff : 0xfd;
    entries.push({ namespace: 'eor/cell', fileId: ((0xa900 + i) << 16) + low, fileType: type, payload: new Uint8Array(8 + i).fill(i & 0xff) });
  }
  entries.push({ namespace: 'quillmarsh/core', fileId: 0x4d4f544b, fileType: 0xffffff01, payload: kinematics });
  return entries;
}

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;
let testArchive: Uint8Array;
/** Served archives by path; the server looks paths up here on every request. */
const files: Record<string, string | Uint8Array> = {};

beforeAll(async () => {
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  testArchive = writeArchive(testEntries(), await zstd());
  files['/archives/test.zep'] = testArchive;
  if (sampleArchive !== undefined && existsSync(sampleArchive)) files['/archives/sample.zep'] = sampleArchive;
  server = await startServer({ root: resolve(WEB, 'dist'), files });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openViewer(archivePath: string): Promise<Page> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(`${server.url}/?url=${encodeURIComponent(archivePath)}`);
  await page.waitForSelector('body[data-state="ready"], body[data-state="error"]', { timeout: 30_000 });
  expect(problems).toEqual([]);
  return page;
}

const text = (page: Page, testId: string) => page.getByTestId(testId).innerText();

describe('viewer', () => {
  it('shows counts, previews a payload, filters by namespace and type, sorts, and decodes kinematics', async () => {
    const page = await openViewer('/archives/test.zep');
    expect(await page.getAttribute('body', 'data-state')).toBe('ready');
    expect(await text(page, 'status')).toMatch(/3,001 entries in 3 namespaces, index ready in/);
    expect(await text(page, 'namespaces')).toMatch(/eor\/cell\s+1,000\s+eor\/portal\s+2,000\s+quillmarsh\/core\s+1/);
    expect(await text(page, 'shown')).toBe('3,001 of 3,001 entries');
    // Only the visible rows exist in the DOM.
    expect(await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').count()).toBeLessThan(60);

    // Preview: the id filter narrows to one entry, whose payload shows in hex and ASCII.
    await page.getByTestId('filter-id').fill('0x01000008');
    expect(await text(page, 'shown')).toBe('1 of 3,001 entries');
    await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').first().click();
    await page.waitForSelector('[data-testid="hex"][data-entry="eor/portal:0x01000008"]');
    const hex = await text(page, 'hex');
    expect(hex.split('\n')[0]).toBe('00000000  70 6f 72 74 61 6c 20 66  69 6c 65 20 38 20 70 6f  |portal file 8 po|');
    expect(await text(page, 'entry')).toMatch(/Key\s+eor\/portal:0x01000008/);

    // Namespace and type filters.
    await page.getByTestId('filter-id').fill('');
    await page.getByTestId('filter-namespace').selectOption({ label: 'eor/cell (1,000)' });
    expect(await text(page, 'shown')).toBe('1,000 of 3,001 entries');
    await page.getByTestId('filter-type').selectOption({ label: 'Landblock (334)' });
    expect(await text(page, 'shown')).toBe('334 of 3,001 entries');
    await page.getByTestId('filter-namespace').selectOption({ label: 'eor/portal (2,000)' });
    expect(await text(page, 'shown')).toBe('0 of 3,001 entries');
    await page.getByTestId('filter-type').selectOption({ label: 'MotionTable (500)' });
    expect(await text(page, 'shown')).toBe('500 of 3,001 entries');
    const firstRow = page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').first();
    expect(await firstRow.innerText()).toMatch(/eor\/portal\s+0x09000003\s+MotionTable/);

    // Sorting by size, largest first.
    await page.getByTestId('filter-type').selectOption({ label: 'All types' });
    await page.getByTestId('filter-namespace').selectOption({ label: 'All namespaces' });
    const sizeHeader = page.locator('[data-testid="entry-table"] .vt-header [data-key="size"]');
    await sizeHeader.click();
    await sizeHeader.click();
    expect(await firstRow.innerText()).toMatch(/eor\/cell\s+0x[0-9A-F]{8}\s+Landblock\s+1,007/);

    // Kinematics.
    expect(await text(page, 'kinematics-summary')).toMatch(/^2 setups with a default motion table, 1 motion table, 2 cycles/);
    expect(await page.getByTestId('kin-cycles').innerText()).toMatch(/0x09000001\s+0x8000003D\s+0x45000005\s+\(30, 0, 0\)\s+—/);
    expect(await page.getByTestId('kin-setups').innerText()).toMatch(/0x02000002\s+0x09000001/);

    await page.screenshot({ path: resolve(ARTIFACTS, 'viewer.png'), fullPage: true });

    // The archive itself was only ever fetched in ranges.
    const archiveRequests = server.log.filter((r) => r.path === '/archives/test.zep');
    expect(archiveRequests.length).toBeGreaterThanOrEqual(3);
    for (const request of archiveRequests) {
      expect(request.range, JSON.stringify(request)).toMatch(/^bytes=\d+-\d+$/);
      expect(request.status).toBe(206);
    }
    const fetched = archiveRequests.reduce((sum, r) => {
      const [start, end] = r.range!.slice(6).split('-').map(Number);
      return sum + end! - start! + 1;
    }, 0);
    expect(fetched).toBeLessThan(testArchive.length);
    await page.close();
  });

  it('opens a local file from the file picker and from a drop', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/`);
    await page.locator('#file').setInputFiles({ name: 'picked.zep', mimeType: 'application/octet-stream', buffer: Buffer.from(testArchive) });
    await page.waitForSelector('body[data-state="ready"]');
    expect(await text(page, 'status')).toMatch(/^picked\.zep: 3,001 entries/);

    const small = writeArchive([{ namespace: 'dropped/ns', fileId: 7, payload: new Uint8Array([1, 2, 3]) }]);
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.zep'));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
    }, [...small]);
    await page.waitForFunction(() => document.querySelector('[data-testid="status"]')?.textContent?.startsWith('dropped.zep: 1 entry in 1 namespace,'));
    expect(await text(page, 'namespaces')).toMatch(/^dropped\/ns\s+1$/);
    await page.close();
  });

  it('says what is wrong when the archive cannot be opened', async () => {
    const page = await openViewer('/archives/missing.zep');
    expect(await page.getAttribute('body', 'data-state')).toBe('error');
    expect(await text(page, 'error')).toMatch(/Cannot open \/archives\/missing\.zep: Http: .*status 404/);
    await page.close();
  });

  it.skipIf(sampleArchive === undefined)('opens the converter\'s full archive of the sample pair', async () => {
    const expected = await ZepArchive.open(new Uint8Array(readFileSync(sampleArchive!)));
    const page = await openViewer('/archives/sample.zep');
    expect(await page.getAttribute('body', 'data-state')).toBe('ready');
    const count = expected.entryCount.toLocaleString('en-US');
    expect(await text(page, 'shown')).toBe(`${count} of ${count} entries`);
    const last = expected.entry(expected.entryCount - 1);
    await page.getByTestId('filter-id').fill(hex8(last.fileId));
    await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').last().click();
    await page.waitForSelector('[data-testid="hex"][data-entry]:not([data-entry=""])');
    expect(await page.getAttribute('[data-testid="hex"]', 'data-entry')).not.toBe('error');
    await page.screenshot({ path: resolve(ARTIFACTS, 'viewer-sample.png'), fullPage: true });
    for (const request of server.log.filter((r) => r.path === '/archives/sample.zep')) {
      expect(request.status).toBe(206);
    }
    await page.close();
  });
});

describe('viewer on a 400,000-entry archive', () => {
  it('scrolls to the last row and selects it from the keyboard', async () => {
    const big = syntheticArchive(400_000);
    const expected = await ZepArchive.open(big);
    const last = expected.entry(expected.entryCount - 1);
    files['/archives/big.zep'] = big;
    const page = await openViewer('/archives/big.zep');
    expect(await text(page, 'shown')).toBe('400,000 of 400,000 entries');
    const rows = page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])');
    await page.locator('[data-testid="entry-table"] .vt-viewport').evaluate((viewport) => {
      viewport.scrollTop = viewport.scrollHeight;
      viewport.dispatchEvent(new Event('scroll'));
    });
    await page.waitForFunction(() => {
      const rowsNow = [...document.querySelectorAll<HTMLElement>('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])')];
      return rowsNow.some((row) => row.dataset.row === '399999');
    });
    // The last row sits inside the viewport, not below it.
    const inside = await page.locator('[data-testid="entry-table"] .vt-viewport').evaluate((viewport) => {
      const row = viewport.querySelector<HTMLElement>('.vt-row[data-row="399999"]')!;
      const v = viewport.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      return r.top >= v.top && r.bottom <= v.bottom + 1;
    });
    expect(inside).toBe(true);
    await rows.first().click();
    await page.keyboard.press('End');
    await page.waitForSelector(`[data-testid="hex"][data-entry="${last.namespace}:0x${hex8(last.fileId)}"]`);
    expect(await text(page, 'entry')).toMatch(/Index record\s+399999/);
    await page.close();
  });
});
