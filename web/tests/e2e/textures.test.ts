// End-to-end: textures in headless Chromium. textureToRgba against the reference decoder pixel for
// pixel in every format (JPEG, made by the browser's own encoder, within a small tolerance); the
// viewer's textured models (screenshots under test-results/), its texture grid and palettes.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../../scripts/serve.mjs';
import { formatKey, hex8, ZepArchive } from '../../src/zep';
import { readPng } from '../helpers/png';
import { writePalette, writeRenderSurface, writeSurface, writeSurfaceTexture } from '../helpers/recordWriter';
import * as tx from '../helpers/textureArchive';
import { FORMATS, textureFixtures, type TextureFixture } from '../helpers/textureFixtures';
import { referenceRgba } from '../helpers/textureReference';
import { writeArchive, zstd, type TestEntry } from '../helpers/zepWriter';
import { launch, type Browser } from './browser';
import { selectEntry } from './entries';
import { probe, shot } from './screenshots';

const WEB = resolve(import.meta.dirname, '../..');
const tool = process.env.ZEP_TOOL !== undefined && existsSync(process.env.ZEP_TOOL) ? process.env.ZEP_TOOL : undefined;
const hasTexture = tool !== undefined && spawnSync(tool, ['texture', '--help']).status === 0;
const sampleArchive = process.env.ZEP_SAMPLE_DIR !== undefined ? `${process.env.ZEP_SAMPLE_DIR}/full.zep` : undefined;
const ARTIFACTS = resolve(WEB, 'test-results');
const JPEG_SIZE = { width: 24, height: 17 };
const JPEG_RS = 0x06000400;
const BROKEN_JPEG_RS = 0x06000401;
const UNKNOWN_FORMAT_RS = 0x06000402;

let browser: Browser;
let server: Awaited<ReturnType<typeof startServer>>;
let readerPage: Page;
let viewer: Page;
let jpeg: Uint8Array;
const files: Record<string, Uint8Array> = {};

/** The picture the browser encodes as JPEG: smooth, so that its encoding error stays small. */
function gradient(width: number, height: number): Uint8Array {
  const out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) out.set([Math.round((255 * x) / (width - 1)), Math.round((255 * y) / (height - 1)), 128, 255], 4 * (y * width + x));
  }
  return out;
}

const toHex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');

interface Decoded {
  rgba?: string;
  width?: number;
  height?: number;
  error?: { code: string; field: string; message: string };
}

/** textureToRgba in the page, on RenderSurface and Palette payloads given in hex. */
function decodeInPage(items: { surface: string; palette?: string }[]): Promise<Decoded[]> {
  return readerPage.evaluate(async (items) => {
    const bytes = (hex: string) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
    const { decodePalette, decodeRenderSurface, textureToRgba } = window.zepTextures;
    return Promise.all(
      items.map(async ({ surface, palette }) => {
        try {
          const rs = decodeRenderSurface(bytes(surface), 0x06000001);
          const image = await textureToRgba(rs, palette === undefined ? undefined : decodePalette(bytes(palette), 0x04000001));
          return { width: image.width, height: image.height, rgba: Array.from(image.rgba, (b) => b.toString(16).padStart(2, '0')).join('') };
        } catch (error) {
          const e = error as { code: string; field: string; message: string };
          return { error: { code: e.code, field: e.field, message: e.message } };
        }
      }),
    );
  }, items);
}

const surfaceHex = (f: TextureFixture, id = 0x06000001) => toHex(writeRenderSurface({ id, width: f.width, height: f.height, format: f.format, data: f.data, defaultPalette: 0x04000001 }));

function jpegEntries(): TestEntry[] {
  const portal = (fileId: number, fileType: number, payload: Uint8Array): TestEntry => ({ namespace: tx.PORTAL, fileId, fileType, payload });
  const { width, height } = JPEG_SIZE;
  // A frame header of the right size, then bytes no decoder takes.
  const broken = Uint8Array.of(0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xff, 0xda, 0, 2, 1, 2, 3, 4, 0xff, 0xd9);
  return [
    portal(JPEG_RS, 6, writeRenderSurface({ id: JPEG_RS, width, height, format: FORMATS.JPEG, data: jpeg })),
    portal(0x05000400, 5, writeSurfaceTexture({ id: 0x05000400, renderSurfaces: [JPEG_RS] })),
    portal(0x08000400, 8, writeSurface({ flags: 2, textureId: 0x05000400 })),
    portal(BROKEN_JPEG_RS, 6, writeRenderSurface({ id: BROKEN_JPEG_RS, width: 8, height: 8, format: FORMATS.JPEG, data: broken })),
    portal(UNKNOWN_FORMAT_RS, 6, writeRenderSurface({ id: UNKNOWN_FORMAT_RS, width: 2, height: 2, format: 7, data: new Uint8Array(4) })),
  ];
}

beforeAll(async () => {
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  server = await startServer({ root: resolve(WEB, 'dist'), files });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
  readerPage = await browser.context.newPage();
  await readerPage.goto(`${server.url}/bench.html`);
  await readerPage.waitForFunction(() => 'zepTextures' in window);
  // The browser's own encoder makes the JPEG fixture: no file from elsewhere.
  const encoded = await readerPage.evaluate(
    async ({ width, height, pixels }) => {
      const canvas = new OffscreenCanvas(width, height);
      canvas.getContext('2d')!.putImageData(new ImageData(Uint8ClampedArray.from(pixels), width, height), 0, 0);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.95 });
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    },
    { ...JPEG_SIZE, pixels: Array.from(gradient(JPEG_SIZE.width, JPEG_SIZE.height)) },
  );
  jpeg = Uint8Array.from(encoded);
  files['/archives/textures.zep'] = writeArchive([...tx.textureEntries(), ...jpegEntries()], await zstd());
  viewer = await browser.context.newPage();
  await viewer.setViewportSize({ width: 1400, height: 900 });
  const problems: string[] = [];
  viewer.on('pageerror', (error) => problems.push(String(error)));
  await viewer.goto(`${server.url}/?url=${encodeURIComponent('/archives/textures.zep')}`);
  await viewer.waitForSelector('body[data-state="ready"]', { timeout: 30_000 });
  expect(problems).toEqual([]);
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Largest and mean channel difference. */
function difference(a: Uint8Array, b: Uint8Array): { worst: number; mean: number } {
  let worst = 0;
  let total = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i]! - b[i]!);
    worst = Math.max(worst, d);
    total += d;
  }
  return { worst, mean: total / a.length };
}

describe.skipIf(!hasTexture)('JPEG textures decoded by Chromium and by zep texture', () => {
  it('agree within a small tolerance, on the fixture and every JPEG of the sample archive', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'zep-jpeg-'));
    try {
      const archives = [join(dir, 'textures.zep')];
      writeFileSync(archives[0]!, files['/archives/textures.zep']!);
      if (sampleArchive !== undefined && existsSync(sampleArchive)) archives.push(sampleArchive);
      let compared = 0;
      for (const path of archives) {
        const archive = await ZepArchive.open(new Uint8Array(readFileSync(path)));
        for (const entry of archive.entries()) {
          if (entry.fileType !== 6) continue;
          const payload = await archive.read(entry);
          if (new DataView(payload.buffer, payload.byteOffset).getUint32(16, true) !== FORMATS.JPEG || entry.fileId === BROKEN_JPEG_RS) continue;
          const out = join(dir, 'out.png');
          rmSync(out, { force: true });
          const run = spawnSync(tool!, ['texture', path, formatKey(entry), out], { encoding: 'utf8' });
          const [ours] = await decodeInPage([{ surface: toHex(payload) }]);
          if (run.status !== 0) {
            expect(ours!.error, `${formatKey(entry)}: zep texture says ${run.stderr}`).toBeDefined();
            continue;
          }
          const png = readPng(readFileSync(out));
          expect(ours!.error, formatKey(entry)).toBeUndefined();
          expect([ours!.width, ours!.height]).toEqual([png.width, png.height]);
          const d = difference(Buffer.from(ours!.rgba!, 'hex'), png.rgba);
          expect(d.worst, formatKey(entry)).toBeLessThanOrEqual(12);
          expect(d.mean, formatKey(entry)).toBeLessThan(1.5);
          compared++;
        }
      }
      expect(compared).toBeGreaterThan(0);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('textureToRgba in Chromium', () => {
  it('equals the reference decoder pixel for pixel in every format, size and DXT mode', async () => {
    const fixtures = textureFixtures();
    const results = await decodeInPage(
      fixtures.map((f) => ({ surface: surfaceHex(f), ...(f.palette !== undefined ? { palette: toHex(writePalette({ id: 0x04000001, colours: f.palette })) } : {}) })),
    );
    fixtures.forEach((f, i) => {
      expect(results[i]!.error, f.name).toBeUndefined();
      expect(results[i]!.rgba, f.name).toBe(toHex(referenceRgba(f.format, f.width, f.height, f.data, f.palette)!));
    });
  });

  it('decodes JPEG with the browser\'s decoder, close to the picture encoded', async () => {
    const [result] = await decodeInPage([{ surface: surfaceHex({ name: 'jpeg', format: FORMATS.JPEG, ...JPEG_SIZE, data: jpeg }) }]);
    expect(result!.error).toBeUndefined();
    const { worst, mean } = difference(Buffer.from(result!.rgba!, 'hex'), gradient(JPEG_SIZE.width, JPEG_SIZE.height));
    expect(worst).toBeLessThanOrEqual(16);
    expect(mean).toBeLessThan(3);
  });

  it.each([
    ['a JPEG that does not decode', { name: '', format: FORMATS.JPEG, width: 8, height: 8, data: Uint8Array.of(0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xff, 0xd9) }, ['BadValue', 'data'], /JPEG data does not decode: /],
    ['a P8 texture without its palette', { name: '', format: FORMATS.P8, width: 2, height: 1, data: Uint8Array.of(0, 1) }, ['Missing', 'defaultPalette'], /P8 data needs a palette/],
    ['an unknown format', { name: '', format: 0x31545845, width: 4, height: 4, data: new Uint8Array(8) }, ['Unsupported', 'pixelFormat'], /unsupported pixel format 827611205$/],
  ])('refuses %s with the record\'s error', async (_, fixture, [code, field], message) => {
    const [result] = await decodeInPage([{ surface: surfaceHex(fixture) }]);
    expect([result!.error?.code, result!.error?.field]).toEqual([code, field]);
    expect(result!.error!.message).toMatch(message);
  });
});

const select = (namespace: string, fileId: number, on: Page = viewer) => selectEntry(on, namespace, fileId);

const pictureData = (name: string) => viewer.getAttribute('[data-testid="picture"]', `data-${name}`);
const note = () => viewer.getByTestId('picture-note').innerText();
const modelCanvas = () => viewer.locator('[data-testid="model-host"] canvas');

/** Whether this browser offers S3TC with its sRGB forms, which the viewer needs to upload DXT as stored. */
function s3tc(): Promise<boolean> {
  return viewer.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    return gl !== null && gl.getExtension('WEBGL_compressed_texture_s3tc') !== null && gl.getExtension('WEBGL_compressed_texture_s3tc_srgb') !== null;
  });
}

describe('textured models in the viewer', () => {
  it.each([
    { name: 'gfxobj', namespace: tx.PORTAL, id: tx.TEXTURED_CUBE, textures: 6, text: /^12 drawing and 12 physics triangles, bounding sphere radius 1\.732$/ },
    { name: 'setup', namespace: tx.PORTAL, id: tx.TEXTURED_SETUP, textures: 10, text: /^2 parts, 24 drawing and 24 physics triangles.*; 1 surface drawn grey: 0x08000204 \(Missing: Surface 0x08000204, field textureId at byte 4: SurfaceTexture 0x05000999 is in none of eor\/highres, eor\/portal, eor\/cell\)$/ },
    { name: 'cell', namespace: 'eor/cell', id: tx.TEXTURED_CELL, textures: 6, text: /structure 0 of Environment eor\/portal:0x0D000100$/ },
  ])('draws the $name with its textures', async ({ name, namespace, id, textures, text }) => {
    await select(namespace, id);
    expect(await pictureData('kind')).toBe('model');
    expect(await note()).toMatch(text);
    expect(Number(await pictureData('textures'))).toBe(textures);
    const p = await probe(viewer, await shot(modelCanvas(), resolve(ARTIFACTS, `texture-model-${name}.png`)));
    // Textured in noise of every colour: neither flat grey nor empty.
    expect(p.centre).toBeGreaterThan(0.5);
    expect(p.colours).toBeGreaterThan(200);
    expect(p.saturated).toBeGreaterThan(0.3);
  });

  it('decodes nothing when a model appears again', async () => {
    await select(tx.PORTAL, tx.MIXED_CUBE);
    await select(tx.PORTAL, tx.TEXTURED_CUBE);
    expect(await pictureData('decodes')).toBe('0');
    await select(tx.PORTAL, tx.TEXTURED_SETUP);
    expect(await pictureData('decodes')).toBe('0');
  });

  it('uploads DXT textures of whole blocks as stored where the browser takes S3TC, the rest as RGBA', async () => {
    await select(tx.PORTAL, tx.MIXED_CUBE);
    // The clip map (DXT1) and the DXT5 texture are 16 x 16.
    expect(await pictureData('compressed')).toBe((await s3tc()) ? '2' : '0');
    expect(await pictureData('missing')).toBe('1');
    const grid = Array.from({ length: 36 }, (_, i): [number, number, number, number] => [(i % 6) / 6, Math.floor(i / 6) / 6, (i % 6) / 6 + 1 / 6, Math.floor(i / 6) / 6 + 1 / 6]);
    const p = await probe(viewer, await shot(modelCanvas(), resolve(ARTIFACTS, 'texture-model-mixed.png')), grid);
    expect(p.centre).toBeGreaterThan(0.5);

    // The same model with every texture decoded here: the GPU's reading of the blocks looks the same.
    const decoded = await browser.context.newPage();
    await decoded.setViewportSize({ width: 1400, height: 900 });
    await decoded.goto(`${server.url}/?s3tc=off&url=${encodeURIComponent('/archives/textures.zep')}`);
    await decoded.waitForSelector('body[data-state="ready"]');
    await select(tx.PORTAL, tx.MIXED_CUBE, decoded);
    expect(await decoded.getAttribute('[data-testid="picture"]', 'data-compressed')).toBe('0');
    const q = await probe(decoded, await shot(decoded.locator('[data-testid="model-host"] canvas'), resolve(ARTIFACTS, 'texture-model-mixed-rgba.png')), grid);
    const differences = p.means.map((mean, i) => Math.max(...mean.map((v, k) => Math.abs(v - q.means[i]![k]!))));
    expect(Math.max(...differences)).toBeLessThan(8);
    await decoded.close();
  });
});

describe('texture browser', () => {
  it('shows every RenderSurface as a thumbnail with its format, size and palette', async () => {
    await viewer.getByTestId('tab-textures').click();
    // 12 grid formats, the high-resolution one, the clip map, and three JPEG or unknown-format ones.
    const status = () => viewer.getByTestId('texture-status').innerText();
    const cells = viewer.locator('[data-testid="texture-cell"]:not([hidden])');
    const seen = new Map<string, [string, string]>();
    const look = async () => {
      await expect.poll(() => cells.evaluateAll((list) => list.filter((c) => (c as HTMLElement).dataset.state === 'loading').length)).toBe(0);
      const states = await cells.evaluateAll((list) => list.map((c) => [c.getAttribute('title') ?? '', (c as HTMLElement).dataset.state ?? '', c.textContent ?? ''] as [string, string, string]));
      for (const [title, state, text] of states) seen.set(title, [state, text]);
      return states.length;
    };
    // Only the cells in view are decoded; the rest when scrolled to.
    const inView = await look();
    expect(await status()).toBe(`17 textures (RenderSurfaces), ${inView} decoded so far`);
    await viewer.locator('.tg-viewport').evaluate((v) => v.scrollTo(0, v.scrollHeight));
    await expect.poll(status).toBe('17 textures (RenderSurfaces), 17 decoded so far');
    await look();
    const states = [...seen].map(([title, [state, text]]) => [title, state, text]);
    expect(states).toHaveLength(17);
    const byTitle = (part: string) => states.find(([title]) => title!.includes(part));
    expect(byTitle(`0x${hex8(UNKNOWN_FORMAT_RS)}`)?.[1]).toBe('error');
    expect(byTitle(`0x${hex8(UNKNOWN_FORMAT_RS)}`)?.[0]).toMatch(/unsupported pixel format 7$/);
    expect(byTitle(`0x${hex8(BROKEN_JPEG_RS)}`)?.[1]).toBe('error');
    expect(states.filter(([, state]) => state === 'done')).toHaveLength(15);
    expect(byTitle(`eor/portal:0x${hex8(tx.renderSurfaceId(tx.GRID_FORMATS.indexOf(FORMATS.P8)))}`)?.[2]).toBe(`0x${hex8(tx.renderSurfaceId(5))}P8 7×9palette 0x${hex8(tx.DEFAULT_PALETTE)}`);
    expect(byTitle(`eor/portal:0x${hex8(JPEG_RS)}`)?.[2]).toBe(`0x${hex8(JPEG_RS)}JPEG 24×17`);
    await viewer.locator('.tg-viewport').evaluate((v) => v.scrollTo(0, 0));
    const p = await probe(viewer, await shot(viewer.getByTestId('texture-grid'), resolve(ARTIFACTS, 'texture-grid.png')));
    expect(p.colours).toBeGreaterThan(200);
  });

  it('shows a selected texture beside the grid, texel for texel', async () => {
    const index = tx.GRID_FORMATS.indexOf(FORMATS.R5G6B5);
    await viewer.locator(`[data-testid="texture-cell"][title="eor/portal:0x${hex8(tx.renderSurfaceId(index))}"]`).click();
    await viewer.waitForSelector(`[data-testid="picture"][data-picture="eor/portal:0x${hex8(tx.renderSurfaceId(index))}"]`);
    expect(await note()).toBe('R5G6B5, 16 x 16');
    const t = tx.gridTexture(index);
    const shown = await viewer.getByTestId('texture-canvas').evaluate((c: HTMLCanvasElement) => Array.from(c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data));
    expect(toHex(Uint8Array.from(shown))).toBe(toHex(referenceRgba(t.format, t.width, t.height, t.data)!));
    await shot(viewer.locator('.preview'), resolve(ARTIFACTS, 'texture-selected.png'));
  });
});

describe('texture records in the entry panel', () => {
  it('shows a palette\'s colours', async () => {
    await select(tx.PORTAL, tx.OVERRIDE_PALETTE);
    expect([await pictureData('kind'), await note()]).toEqual(['palette', '200 colours']);
    // Swatches of 16 pixels, 16 to a row: colour 17 is the second row's second swatch.
    const pixel = await viewer.getByTestId('texture-canvas').evaluate((c: HTMLCanvasElement) => Array.from(c.getContext('2d')!.getImageData(24, 24, 1, 1).data));
    const c = tx.overridePalette[17]!;
    const alpha = c >>> 24;
    // Canvas pixels are stored premultiplied: colour channels of translucent swatches come back rounded.
    expect(pixel[3]).toBe(alpha);
    if (alpha === 255) expect(pixel.slice(0, 3)).toEqual([(c >>> 16) & 255, (c >>> 8) & 255, c & 255]);
  });

  it.each([
    ['a Surface through its palette override', tx.OVERRIDE_SURFACE, new RegExp(`^texture 0x05000105 -> RenderSurface eor/portal:0x06000105: P8, 7 x 9, default palette 0x${hex8(tx.DEFAULT_PALETTE)}, drawn with palette 0x${hex8(tx.OVERRIDE_PALETTE)}, flags 0x2, translucency 0$`)],
    ['a solid-colour Surface', tx.SOLID_SURFACE, /^solid colour 0xFF3080E0, flags 0x1$/],
    ['a SurfaceTexture by its first RenderSurface', tx.textureId(0), /^RenderSurface eor\/highres:0x06000100: A8R8G8B8, 32 x 32$/],
  ])('shows %s', async (_, id, text) => {
    await select(tx.PORTAL, id);
    expect(await pictureData('kind')).toBe('image');
    expect(await note()).toMatch(text);
  });
});
