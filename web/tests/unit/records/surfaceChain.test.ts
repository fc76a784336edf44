// A Surface followed through an archive to its pixels: the namespaces tried in the caller's order,
// the Surface's palette before the texture's default, solid colours, and the break in a chain named.

import { beforeAll, describe, expect, it } from 'vitest';
import { isRecordError, resolveSurface, surfaceToRgba, type RecordError } from '../../../src/records';
import { ZepArchive } from '../../../src/zep';
import * as tx from '../../helpers/textureArchive';
import { writePalette, writeRenderSurface, writeSurface, writeSurfaceTexture } from '../../helpers/recordWriter';
import { FORMATS } from '../../helpers/textureFixtures';
import { referenceRgba } from '../../helpers/textureReference';
import { writeArchive, type TestEntry } from '../../helpers/zepWriter';

let archive: ZepArchive;
const ORDER = [tx.HIGHRES, tx.PORTAL];
const p8 = tx.GRID_FORMATS.indexOf(FORMATS.P8);

/** Entries that break a chain one link at a time. */
const broken: TestEntry[] = [
  { namespace: tx.PORTAL, fileId: 0x08000300, fileType: 8, payload: writeSurface({ flags: 0x2, textureId: 0x05000300 }) },
  { namespace: tx.PORTAL, fileId: 0x05000300, fileType: 5, payload: writeSurfaceTexture({ id: 0x05000300, renderSurfaces: [0x06000300] }) },
  { namespace: tx.PORTAL, fileId: 0x08000301, fileType: 8, payload: writeSurface({ flags: 0x2, textureId: 0x05000301 }) },
  { namespace: tx.PORTAL, fileId: 0x05000301, fileType: 5, payload: writeSurfaceTexture({ id: 0x05000301, renderSurfaces: [0x06000301] }) },
  {
    namespace: tx.PORTAL,
    fileId: 0x06000301,
    fileType: 6,
    payload: writeRenderSurface({ id: 0x06000301, width: 2, height: 1, format: FORMATS.P8, data: Uint8Array.of(0, 1), defaultPalette: 0x04000301 }),
  },
  { namespace: tx.PORTAL, fileId: 0x08000302, fileType: 8, payload: writeSurface({ flags: 0x4, textureId: 0x05000302 }) },
  { namespace: tx.PORTAL, fileId: 0x05000302, fileType: 5, payload: writeSurfaceTexture({ id: 0x05000302, renderSurfaces: [] }) },
  // A palette too short for the texture's indices.
  { namespace: tx.PORTAL, fileId: 0x08000303, fileType: 8, payload: writeSurface({ flags: 0x2, textureId: tx.textureId(p8), paletteId: 0x04000303 }) },
  { namespace: tx.PORTAL, fileId: 0x04000303, fileType: 4, payload: writePalette({ id: 0x04000303, colours: [1, 2] }) },
];

beforeAll(async () => {
  archive = await ZepArchive.open(writeArchive([...tx.textureEntries(), ...broken]));
});

describe('surfaceToRgba', () => {
  it('takes a texture from the first namespace in the order given', async () => {
    const high = await surfaceToRgba(archive, tx.surfaceId(0), ORDER);
    expect([high.width, high.height, high.resolved.kind === 'texture' && high.resolved.renderSurfaceNamespace]).toEqual([32, 32, tx.HIGHRES]);
    expect(high.rgba).toEqual(referenceRgba(tx.highresTexture.format, 32, 32, tx.highresTexture.data));
    const low = await surfaceToRgba(archive, tx.surfaceId(0), [tx.PORTAL, tx.HIGHRES]);
    const t = tx.gridTexture(0);
    expect([low.width, low.height]).toEqual([16, 16]);
    expect(low.rgba).toEqual(referenceRgba(t.format, 16, 16, t.data));
  });

  it.each([
    ['the texture\'s default palette when the Surface names none', tx.surfaceId(p8), tx.defaultPalette],
    ['the Surface\'s palette over the default', tx.OVERRIDE_SURFACE, tx.overridePalette],
  ])('draws an indexed texture with %s', async (_, surfaceId, palette) => {
    const t = tx.gridTexture(p8);
    const image = await surfaceToRgba(archive, surfaceId, ORDER);
    expect(image.rgba).toEqual(referenceRgba(t.format, t.width, t.height, t.data, palette));
  });

  it('gives a solid-colour Surface as one pixel of its colour', async () => {
    const image = await surfaceToRgba(archive, tx.SOLID_SURFACE, ORDER);
    expect([image.width, image.height, Array.from(image.rgba)]).toEqual([1, 1, [0x30, 0x80, 0xe0, 0xff]]);
    expect(await resolveSurface(archive, tx.SOLID_SURFACE, ORDER)).toMatchObject({ kind: 'colour', colour: tx.SOLID_COLOUR, namespace: tx.PORTAL });
  });

  it.each([
    ['a Surface that is not there', 0x08000999, ['Missing', 'Surface', 0x08000999, ''], /Surface 0x08000999 is in none of eor\/highres, eor\/portal$/],
    ['a missing SurfaceTexture', tx.BROKEN_SURFACE, ['Missing', 'Surface', tx.BROKEN_SURFACE, 'textureId'], /SurfaceTexture 0x05000999 is in none of/],
    ['a missing RenderSurface', 0x08000300, ['Missing', 'SurfaceTexture', 0x05000300, 'renderSurfaces[0]'], /RenderSurface 0x06000300 is in none of/],
    ['a missing default palette', 0x08000301, ['Missing', 'RenderSurface', 0x06000301, 'defaultPalette'], /Palette 0x04000301 is in none of/],
    ['a texture without RenderSurfaces', 0x08000302, ['Missing', 'SurfaceTexture', 0x05000302, 'count'], /lists no RenderSurface$/],
    ['an index past the Surface\'s palette', 0x08000303, ['BadValue', 'RenderSurface', tx.renderSurfaceId(p8), 'data'], /is past the 2 colours of palette 0x04000303$/],
  ])('names the record where %s breaks the chain', async (_, surfaceId, fields, message) => {
    let error: RecordError | undefined;
    try {
      await surfaceToRgba(archive, surfaceId, ORDER);
    } catch (e) {
      if (!isRecordError(e)) throw e;
      error = e;
    }
    expect([error?.code, error?.kind, error?.recordId, error?.field]).toEqual(fields);
    expect(error!.message).toMatch(message);
  });
});
