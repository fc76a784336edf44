// End-to-end: the viewer's pictures in headless Chromium (WebGL by software), each kept as a
// screenshot under test-results/ and probed: not blank, the shape where it should be.

import { existsSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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
import { hex8 } from '../../src/zep';
import { launch, type Browser } from './browser';

const WEB = resolve(import.meta.dirname, '../..');
const ARTIFACTS = resolve(WEB, 'test-results');
const sampleArchive = process.env.ZEP_SAMPLE_DIR !== undefined ? `${process.env.ZEP_SAMPLE_DIR}/full.zep` : undefined;

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;
let page: Page;

beforeAll(async () => {
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const files: Record<string, string | Uint8Array> = { '/archives/pictures.zep': pictureArchive(await zstd()) };
  if (sampleArchive !== undefined && existsSync(sampleArchive)) files['/archives/sample.zep'] = sampleArchive;
  server = await startServer({ root: resolve(WEB, 'dist'), files });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(`${server.url}/?url=${encodeURIComponent('/archives/pictures.zep')}`);
  await page.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
  expect(problems).toEqual([]);
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Probe {
  width: number;
  height: number;
  /** Share of the central fifth (each way) that differs from the background. */
  centre: number;
  /** Share of the outer 4 % ring that is background. */
  ring: number;
  /** Colours after dropping the low four bits of each channel. */
  colours: number;
  /** Mean colour of a region given as fractions of the image: [left, top, right, bottom]. */
  means: [number, number, number][];
}

/** Decodes a saved screenshot in the page and measures it; the background is the top-left pixel. */
async function probe(png: Buffer, regions: [number, number, number, number][] = []): Promise<Probe> {
  return page.evaluate(
    async ({ data, regions }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      const { width, height, data: px } = context.getImageData(0, 0, bitmap.width, bitmap.height);
      const at = (x: number, y: number) => 4 * (y * width + x);
      const bg = [px[0]!, px[1]!, px[2]!];
      const isBg = (i: number) => Math.abs(px[i]! - bg[0]!) + Math.abs(px[i + 1]! - bg[1]!) + Math.abs(px[i + 2]! - bg[2]!) < 24;
      let centre = 0, centreAll = 0, ring = 0, ringAll = 0;
      const colours = new Set<number>();
      const edge = Math.max(2, Math.round(0.04 * Math.min(width, height)));
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const i = at(x, y);
          colours.add(((px[i]! >> 4) << 8) | ((px[i + 1]! >> 4) << 4) | (px[i + 2]! >> 4));
          if (Math.abs(x - width / 2) < width / 10 && Math.abs(y - height / 2) < height / 10) {
            centreAll++;
            if (!isBg(i)) centre++;
          }
          if (x < edge || y < edge || x >= width - edge || y >= height - edge) {
            ringAll++;
            if (isBg(i)) ring++;
          }
        }
      }
      const means = regions.map(([l, t, right, bottom]) => {
        let r = 0, g = 0, b = 0, n = 0;
        for (let y = Math.floor(t * height); y < Math.floor(bottom * height); y++) {
          for (let x = Math.floor(l * width); x < Math.floor(right * width); x++) {
            const i = at(x, y);
            r += px[i]!;
            g += px[i + 1]!;
            b += px[i + 2]!;
            n++;
          }
        }
        return [r / n, g / n, b / n] as [number, number, number];
      });
      return { width, height, centre: centre / centreAll, ring: ring / ringAll, colours: colours.size, means };
    },
    { data: png.toString('base64'), regions },
  );
}

/** Hue-like direction of a colour: channels over their sum, so that shading cancels out. */
function chroma([r, g, b]: readonly [number, number, number] | readonly number[]): number[] {
  const sum = r! + g! + b!;
  return [r! / sum, g! / sum, b! / sum];
}

function expectSameChroma(seen: [number, number, number], expected: readonly number[]): void {
  const [a, b] = [chroma(seen), chroma(expected)];
  expect(Math.max(...a.map((v, i) => Math.abs(v - b[i]!))), `${seen} against ${expected}`).toBeLessThan(0.03);
}

async function select(namespace: string, fileId: number): Promise<void> {
  await page.getByTestId('tab-entries').click();
  const value = await page
    .locator('[data-testid="filter-namespace"] option')
    .evaluateAll((options, label) => options.find((o) => o.textContent?.startsWith(`${label} `))?.getAttribute('value'), namespace);
  await page.getByTestId('filter-namespace').selectOption(value!);
  await page.getByTestId('filter-id').fill(hex8(fileId));
  await page.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').first().click();
  await page.waitForSelector(`[data-testid="picture"][data-picture="${namespace}:0x${hex8(fileId)}"]`);
}

const note = () => page.getByTestId('picture-note').innerText();
const canvas = (): Locator => page.locator('[data-testid="model-host"] canvas');

/** The element's whole pixels only: a box at a fractional position would bring in a row of the page. */
async function shot(target: Locator, name: string): Promise<Buffer> {
  await target.scrollIntoViewIfNeeded();
  const box = (await target.boundingBox())!;
  const x = Math.ceil(box.x);
  const y = Math.ceil(box.y);
  const clip = { x, y, width: Math.floor(box.x + box.width) - x, height: Math.floor(box.y + box.height) - y };
  return target.page().screenshot({ path: resolve(ARTIFACTS, name), clip });
}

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
    expect(server.log.length - before).toBe(1);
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
    const sample = await browser.context.newPage();
    await sample.setViewportSize({ width: 1400, height: 900 });
    const problems: string[] = [];
    sample.on('pageerror', (error) => problems.push(String(error)));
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
    expect(problems).toEqual([]);
    await sample.close();
  });
});
