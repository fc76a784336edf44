// End-to-end: the Scene view over the sample archive in headless Chromium. A click on the world map
// flies over landblock 0xA9B4 and its neighbours; the objects panel lists what buildLandblockScene
// places there, and a click picks what it shows; the cells toggle changes what is drawn
// (screenshots under test-results/).

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../../scripts/serve.mjs';
import { buildLandblockScene, decodeAnimation, decodeMotionTable, decodeSetup, hex8, idleCycle, ZepArchive, type PlacementSource } from '../../src';
import { neighbourhood } from '../../src/viewer/sceneView';
import { launch, type Browser } from './browser';
import { probe, shot } from './screenshots';

const WEB = resolve(import.meta.dirname, '../..');
const ARTIFACTS = resolve(WEB, 'test-results');
const sampleArchive = process.env.ZEP_SAMPLE_DIR !== undefined ? `${process.env.ZEP_SAMPLE_DIR}/full.zep` : undefined;
const hasSample = sampleArchive !== undefined && existsSync(sampleArchive);
const CENTRE = 0xa9b4ffff;
const CELLS = 'eor/cell';

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  if (!hasSample) return;
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  server = await startServer({ root: resolve(WEB, 'dist'), files: { '/archives/sample.zep': sampleArchive! } });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(`${server.url}/?url=${encodeURIComponent('/archives/sample.zep')}`);
  await page.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Whether setup `id` has an idle cycle with an animation of key frames, from its records alone. */
async function idles(archive: ZepArchive, id: number): Promise<boolean> {
  try {
    const table = decodeSetup(await archive.readFile('eor/portal', id), id).defaultMotionTable;
    if (table === null) return false;
    const cycle = idleCycle(decodeMotionTable(await archive.readFile('eor/portal', table), table));
    for (const anim of cycle?.anims ?? []) {
      if (decodeAnimation(await archive.readFile('eor/portal', anim.animId), anim.animId).numFrames > 0) return true;
    }
  } catch {
    // A damaged or missing record: the setup stands still, or is not drawn.
  }
  return false;
}

/**
 * What the panel must list: the scenes of the landblocks around 0xA9B4 that the archive holds,
 * built in Node; and how many of their objects are setups that idle.
 */
async function expectedCounts(): Promise<{ counts: Record<PlacementSource, number>; idling: number }> {
  const archive = await ZepArchive.open(new Uint8Array(readFileSync(sampleArchive!)));
  const counts: Record<PlacementSource, number> = { stab: 0, building: 0, scenery: 0, cell: 0, 'cell-stab': 0 };
  const setups = new Map<number, boolean>();
  let idling = 0;
  for (const id of neighbourhood(CENTRE)) {
    if (archive.indexOf(CELLS, id) < 0) continue;
    for (const object of (await buildLandblockScene(archive, id)).objects) {
      counts[object.source]++;
      if (object.modelId >>> 24 !== 0x02) continue;
      if (!setups.has(object.modelId)) setups.set(object.modelId, await idles(archive, object.modelId));
      if (setups.get(object.modelId)) idling++;
    }
  }
  return { counts, idling };
}

/** The draw calls of the frame shown after the last change. */
async function drawCallsAfter(change: () => Promise<void>): Promise<number> {
  const host = page.getByTestId('scene-host');
  await host.evaluate((element) => delete (element as HTMLElement).dataset.calls);
  await change();
  await page.waitForSelector('[data-testid="scene-host"][data-calls]');
  return Number(await host.getAttribute('data-calls'));
}

describe.skipIf(!hasSample)('Scene view', () => {
  it('flies over 0xA9B4 from the world map: everything placed is drawn and listed', async () => {
    const { counts: expected, idling } = await expectedCounts();
    expect(expected.building).toBeGreaterThan(0);
    expect(expected.cell).toBeGreaterThan(0);

    await page.getByTestId('tab-world').click();
    await page.waitForSelector('[data-testid="world-canvas"][data-state="done"]', { timeout: 60_000 });
    // The map spans the archive's landblocks, north up: find 0xA9B4's tile from the same ids.
    const archive = await ZepArchive.open(new Uint8Array(readFileSync(sampleArchive!)));
    const ns = archive.namespaces.find((n) => n.label === CELLS)!;
    const xs: number[] = [];
    const ys: number[] = [];
    for (let i = ns.firstEntry; i < ns.firstEntry + ns.entryCount; i++) {
      if (archive.fileTypeAt(i) !== 0xfe) continue;
      xs.push(archive.fileIdAt(i) >>> 24);
      ys.push((archive.fileIdAt(i) >>> 16) & 0xff);
    }
    const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const box = (await page.getByTestId('world-canvas').boundingBox())!;
    await page.mouse.click(
      box.x + (box.width * (0xa9 - minX + 0.5)) / (maxX - minX + 1),
      box.y + (box.height * (maxY - 0xb4 + 0.5)) / (maxY - minY + 1),
    );

    await page.waitForSelector('[data-testid="scene-host"][data-centre="0xA9B4FFFF"]');
    expect(await page.getByTestId('scene-id').inputValue()).toBe('A9B4');
    await page.waitForSelector('[data-testid="scene-host"][data-state="done"]', { timeout: 90_000 });
    await page.waitForSelector('[data-testid="scene-host"][data-calls]');
    expect(await page.getByTestId('scene-status').innerText()).toMatch(/^0xA9B4 and \d neighbours? in \d+\.\d s$/);

    const summary = page.getByTestId('scene-summary');
    const listed = {
      building: Number(await summary.getAttribute('data-building')),
      stab: Number(await summary.getAttribute('data-stab')),
      scenery: Number(await summary.getAttribute('data-scenery')),
      cell: Number(await summary.getAttribute('data-cell')),
      'cell-stab': Number(await summary.getAttribute('data-cell-stab')),
    };
    expect(listed).toEqual(expected);
    // Every object the scene lists is drawn, or its failure is among the problems.
    const total = Object.values(expected).reduce((a, b) => a + b, 0);
    const drawn = Number(await page.getByTestId('scene-host').getAttribute('data-drawn'));
    const failures = await page.locator('[data-testid="scene-problems"] li').allInnerTexts();
    expect(drawn + failures.filter((f) => / #\d+ /.test(f)).length).toBe(total);
    expect(drawn).toBeGreaterThan(0);
    // Every setup with an idle cycle plays it (an archive whose tables name no idle cycle has none).
    expect(Number(await page.getByTestId('scene-host').getAttribute('data-animated'))).toBe(idling);

    // The panel's rows: the centre's objects first, in the scene's order.
    const rows = page.locator('[data-testid="scene-objects"] .vt-layer .vt-row:not([hidden])');
    const first = (await buildLandblockScene(archive, CENTRE)).objects[0]!;
    expect(await rows.first().innerText()).toMatch(new RegExp(`^0xA9B4\\s+0\\s+${first.source}\\s+0x${hex8(first.modelId)}`));
    const sources = new Set((await rows.allInnerTexts()).map((row) => row.split(/\s+/)[2]));
    expect([...sources].every((s) => ['stab', 'building', 'scenery', 'cell', 'cell-stab'].includes(s!))).toBe(true);

    const png = await shot(page.getByTestId('scene-host'), resolve(ARTIFACTS, 'scene-a9b4.png'));
    const p = await probe(page, png);
    // Not the bare sky: ground and objects fill most of the view, in many colours.
    expect(p.centre).toBeGreaterThan(0.5);
    expect(p.colours).toBeGreaterThan(40);

    // A building's row flies the camera to it; a click on the middle of the view picks it again.
    const building = (await buildLandblockScene(archive, CENTRE)).objects.findIndex((o) => o.source === 'building');
    await page.locator('[data-testid="scene-objects"] .vt-viewport').evaluate((viewport, top) => (viewport.scrollTop = top), building * 24);
    const cell = (column: number, text: string) => page.locator(`.vt-cell:nth-child(${column})`, { hasText: new RegExp(`^${text}$`) });
    await rows.filter({ has: cell(1, '0xA9B4') }).filter({ has: cell(2, String(building)) }).click();
    const canvas = (await page.getByTestId('scene-canvas').boundingBox())!;
    await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    await page.waitForSelector(`[data-testid="scene-host"][data-picked="0xA9B4 #${building}"]`);
    await shot(page.getByTestId('scene-host'), resolve(ARTIFACTS, 'scene-a9b4-building.png'));
    await page.screenshot({ path: resolve(ARTIFACTS, 'scene-viewer.png') });
    expect(problems).toEqual([]);
  });

  it('shows and hides the cells with their toggle', async () => {
    const host = page.getByTestId('scene-host');
    // Rooms hide inside houses and under the ground: they are drawn on request only.
    expect(await page.getByTestId('scene-cells').isChecked()).toBe(false);
    const bareCalls = await drawCallsAfter(() => page.getByTestId('scene-terrain').uncheck());
    const bare = await shot(host, resolve(ARTIFACTS, 'scene-a9b4-without-terrain.png'));
    const cellCalls = await drawCallsAfter(() => page.getByTestId('scene-cells').check());
    const cells = await shot(host, resolve(ARTIFACTS, 'scene-a9b4-cells-without-terrain.png'));
    expect(cellCalls).toBeGreaterThan(bareCalls);
    // The pictures differ where the cells are.
    expect(Buffer.compare(bare, cells)).not.toBe(0);
    expect(await drawCallsAfter(() => page.getByTestId('scene-cells').uncheck())).toBe(bareCalls);
    await page.getByTestId('scene-cells').check();
    await drawCallsAfter(() => page.getByTestId('scene-terrain').check());
    await shot(host, resolve(ARTIFACTS, 'scene-a9b4-cells.png'));
    expect(problems).toEqual([]);
  });

  it('says so when the typed id is no landblock id, or names none the archive holds', async () => {
    const status = page.getByTestId('scene-status');
    await page.getByTestId('scene-id').fill('A9B4F');
    await page.getByTestId('scene-open').click();
    expect(await status.innerText()).toMatch(/^A landblock id is four hex digits/);
    // The sample's landblocks gather about 0xA9B4; the map's far corner holds none.
    await page.getByTestId('scene-id').fill('0x0000FFFF');
    await page.getByTestId('scene-open').click();
    await page.waitForSelector('[data-testid="scene-host"][data-centre="0x0000FFFF"][data-state="done"]');
    expect(await status.innerText()).toBe('No landblock 0x0000 in eor/cell.');
    expect(await page.getByTestId('scene-summary').innerText()).toMatch(/^0 landblocks: 0 buildings/);
    expect(problems).toEqual([]);
  });
});
