// Random and mutated payloads through every decoder: each ends with a record or the typed error,
// and the meshes of what decodes can be built.

import { describe, expect, it } from 'vitest';
import {
  cellStructMesh,
  decodeRecord,
  gfxObjMesh,
  isRecordError,
  landblockMesh,
  type DecodedRecord,
  type RecordKind,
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
import { decodePalette, textureToRgba } from '../../../src/records';
import { FORMATS, randomTexture } from '../../helpers/textureFixtures';
import * as wf from '../../helpers/worldFixtures';
import { writeAnimation, writeLandblockInfo, writeMotionTable, writeRegion, writeScene } from '../../helpers/worldRecords';

/** xorshift32: the same cases on every run. */
function rng(seed: number): () => number {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
}

const valid: [RecordKind, Uint8Array][] = [
  ['GfxObj', writeGfxObj(fx.fullGfx)],
  ['SetupModel', writeSetup(fx.fullSetup)],
  ['EnvCell', writeEnvCell(fx.fullCell)],
  ['Environment', writeEnvironment(fx.environment)],
  ['Landblock', writeLandblock(fx.landblock)],
  ['Palette', writePalette({ id: 0x04000001, colours: [1, 2, 3] })],
  ['SurfaceTexture', writeSurfaceTexture({ id: 0x05000001, renderSurfaces: [0x06000001, 0x06000002] })],
  ['RenderSurface', writeRenderSurface({ id: 0x06000001, width: 2, height: 2, format: 41, data: Uint8Array.of(0, 1, 2, 1), defaultPalette: 0x04000001 })],
  ['Surface', writeSurface({ flags: 0x2, textureId: 0x05000001 })],
  ['LandblockInfo', writeLandblockInfo(wf.landblockInfo)],
  ['Region', writeRegion(wf.region)],
  ['Scene', writeScene(wf.scene)],
  ['Animation', writeAnimation(wf.animation)],
  ['MotionTable', writeMotionTable(wf.motionTable)],
];

function meshes(decoded: DecodedRecord): void {
  if (decoded.kind === 'GfxObj') gfxObjMesh(decoded.record);
  if (decoded.kind === 'Environment') decoded.record.cells.forEach(cellStructMesh);
  if (decoded.kind === 'Landblock') landblockMesh(decoded.record);
}

/** Converts what decodes as a RenderSurface, with a small palette, so damaged pixels meet the checks too. */
const palette = decodePalette(writePalette({ id: 0x04000001, colours: [1, 2, 3] }), 0x04000001);
const pending: Promise<unknown>[] = [];

function outcome(kind: RecordKind, bytes: Uint8Array): 'record' | 'error' {
  try {
    const decoded = decodeRecord(kind, bytes, 0x12345678);
    meshes(decoded);
    if (decoded.kind === 'RenderSurface') {
      pending.push(textureToRgba(decoded.record, palette).catch((error: unknown) => {
        if (!isRecordError(error)) throw error;
      }));
    }
    return 'record';
  } catch (error) {
    if (isRecordError(error)) return 'error';
    throw error;
  }
}

describe.each(valid)('%s', (kind, bytes) => {
  it('ends every random payload with a record or the typed error', () => {
    const next = rng(bytes.length);
    for (let i = 0; i < 2000; i++) {
      const payload = new Uint8Array(next() % 600);
      for (let k = 0; k < payload.length; k++) payload[k] = next() & 0xff;
      expect(['record', 'error']).toContain(outcome(kind, payload));
    }
  });

  it('ends every mutation of a valid payload with a record or the typed error', async () => {
    const next = rng(bytes.length * 31);
    for (let i = 0; i < 3000; i++) {
      const payload = bytes.slice();
      const flips = 1 + (next() % 4);
      for (let f = 0; f < flips; f++) {
        // Large values where counts and tags live are the interesting ones.
        payload[next() % payload.length] = next() % 3 === 0 ? 0xff : next() & 0xff;
      }
      expect(['record', 'error']).toContain(outcome(kind, payload));
    }
    await Promise.all(pending.splice(0));
  });
});

it('converts every mutation of a texture in each format to an image or the typed error', async () => {
  const next = rng(99);
  for (const format of Object.values(FORMATS)) {
    const f = randomTexture(format === FORMATS.JPEG ? FORMATS.A8 : format, 6, 5, 3);
    const bytes = writeRenderSurface({ id: 0x06000001, width: f.width, height: f.height, format, data: f.data, defaultPalette: 0x04000001 });
    for (let i = 0; i < 300; i++) {
      const payload = bytes.slice();
      // The header's fields (size, format, length) are where damage changes the decoding path.
      payload[next() % 24] = next() & 0xff;
      payload[next() % payload.length] = next() & 0xff;
      expect(['record', 'error']).toContain(outcome('RenderSurface', payload));
    }
  }
  await Promise.all(pending.splice(0));
});
