// textureToRgba against `zep texture` (the C++ decoder writing RGBA PNGs): the fixture archive's
// textures in every format and its Surfaces, damaged records refused by both, and every texture of
// the converter's sample archive when ZEP_SAMPLE_DIR holds one. ZEP_TOOL is the built `zep`; an older
// one without the texture command skips this, except under CI.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  decodePalette,
  decodeRenderSurface,
  findNamespace,
  isRecordError,
  PixelFormat,
  resolveSurface,
  surfaceToRgba,
  textureToRgba,
  type RgbaImage,
} from '../../../src/records';
import { formatKey, hex8, ZepArchive } from '../../../src/zep';
import { readPng } from '../../helpers/png';
import { writePalette, writeRenderSurface, writeSurface, writeSurfaceTexture } from '../../helpers/recordWriter';
import * as tx from '../../helpers/textureArchive';
import { FORMATS } from '../../helpers/textureFixtures';
import { writeArchive, type TestEntry } from '../../helpers/zepWriter';

const tool = process.env.ZEP_TOOL !== undefined && existsSync(process.env.ZEP_TOOL) ? process.env.ZEP_TOOL : undefined;
const hasTexture = tool !== undefined && spawnSync(tool, ['texture', '--help']).status === 0;
if (tool !== undefined && !hasTexture) {
  if (process.env.CI !== undefined) throw new Error(`${tool} has no texture command; the cross-check against it cannot run under CI`);
  console.warn(`note: ${tool} has no texture command yet; textures are not cross-checked against it`);
}
const sampleDir = process.env.ZEP_SAMPLE_DIR;

let dir: string;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'zep-texture-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

type ToolResult = { image: RgbaImage } | { error: string; wrote: boolean };

function zepTexture(archive: string, key: string): ToolResult {
  const out = join(dir, `${key.replace(/\W+/g, '_')}.png`);
  rmSync(out, { force: true });
  const run = spawnSync(tool!, ['texture', archive, key, out], { encoding: 'utf8' });
  if (run.status === 0) return { image: readPng(readFileSync(out)) };
  expect(run.status, `${key}: ${run.stderr}`).toBe(1);
  return { error: run.stderr.trim(), wrote: existsSync(out) };
}

async function outcome(run: () => Promise<RgbaImage>): Promise<RgbaImage | string> {
  try {
    return await run();
  } catch (error) {
    if (isRecordError(error)) return error.message;
    throw error;
  }
}

function expectSame(key: string, ours: RgbaImage | string, theirs: ToolResult): void {
  if (typeof ours === 'string') {
    expect('error' in theirs, `${key}: refused here (${ours}), zep texture wrote an image`).toBe(true);
    return;
  }
  expect('image' in theirs, `${key}: decoded here, zep texture says ${'error' in theirs ? theirs.error : ''}`).toBe(true);
  const png = (theirs as { image: RgbaImage }).image;
  expect([png.width, png.height], key).toEqual([ours.width, ours.height]);
  expect(Buffer.from(png.rgba).equals(Buffer.from(ours.rgba)), `${key}: pixels differ`).toBe(true);
}

/** Records that each break one rule, for both decoders to refuse. */
const damaged: { name: string; entries: TestEntry[]; key: number }[] = (() => {
  const rs = (id: number, fields: Partial<Parameters<typeof writeRenderSurface>[0]>) =>
    ({ namespace: tx.PORTAL, fileId: id, fileType: 6, payload: writeRenderSurface({ id, width: 2, height: 2, format: FORMATS.A8, data: new Uint8Array(4), ...fields }) });
  return [
    { name: 'an unknown pixel format', key: 0x06000500, entries: [rs(0x06000500, { format: 7 })] },
    { name: 'a data length not matching the size', key: 0x06000501, entries: [rs(0x06000501, { data: new Uint8Array(3) })] },
    { name: 'a width of 0', key: 0x06000502, entries: [rs(0x06000502, { width: 0, data: new Uint8Array(0) })] },
    { name: 'a height above 8192', key: 0x06000503, entries: [rs(0x06000503, { width: 1, height: 8193, data: new Uint8Array(8193) })] },
    { name: 'a DXT length not a whole number of blocks', key: 0x06000504, entries: [rs(0x06000504, { format: FORMATS.DXT5, width: 5, height: 5, data: new Uint8Array(32) })] },
    { name: 'a P8 texture whose default palette is missing', key: 0x06000505, entries: [rs(0x06000505, { format: FORMATS.P8, data: new Uint8Array(4), defaultPalette: 0x04000999 })] },
    {
      name: 'a palette index past the palette',
      key: 0x06000506,
      entries: [
        rs(0x06000506, { format: FORMATS.P8, data: Uint8Array.of(0, 1, 2, 3), defaultPalette: 0x04000506 }),
        { namespace: tx.PORTAL, fileId: 0x04000506, fileType: 4, payload: writePalette({ id: 0x04000506, colours: [1, 2, 3] }) },
      ],
    },
    {
      name: 'a Surface whose texture is missing',
      key: tx.BROKEN_SURFACE,
      entries: [],
    },
    {
      name: 'a Surface whose texture lists no RenderSurface',
      key: 0x08000507,
      entries: [
        { namespace: tx.PORTAL, fileId: 0x08000507, fileType: 8, payload: writeSurface({ flags: 2, textureId: 0x05000507 }) },
        { namespace: tx.PORTAL, fileId: 0x05000507, fileType: 5, payload: writeSurfaceTexture({ id: 0x05000507, renderSurfaces: [] }) },
      ],
    },
  ];
})();

describe.skipIf(!hasTexture)('textures decoded here and by zep texture', () => {
  let path: string;
  let archive: ZepArchive;
  /** zep looks ids up in the referring record's namespace first. */
  const order = [tx.PORTAL, tx.HIGHRES];
  beforeAll(async () => {
    const bytes = writeArchive([...tx.textureEntries(), ...damaged.flatMap((d) => d.entries)]);
    path = join(dir, 'textures.zep');
    writeFileSync(path, bytes);
    archive = await ZepArchive.open(bytes);
  });

  it('agree on every RenderSurface and Surface of the fixture archive, pixel for pixel', async () => {
    let compared = 0;
    for (const entry of archive.entries()) {
      if (damaged.some((d) => d.key === entry.fileId)) continue;
      const key = formatKey(entry);
      let ours: RgbaImage | string;
      if (entry.fileType === 6) {
        const surface = decodeRenderSurface(await archive.read(entry), entry.fileId);
        const palette = surface.defaultPalette === null ? undefined : decodePalette(await archive.readFile(tx.PORTAL, surface.defaultPalette), surface.defaultPalette);
        ours = await outcome(() => textureToRgba(surface, palette));
      } else if (entry.fileType === 8) {
        ours = await outcome(() => surfaceToRgba(archive, entry.fileId, order));
      } else continue;
      expectSame(key, ours, zepTexture(path, key));
      compared++;
    }
    expect(compared).toBeGreaterThan(20);
  });

  it.each(damaged)('refuse $name, writing nothing', async ({ key }) => {
    const ours = await outcome(() => surfaceOrTexture(archive, key, order));
    expect(typeof ours, `decoded 0x${hex8(key)} here`).toBe('string');
    const theirs = zepTexture(path, `${tx.PORTAL}:0x${hex8(key)}`);
    expect(theirs).toMatchObject({ wrote: false });
    expect((theirs as { error: string }).error.split('\n')).toHaveLength(1);
  });
});

async function surfaceOrTexture(archive: ZepArchive, fileId: number, order: string[]): Promise<RgbaImage> {
  if (fileId >>> 24 === 8) return surfaceToRgba(archive, fileId, order);
  const surface = decodeRenderSurface(await archive.readFile(tx.PORTAL, fileId), fileId);
  const paletteId = surface.defaultPalette;
  const palette = paletteId !== null && (await archive.locate(tx.PORTAL, paletteId)) >= 0 ? decodePalette(await archive.readFile(tx.PORTAL, paletteId), paletteId) : undefined;
  return textureToRgba(surface, palette);
}

describe.skipIf(!hasTexture || sampleDir === undefined)('the sample archive\'s textures decoded here and by zep texture', () => {
  it('agree on every RenderSurface but JPEG ones (Node has no JPEG decoder), and on every Surface', async () => {
    const path = `${sampleDir}/full.zep`;
    const archive = await ZepArchive.open(new Uint8Array(readFileSync(path)));
    const labels = archive.namespaces.map((ns) => ns.label);
    const counts = { renderSurfaces: 0, surfaces: 0 };
    for (const entry of archive.entries()) {
      if (entry.fileType !== 6 && entry.fileType !== 8) continue;
      const key = formatKey(entry);
      // zep's order: the entry's own namespace, then the others by label.
      const order = [entry.namespace, ...labels.filter((l) => l !== entry.namespace)];
      if (entry.fileType === 6) {
        const surface = decodeRenderSurface(await archive.read(entry), entry.fileId);
        if (surface.pixelFormat === PixelFormat.JPEG) continue;
        const paletteNs = surface.defaultPalette === null ? undefined : await findNamespace(archive, surface.defaultPalette, order);
        const palette = paletteNs === undefined ? undefined : decodePalette(await archive.readFile(paletteNs, surface.defaultPalette!), surface.defaultPalette!);
        expectSame(key, await outcome(() => textureToRgba(surface, palette)), zepTexture(path, key));
        counts.renderSurfaces++;
      } else {
        const chain = await resolveSurface(archive, entry.fileId, order).catch((error: unknown) => {
          if (isRecordError(error)) return undefined;
          throw error;
        });
        if (chain?.kind === 'texture' && chain.renderSurface.pixelFormat === PixelFormat.JPEG) continue;
        expectSame(key, await outcome(() => surfaceToRgba(archive, entry.fileId, order)), zepTexture(path, key));
        counts.surfaces++;
      }
    }
    expect(counts.renderSurfaces + counts.surfaces, 'textures compared').toBeGreaterThan(0);
  }, 300_000);
});
