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
import { writeEnvCell, writeEnvironment, writeGfxObj, writeLandblock, writeSetup } from '../../helpers/recordWriter';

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
];

function meshes(decoded: DecodedRecord): void {
  if (decoded.kind === 'GfxObj') gfxObjMesh(decoded.record);
  if (decoded.kind === 'Environment') decoded.record.cells.forEach(cellStructMesh);
  if (decoded.kind === 'Landblock') landblockMesh(decoded.record);
}

function outcome(kind: RecordKind, bytes: Uint8Array): 'record' | 'error' {
  try {
    meshes(decodeRecord(kind, bytes, 0x12345678));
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

  it('ends every mutation of a valid payload with a record or the typed error', () => {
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
  });
});
