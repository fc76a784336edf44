// End-to-end: the viewer's pictures in headless Chromium (WebGL by software), each kept as a
// screenshot under test-results/ and probed: not blank, the shape where it should be.

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../../scripts/serve.mjs';
import { TERRAIN_COLOURS } from '../../src/viewer/terrain';
import {
  CELL_ID,
  CUBE_ID,
  ENVIRONMENT_ID,
  MAP_TYPES,
  MISSING_PART_ID,
  ORPHAN_CELL_ID,
  ORPHAN_ENVIRONMENT_ID,
  PHYSICS_CUBE_ID,
  SETUP_ID,
  TERRAIN_EAST,
  TERRAIN_WEST,
  pictureArchive,
} from '../helpers/pictureArchive';
import { zstd } from '../helpers/zepWriter';
import { decodeGfxObj, hex8, ZepArchive } from '../../src/zep';
import { launch, type Browser } from './browser';
import { selectEntry } from './entries';
import { probe as probeOn, shot as shotTo } from './screenshots';

const WEB = resolve(import.meta.dirname, '../..');
const ARTIFACTS = resolve(WEB, 'test-results');
const sampleArchive = process.env.ZEP_SAMPLE_DIR !== undefined ? `${process.env.ZEP_SAMPLE_DIR}/full.zep` : undefined;

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;
let page: Page;
/** Errors thrown in any page the tests open, checked after each test and after the first load. */
const problems: string[] = [];
const watch = (on: Page): Page => on.on('pageerror', (error) => problems.push(String(error)));

beforeAll(async () => {
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const files: Record<string, string | Uint8Array> = { '/archives/pictures.zep': pictureArchive(await zstd()) };
  if (sampleArchive !== undefined && existsSync(sampleArchive)) files['/archives/sample.zep'] = sampleArchive;
  server = await startServer({ root: resolve(WEB, 'dist'), files });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
  page = watch(await browser.context.newPage());
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${server.url}/?url=${encodeURIComponent('/archives/pictures.zep')}`);
  await page.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
  expect(problems.splice(0)).toEqual([]);
}, 180_000);

afterEach(() => {
  expect(problems.splice(0)).toEqual([]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Hue-like direction of a colour: channels over their sum, so that shading cancels out. */
function chroma([r, g, b]: readonly [number, number, number] | readonly number[]): number[] {
  const sum = r! + g! + b!;
  return [r! / sum, g! / sum, b! / sum];
}

function expectSameChroma(seen: [number, number, number], expected: readonly number[]): void {
  const [a, b] = [chroma(seen), chroma(expected)];
  expect(Math.max(...a.map((v, i) => Math.abs(v - b[i]!))), `${seen} against ${expected}`).toBeLessThan(0.03);
}

const select = (namespace: string, fileId: number, on: Page = page) => selectEntry(on, namespace, fileId);

const note = () => page.getByTestId('picture-note').innerText();
const probe = (png: Buffer, regions: [number, number, number, number][] = []) => probeOn(page, png, regions);
const shot = (target: Locator, name: string) => shotTo(target, resolve(ARTIFACTS, name));
const canvas = (): Locator => page.locator('[data-testid="model-host"] canvas');

describe('pictures', () => {
  it.each([
    { name: 'gfxobj', namespace: 'eor/portal', id: CUBE_ID, text: /^12 drawing and 12 physics triangles, bounding sphere radius 1\.732$/ },
    { name: 'gfxobj-physics', namespace: 'eor/portal', id: PHYSICS_CUBE_ID, text: /^0 drawing and 12 physics triangles, bounding sphere radius 1\.732$/ },
    // Placed by the 0x65 frames with the second part doubled; the first placement would give 3.464.
    { name: 'setup', namespace: 'eor/portal', id: SETUP_ID, text: new RegExp(`^2 parts, 24 drawing and 24 physics triangles, bounding sphere radius 5\\.315; parts not in the archive: 0x${hex8(MISSING_PART_ID)}$`) },
    { name: 'environment', namespace: 'eor/portal', id: ENVIRONMENT_ID, text: /^2 parts, 24 drawing .* radius 4\.500; 2 cell structures/ },
    { name: 'cell', namespace: 'eor/cell', id: CELL_ID, text: new RegExp(`radius 3\\.464; structure 2 of Environment eor/portal:0x${hex8(ENVIRONMENT_ID)}$`) },
  ])('draws the $name centred inside its view', async ({ name, namespace, id, text }) => {
    await select(namespace, id);
    expect(await page.getAttribute('[data-testid="picture"]', 'data-kind')).toBe('model');
    expect(await note()).toMatch(text);
    const p = await probe(await shot(canvas(), `picture-${name}.png`));
    expect(p.width).toBeGreaterThan(300);
    expect(p.centre).toBeGreaterThan(0.6);
    expect(p.ring).toBeGreaterThan(0.97);
    expect(p.colours).toBeGreaterThan(8);
  });

  it('toggles drawing polygons, physics polygons and the bounding sphere', async () => {
    await select('eor/portal', CUBE_ID);
    const drawn = await probe(await shot(canvas(), 'picture-layers-drawing.png'));
    await page.locator('#layer-drawing').uncheck();
    await page.locator('#layer-sphere').uncheck();
    const empty = await probe(await shot(canvas(), 'picture-layers-none.png'));
    expect(empty.centre).toBe(0);
    expect(empty.colours).toBe(1);
    await page.locator('#layer-physics').check();
    const physics = await probe(await shot(canvas(), 'picture-layers-physics.png'));
    expect(physics.centre).toBeGreaterThan(0.6);
    // Translucent physics faces are not the lit surfaces.
    expect(physics.colours).not.toBe(drawn.colours);
  });

  it('says so when a cell\'s Environment is not in the archive', async () => {
    await select('eor/cell', ORPHAN_CELL_ID);
    expect(await page.getAttribute('[data-testid="picture"]', 'data-kind')).toBe('none');
    expect(await note()).toBe(`Environment 0x${hex8(ORPHAN_ENVIRONMENT_ID)} of this cell is not in the archive; nothing to draw.`);
    expect(await canvas().isVisible()).toBe(false);
  });

  it('draws a landblock as a shaded heightmap, west on the left', async () => {
    await select('eor/cell', 0xa9b4ffff);
    expect(await page.getAttribute('[data-testid="picture"]', 'data-kind')).toBe('landblock');
    const p = await probe(await shot(page.getByTestId('landblock-canvas'), 'picture-landblock.png'), [
      [0.05, 0.1, 0.3, 0.9],
      [0.7, 0.1, 0.95, 0.9],
    ]);
    expectSameChroma(p.means[0]!, TERRAIN_COLOURS[TERRAIN_WEST]!);
    expectSameChroma(p.means[1]!, TERRAIN_COLOURS[TERRAIN_EAST]!);
    expect(await page.getByTestId('picture').innerText()).toMatch(new RegExp(`type ${TERRAIN_EAST}: 45 points\\s+type ${TERRAIN_WEST}: 36 points`));
  });

  it('assembles the world map from batched reads, north up, and selects a clicked landblock', async () => {
    const before = server.log.length;
    await page.getByTestId('tab-world').click();
    await page.waitForSelector('[data-testid="world-canvas"][data-state="done"]');
    expect(await page.getByTestId('world-status').innerText()).toMatch(/^9 of 9 landblocks in \d+\.\d s, 1 request$/);
    // Nine landblocks lie close together in the archive: their reads are merged into one request.
    // (The decode worker's script, fetched on the first decode when the pool is on, is no read of the archive.)
    expect(server.log.slice(before).filter((r) => r.path.endsWith('.zep')).length).toBe(1);
    const map = page.getByTestId('world-canvas');
    const third = 1 / 3;
    const cellOf = (column: number, row: number): [number, number, number, number] => [
      (column + 0.3) * third, (row + 0.3) * third, (column + 0.7) * third, (row + 0.7) * third,
    ];
    // Rows run north to south: the top-left tile is the north-west landblock (x 0xA8, y 0xB5).
    const p = await probe(await shot(map, 'picture-world.png'), [cellOf(0, 0), cellOf(2, 0), cellOf(0, 2), cellOf(2, 2)]);
    expect(p.colours).toBeGreaterThan(12);
    expectSameChroma(p.means[0]!, TERRAIN_COLOURS[MAP_TYPES[0]![2]!]!);
    expectSameChroma(p.means[1]!, TERRAIN_COLOURS[MAP_TYPES[2]![2]!]!);
    expectSameChroma(p.means[2]!, TERRAIN_COLOURS[MAP_TYPES[0]![0]!]!);
    expectSameChroma(p.means[3]!, TERRAIN_COLOURS[MAP_TYPES[2]![0]!]!);

    const box = (await map.boundingBox())!;
    await page.mouse.click(box.x + box.width * (0.5 * third), box.y + box.height * (0.5 * third));
    await page.waitForSelector('[data-testid="picture"][data-picture="eor/cell:0xA8B5FFFF"][data-kind="landblock"]');
    expect(await page.getByTestId('entry').innerText()).toMatch(/Key\s+eor\/cell:0xA8B5FFFF/);
    await page.screenshot({ path: resolve(ARTIFACTS, 'viewer-world.png') });
  });
});

describe('layout at 1400 x 900', () => {
  it('keeps the entry table out of the entry panel and namespaces whole', async () => {
    await select('eor/portal', CUBE_ID);
    await page.getByTestId('filter-id').fill('');
    await page.getByTestId('filter-namespace').selectOption('');
    const offsetHeading = (await page.locator('[data-testid="entry-table"] .vt-header [data-key="offset"]').boundingBox())!;
    const panel = (await page.locator('.preview').boundingBox())!;
    expect(offsetHeading.x + offsetHeading.width).toBeLessThanOrEqual(panel.x);
    const cuts = await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden]) .vt-cell:nth-child(2)').evaluateAll((cells) =>
      cells.filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent),
    );
    expect(await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').count()).toBeGreaterThan(5);
    expect(cuts).toEqual([]);
    await page.locator('.preview').screenshot({ path: resolve(ARTIFACTS, 'entry-panel.png') });
  });
});

describe.skipIf(sampleArchive === undefined)('pictures of the converter\'s archive of the sample pair', () => {
  it('draws its first graphics object and maps every landblock', async () => {
    const sample = watch(await browser.context.newPage());
    await sample.setViewportSize({ width: 1400, height: 900 });
    await sample.goto(`${server.url}/?url=${encodeURIComponent('/archives/sample.zep')}`);
    await sample.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
    await sample.getByTestId('filter-type').selectOption('1');
    await sample.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').first().click();
    await sample.waitForSelector('[data-testid="picture"][data-picture^="eor/portal:"]');
    expect(await sample.getAttribute('[data-testid="picture"]', 'data-kind')).toBe('model');
    expect(await sample.getByTestId('picture-note').innerText()).toMatch(/^[1-9][\d,]* drawing and \d[\d,]* physics triangles/);
    const png = await shot(sample.locator('[data-testid="model-host"] canvas'), 'picture-sample-gfxobj.png');
    const p = await probe(png);
    expect(p.centre).toBeGreaterThan(0.2);
    expect(p.ring).toBeGreaterThan(0.9);

    await sample.getByTestId('tab-world').click();
    await sample.waitForSelector('[data-testid="world-canvas"][data-state="done"]', { timeout: 60_000 });
    expect(await sample.getByTestId('world-status').innerText()).toMatch(/^([\d,]+) of \1 landblocks in /);
    const map = await probe(await shot(sample.getByTestId('world-canvas'), 'picture-sample-world.png'));
    expect(map.colours).toBeGreaterThan(50);
    await sample.close();
  });
  it('draws a graphics object of it with its textures', async (context) => {
    // The first graphics object whose surfaces the archive holds: a sample pair without them has nothing to show.
    const archive = await ZepArchive.open(new Uint8Array(readFileSync(sampleArchive!)));
    let chosen: number | undefined;
    for (const entry of archive.entries()) {
      if (entry.fileType !== 1 || entry.pruned) continue;
      let obj;
      try {
        obj = decodeGfxObj(await archive.read(entry), entry.fileId);
      } catch {
        continue; // the sample damages a few records on purpose
      }
      if (obj.drawingPolygons.length > 0 && obj.surfaces.length > 0 && obj.surfaces.every((id) => archive.find('eor/portal', id) !== undefined)) {
        chosen = entry.fileId;
        break;
      }
    }
    if (chosen === undefined) {
      console.warn('note: no graphics object of the sample archive names surfaces it holds; the textured sample picture is skipped');
      context.skip();
    }
    const sample = watch(await browser.context.newPage());
    await sample.setViewportSize({ width: 1400, height: 900 });
    await sample.goto(`${server.url}/?url=${encodeURIComponent('/archives/sample.zep')}`);
    await sample.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
    await select('eor/portal', chosen!, sample);
    expect(await sample.getAttribute('[data-testid="picture"]', 'data-missing')).toBe('0');
    expect(Number(await sample.getAttribute('[data-testid="picture"]', 'data-textures'))).toBeGreaterThan(0);
    const p = await probe(await shot(sample.locator('[data-testid="model-host"] canvas'), 'picture-sample-textured.png'));
    expect(p.centre).toBeGreaterThan(0.2);
    expect(p.colours).toBeGreaterThan(30);
    await sample.close();
  });

  it('shows the textures of it in the grid', async () => {
    const sample = watch(await browser.context.newPage());
    await sample.setViewportSize({ width: 1400, height: 900 });
    await sample.goto(`${server.url}/?url=${encodeURIComponent('/archives/sample.zep')}`);
    await sample.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
    await sample.getByTestId('tab-textures').click();
    const cells = sample.locator('[data-testid="texture-cell"]:not([hidden])');
    await expect.poll(() => cells.evaluateAll((list) => list.filter((c) => (c as HTMLElement).dataset.state === 'loading').length)).toBe(0);
    const states = await cells.evaluateAll((list) => list.map((c) => (c as HTMLElement).dataset.state));
    expect(states.length).toBeGreaterThan(0);
    expect(states.filter((s) => s === 'done').length).toBeGreaterThan(0);
    await shot(sample.getByTestId('texture-grid'), 'picture-sample-textures.png');
    await sample.close();
  });
});
