// Every landblock of the converter's full sample archive as a scene (ZEP_SAMPLE_DIR holds full.zep):
// each builds, its problems are exactly its records that do not decode, and every source is present,
// with the records decoded on the calling thread and in a decode pool.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildLandblockScene, decodeRecord, isRecordError, recordKind, ZepArchive, type OpenOptions, type PlacementSource } from '../../../src';
import { FakeWorker } from '../../helpers/fakeWorker';

const sampleDir = process.env.ZEP_SAMPLE_DIR;

const modes: [string, OpenOptions][] = [
  ['on the calling thread', { workers: 0 }],
  ['in a pool of two workers', { workers: 2, createWorker: () => new FakeWorker(), inlineBytes: 0 }],
];

describe.skipIf(sampleDir === undefined).each(modes)('scenes of the sample archive, records decoded %s', (_, decoding) => {
  it('build for every landblock, listing exactly the records that do not decode', async () => {
    const archive = await ZepArchive.open(new Uint8Array(readFileSync(`${sampleDir}/full.zep`)), decoding);
    // What a scene reads: terrain, LandblockInfo and cells of the landblock, the Region and the Scenes.
    const read = new Set(['Landblock', 'LandblockInfo', 'EnvCell', 'Region', 'Scene']);
    const refused = new Set<number>();
    for (const entry of archive.entries()) {
      const kind = recordKind(entry.fileType);
      if (kind === undefined || !read.has(kind)) continue;
      try {
        decodeRecord(kind, await archive.read(entry), entry.fileId);
      } catch (error) {
        if (!isRecordError(error)) throw error;
        refused.add(entry.fileId);
      }
    }
    const landblocks = [...archive.entries()].filter((e) => e.fileType === 0xfe).map((e) => e.fileId);
    const counts = new Map<PlacementSource, number>();
    const problems = new Set<number>();
    for (const id of landblocks) {
      const scene = await buildLandblockScene(archive, id);
      expect(scene.terrain, `terrain of 0x${id.toString(16)}`).toBeDefined();
      for (const p of scene.problems) problems.add(p.recordId);
      for (const o of scene.objects) counts.set(o.source, (counts.get(o.source) ?? 0) + 1);
    }
    expect(refused.size, 'the sample pair holds damaged cells').toBeGreaterThan(0);
    expect([...problems].sort()).toEqual([...refused].sort());
    for (const source of ['stab', 'building', 'scenery', 'cell', 'cell-stab'] as const) expect(counts.get(source) ?? 0, source).toBeGreaterThan(0);
  });
});
