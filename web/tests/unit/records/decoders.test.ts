// Every decoder on tables of fixtures: the main paths and optional parts round trip through bytes
// written from the layouts, every cut of a payload raises the typed error, bytes past the record are
// not read.

import { describe, expect, it } from 'vitest';
import {
  decodeEnvCellFrom,
  decodeEnvironmentFrom,
  decodeGfxObjFrom,
  decodeLandblockFrom,
  decodePaletteFrom,
  decodeRenderSurfaceFrom,
  decodeSetupFrom,
  decodeSurfaceFrom,
  decodeSurfaceTextureFrom,
  isRecordError,
  RecordError,
} from '../../../src/records';
import * as fx from '../../helpers/recordFixtures';
import {
  writeEnvCell,
  writeEnvironment,
  writeGfxObj,
  writeLandblock,
  writePalette,
  writeRenderSurface,
  writeSetup,
  writeSurface,
  writeSurfaceTexture,
} from '../../helpers/recordWriter';
import { withTail, type DecoderCase } from '../../helpers/decoderCases';

const pixels = Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8);

const cases: DecoderCase[] = [
  { name: 'GfxObj with both sections, every tag family and a degrade id', bytes: writeGfxObj(fx.fullGfx), decode: decodeGfxObjFrom, expected: fx.fullGfx },
  { name: 'GfxObj pruned', bytes: writeGfxObj(fx.prunedGfx), decode: decodeGfxObjFrom, expected: fx.prunedGfx },
  { name: 'GfxObj without sections', bytes: writeGfxObj(fx.bareGfx), decode: decodeGfxObjFrom, expected: fx.bareGfx },
  { name: 'GfxObj with four-byte counts', bytes: writeGfxObj(fx.fullGfx, { longCounts: true }), decode: decodeGfxObjFrom, expected: fx.fullGfx },
  { name: 'SetupModel with every part', bytes: writeSetup(fx.fullSetup), decode: decodeSetupFrom, expected: fx.fullSetup },
  { name: 'SetupModel pruned', bytes: writeSetup(fx.prunedSetup), decode: decodeSetupFrom, expected: fx.prunedSetup },
  { name: 'SetupModel without parts', bytes: writeSetup(fx.bareSetup), decode: decodeSetupFrom, expected: fx.bareSetup },
  { name: 'EnvCell with stabs and restriction', bytes: writeEnvCell(fx.fullCell), decode: decodeEnvCellFrom, expected: fx.fullCell },
  { name: 'EnvCell pruned', bytes: writeEnvCell(fx.prunedCell), decode: decodeEnvCellFrom, expected: fx.prunedCell },
  { name: 'EnvCell bare', bytes: writeEnvCell(fx.bareCell), decode: decodeEnvCellFrom, expected: fx.bareCell },
  {
    name: 'EnvCell with a restriction and no stabs',
    bytes: writeEnvCell({ ...fx.bareCell, flags: 0x08, restrictionId: 5 }),
    decode: decodeEnvCellFrom,
    expected: { ...fx.bareCell, flags: 0x08, restrictionId: 5 },
  },
  { name: 'Landblock', bytes: writeLandblock(fx.landblock, 0xee), decode: decodeLandblockFrom, expected: fx.landblock },
  { name: 'Environment with and without drawing trees', bytes: writeEnvironment(fx.environment), decode: decodeEnvironmentFrom, expected: fx.environment },
  { name: 'Palette', bytes: writePalette({ id: 0x04000001, colours: [0xff102030, 0x80ffffff] }), decode: decodePaletteFrom, expected: { id: 0x04000001, colours: Uint32Array.of(0xff102030, 0x80ffffff) } },
  {
    name: 'SurfaceTexture',
    bytes: writeSurfaceTexture({ id: 0x05000002, category: 7, renderSurfaces: [0x06000003, 0x07000004] }),
    decode: decodeSurfaceTextureFrom,
    expected: { id: 0x05000002, category: 7, textureKind: 2, renderSurfaces: [0x06000003, 0x07000004] },
  },
  {
    name: 'RenderSurface indexed, with its default palette after the data',
    bytes: writeRenderSurface({ id: 0x06000003, category: 3, width: 4, height: 2, format: 41, data: pixels, defaultPalette: 0x04000001 }),
    decode: decodeRenderSurfaceFrom,
    expected: { id: 0x06000003, category: 3, width: 4, height: 2, pixelFormat: 41, data: pixels, defaultPalette: 0x04000001 },
  },
  {
    // Any format value and size decode: the pixels are checked when converted.
    name: 'RenderSurface of another format, with no palette id',
    bytes: writeRenderSurface({ id: 0x06000004, width: 9, height: 0, format: 0x31545844, data: pixels }),
    decode: decodeRenderSurfaceFrom,
    expected: { id: 0x06000004, category: 0, width: 9, height: 0, pixelFormat: 0x31545844, data: pixels, defaultPalette: null },
  },
  {
    name: 'Surface with a clip-map texture and a palette',
    bytes: writeSurface({ flags: 0x4 | 0x10, textureId: 0x05000002, paletteId: 0x04000001, translucency: 0.5, luminosity: 0.25, diffuse: 1 }),
    decode: decodeSurfaceFrom,
    expected: { typeFlags: 0x14, textureId: 0x05000002, paletteId: 0x04000001, colour: 0, translucency: 0.5, luminosity: 0.25, diffuse: 1 },
  },
  {
    name: 'Surface of a solid colour',
    bytes: writeSurface({ flags: 0x1, colour: 0xff336699, diffuse: 0.75 }),
    decode: decodeSurfaceFrom,
    expected: { typeFlags: 1, textureId: 0, paletteId: 0, colour: 0xff336699, translucency: 0, luminosity: 0, diffuse: 0.75 },
  },
  { name: 'Environment without cells', bytes: writeEnvironment({ id: 0x0d000001, cells: [] }), decode: decodeEnvironmentFrom, expected: { id: 0x0d000001, cells: [] } },
];

describe.each(cases)('$name', ({ bytes, decode, expected }) => {
  it('decodes every field and reads up to the last one', () => {
    const decoded = decode(withTail(bytes), 0x0abc0001);
    expect(decoded.record).toEqual(expected);
    expect(decoded.bytesRead).toBe(bytes.length);
  });

  it('raises the typed error for every cut', () => {
    for (let n = 0; n < bytes.length; n++) {
      let caught: unknown;
      try {
        decode(bytes.subarray(0, n), 0x0abc0001);
      } catch (error) {
        caught = error;
      }
      expect(isRecordError(caught), `length ${n}: ${String(caught)}`).toBe(true);
      expect((caught as RecordError).recordId).toBe(0x0abc0001);
      expect(['Truncated', 'BadCount']).toContain((caught as RecordError).code);
    }
  });
});

describe('decoded maps', () => {
  it('come out in ascending key order, a repeated key keeping the later entry', () => {
    const [a, b] = fx.fullGfx.drawingPolygons;
    const shuffled = { ...fx.fullGfx, drawingPolygons: [b!, { ...a!, posSurface: 7 }, a!] };
    expect(decodeGfxObjFrom(writeGfxObj(shuffled), 1).record.drawingPolygons).toEqual([a, b]);
    // Setup keys are signed: -1 sorts first.
    const setup = { ...fx.fullSetup, holdingLocations: [...fx.fullSetup.holdingLocations].reverse() };
    expect(decodeSetupFrom(writeSetup(setup), 1).record.holdingLocations.map((l) => l.key)).toEqual([-1, 2]);
  });

  it('a vertex type other than 1 stores no vertex records', () => {
    const bytes = writeGfxObj({ ...fx.bareGfx, vertexType: 2, vertices: [] });
    new DataView(bytes.buffer).setUint32(13, 7, true); // a vertex count the layout then ignores
    expect(decodeGfxObjFrom(bytes, 1).record).toEqual({ ...fx.bareGfx, vertexType: 2 });
  });
});

describe('errors', () => {
  const cut = (bytes: Uint8Array, n: number, decode: (b: Uint8Array, id: number) => unknown): RecordError => {
    try {
      decode(bytes.subarray(0, n), 0x01000123);
    } catch (error) {
      if (error instanceof RecordError) return error;
      throw error;
    }
    throw new Error('decoded a cut payload');
  };

  it.each([
    [2, 'degradeId'],
    // Inside the polygon list that closes the drawing tree's root, after its children.
    [5, 'drawingBsp[0].polygons'],
  ])('name the record and the field path (%i bytes short)', (short, field) => {
    const bytes = writeGfxObj(fx.fullGfx);
    const e = cut(bytes, bytes.length - short, decodeGfxObjFrom);
    expect([e.code, e.field]).toEqual(['Truncated', field]);
    expect(e.message).toContain(`GfxObj 0x01000123, field ${field}`);
  });

  it('refuse a count that the bytes left cannot hold before reading on', () => {
    const bytes = writeEnvCell({ ...fx.bareCell, flags: 0x02 });
    new DataView(bytes.buffer).setUint32(bytes.length - 4, 0xffffffff, true);
    const e = cut(bytes, bytes.length, decodeEnvCellFrom);
    expect([e.code, e.field]).toEqual(['BadCount', 'stabCount']);
  });

  it.each([
    ['a negative placement count', 'placementCount'],
    ['a hook type above 26', 'placementFrames[0].hooks[0].hookType'],
  ])('refuse %s', (_, field) => {
    const setup =
      field === 'placementCount'
        ? writeSetup({ ...fx.bareSetup, placementFrames: [] })
        : writeSetup({ ...fx.bareSetup, placementFrames: [{ key: 0, frames: [], hooks: [{ hookType: 27, direction: 0, payload: new Uint8Array(0) }] }] });
    // With no parts and no locations, the placement count follows five words.
    if (field === 'placementCount') new DataView(setup.buffer).setInt32(20, -1, true);
    const e = cut(setup, setup.length, decodeSetupFrom);
    expect([e.code, e.field]).toEqual(['BadValue', field]);
  });
});
