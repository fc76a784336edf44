// The decode pool behind the reader, with workers on the test's thread (messages cloned and
// buffers transferred as between threads): the same payloads, records, meshes, textures and
// errors with and without it, a worker that dies failing only what it carried, aborted batches
// fetching nothing more, and the decoded payloads kept for reuse.

import { beforeAll, describe, expect, it } from 'vitest';
import {
  ZepArchive,
  decodeGfxObj,
  decodePalette,
  decodeRecord,
  decodeRenderSurface,
  gfxObjMesh,
  textureToRgba,
  type ByteSource,
  type ZepErrorCode,
} from '../../src/zep';
import { fullGfx } from '../helpers/recordFixtures';
import { writeGfxObj, writePalette, writeRenderSurface } from '../helpers/recordWriter';
import { FORMATS, randomTexture } from '../helpers/textureFixtures';
import type { DecodePool } from '../../src/zep/decodePool';
import { FakeWorker } from '../helpers/fakeWorker';
import { random } from '../helpers/idLayouts';
import { layout, writeArchive, zstd, type Compressor, type TestEntry } from '../helpers/zepWriter';

let compressor: Compressor;
beforeAll(async () => {
  compressor = await zstd();
});

/** Compressible bytes: runs of a few values. */
function payload(length: number, seed: number): Uint8Array {
  const next = random(seed);
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = next() % 5 === 0 ? next() & 0xff : out[i - 1] ?? 0;
  return out;
}

function entries(count: number, size = (i: number) => 200 + ((i * 997) % 5000)): TestEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    namespace: 'eor/cell',
    fileId: 0x01000000 + i * 0x10000,
    payload: payload(size(i), i + 1),
    compression: i % 3 === 0 ? ('unsized' as const) : ('auto' as const),
  }));
}

/**
 * A remote-looking source over memory whose reads, once `hold()` is called, wait until `open()`;
 * it notes the reads started after `stop()`.
 */
class SlowSource implements ByteSource {
  readonly remote = true;
  reads = 0;
  readsAfterStop = 0;
  private stopped = false;
  private gate: Promise<void> | undefined;
  private opener: (() => void) | undefined;
  constructor(private readonly bytes: Uint8Array) {}
  get size(): number {
    return this.bytes.length;
  }
  hold(): void {
    this.gate = new Promise((resolve) => (this.opener = resolve));
  }
  open(): void {
    this.opener?.();
  }
  stop(): void {
    this.stopped = true;
  }
  async read(offset: number, length: number): Promise<Uint8Array> {
    this.reads++;
    if (this.stopped) this.readsAfterStop++;
    await this.gate;
    return this.bytes.slice(offset, offset + length);
  }
}

const modes: [string, number][] = [
  ['on the calling thread', 0],
  ['in a pool of two workers', 2],
];

describe.each(modes)('decoding %s', (_, workers) => {
  const open = (bytes: Uint8Array, extra: object = {}) =>
    ZepArchive.open(bytes, { workers, createWorker: () => new FakeWorker(), inlineBytes: 0, ...extra });

  it('reads every payload, sized frames or not, in one batch and one by one', async () => {
    const list = entries(40);
    const archive = await open(writeArchive(list, compressor), { decodedCacheBytes: 0 });
    FakeWorker.all = [];
    const batch = await archive.readMany(list.map((e) => ({ namespace: e.namespace, fileId: e.fileId })));
    batch.forEach((bytes, i) => expect(bytes).toEqual(list[i]!.payload));
    // Each a buffer of its own, which a caller may transfer without taking another's payload.
    batch.forEach((bytes) => expect(bytes.buffer.byteLength).toBe(bytes.length));
    // One merged read's frames reach the workers packed, about a task per worker, not one per entry.
    expect(FakeWorker.all.reduce((sum, w) => sum + w.received, 0)).toBeLessThanOrEqual(workers + 1);
    expect(await archive.readFile('eor/cell', list[7]!.fileId)).toEqual(list[7]!.payload);
    expect(archive.workers).toBe(workers);
  });

  it.each<[string, (l: ReturnType<typeof layout>, frame: number) => void, ZepErrorCode, RegExp]>([
    ['a block of the reserved type', (l, at) => l.view.setUint8(at + 6, l.view.getUint8(at + 6) | 0x06), 'DecompressionFailed', /zstd frame is damaged/],
    ['an unsized frame longer than recorded', (l) => l.view.setUint32(l.record(0) + 48, 2_999, true), 'DecompressionFailed', /more than the recorded 2999/],
    ['an unsized frame shorter than recorded', (l) => l.view.setUint32(l.record(0) + 48, 3_001, true), 'DecompressionFailed', /decodes to 3000 bytes but the index records 3001/],
  ])('fails only the entry with %s, with the code and words of the calling thread', async (_, damage, code, message) => {
    // A small sound entry of another namespace lies first and a large one last, so that with two
    // workers the damaged one shares its task with an entry of another namespace.
    const list: TestEntry[] = [
      { namespace: 'eor/portal', fileId: 3, payload: payload(200, 3) },
      { namespace: 'eor/cell', fileId: 1, payload: payload(3000, 1), compression: 'unsized' },
      { namespace: 'eor/cell', fileId: 2, payload: payload(12_000, 2) },
    ];
    const bytes = writeArchive(list, compressor);
    const l = layout(bytes);
    // Index record 0 is eor/cell:1 (labels sort before eor/portal); its unsized frame header is 6 bytes.
    damage(l, l.view.getUint32(l.record(0) + 40, true));
    const archive = await open(bytes);
    const [first, bad, good] = await Promise.allSettled([archive.readFile('eor/portal', 3), archive.readFile('eor/cell', 1), archive.readFile('eor/cell', 2)]);
    expect(bad).toMatchObject({ status: 'rejected', reason: { name: 'ZepError', code, entry: { namespace: 'eor/cell', fileId: 1 }, entryIndex: 0 } });
    const words = (bad as PromiseRejectedResult).reason.message as string;
    expect(words).toMatch(new RegExp(`^${code}: entry eor/cell:0x00000001 \\(index record 0\\): `));
    expect(words).toMatch(message);
    expect([first, good]).toMatchObject([
      { status: 'fulfilled', value: list[0]!.payload },
      { status: 'fulfilled', value: list[2]!.payload },
    ]);
  });

  it.each(['paged', 'whole'] as const)('an aborted batch (%s index) fetches nothing more and fails with the reason', async (index) => {
    // Entries far apart, so that each needs a request of its own and most wait for a free slot.
    const list = entries(60, () => 40_000);
    const source = new SlowSource(writeArchive(list));
    const archive = await ZepArchive.open(source, { index, workers, createWorker: () => new FakeWorker(), inlineBytes: 0, mergeGap: 0 });
    const controller = new AbortController();
    const before = source.reads;
    source.hold();
    const batch = archive.readMany(list.map((e) => ({ namespace: e.namespace, fileId: e.fileId })), { signal: controller.signal });
    while (source.reads === before) await new Promise((wake) => setTimeout(wake, 1));
    // Half-way: the first requests are on the wire, the rest not yet asked for.
    controller.abort(new Error('walked away'));
    source.stop();
    source.open();
    await expect(batch).rejects.toThrow('walked away');
    await new Promise((wake) => setTimeout(wake, 100));
    expect(source.readsAfterStop).toBe(0);
    expect(source.reads - before).toBeLessThan(list.length);
  });

  it('keeps decoded payloads up to its bound, least recently used out', async () => {
    const list = entries(3, () => 30_000);
    const bytes = writeArchive(list, compressor);
    const keys = list.map((e) => e.fileId);
    for (const [bound, second] of [[100_000, 0], [50_000, 1]] as const) {
      const source = new SlowSource(bytes);
      // Fetched answers are not kept here, so that a payload dropped from the bound is fetched again.
      const archive = await ZepArchive.open(source, { index: 'whole', workers, createWorker: () => new FakeWorker(), inlineBytes: 0, decodedCacheBytes: bound, fetchedCacheBytes: 0 });
      for (const id of keys) await archive.readFile('eor/cell', id);
      const first = archive.requestCounts.payloads;
      const again = await archive.readFile('eor/cell', keys[0]!);
      again.fill(0); // a copy: what is kept stays as decoded
      expect(await archive.readFile('eor/cell', keys[0]!)).toEqual(list[0]!.payload);
      expect(archive.requestCounts.payloads - first).toBe(second);
    }
  });
});

describe('a decode worker that dies', () => {
  it('fails only the reads it carried; the next read starts another', async () => {
    FakeWorker.all = [];
    const list = entries(20, () => 20_000);
    const archive = await ZepArchive.open(writeArchive(list, compressor), { workers: 2, createWorker: () => {
      const worker = new FakeWorker();
      worker.paused = FakeWorker.all.length <= 2;
      return worker;
    } });
    const reads = list.map((e) => archive.readFile(e.namespace, e.fileId).then(
      (bytes) => ({ ok: true as const, bytes }),
      (error: unknown) => ({ ok: false as const, error }),
    ));
    while (FakeWorker.all.filter((w) => w.received > 0).length < 2) await new Promise((wake) => setTimeout(wake, 1));
    const pool = archive.decodePool as DecodePool;
    pool.crash(0);
    await new Promise((wake) => setTimeout(wake, 20));
    FakeWorker.all[1]!.release();
    const results = await Promise.all(reads);
    const failed = results.filter((r) => !r.ok);
    expect(failed.length).toBeGreaterThan(0);
    expect(failed.length).toBeLessThan(list.length);
    for (const r of failed) expect(r.error).toMatchObject({ name: 'ZepError', code: 'DecompressionFailed', message: expect.stringMatching(/decode worker stopped/) });
    results.forEach((r, i) => r.ok && expect(r.bytes).toEqual(list[i]!.payload));
    expect(await archive.readFile('eor/cell', list[0]!.fileId)).toEqual(list[0]!.payload);
    expect(pool.started).toBe(3);
  });
});

describe.each(modes)('records, meshes and textures decoded %s', (_, workers) => {
  it('give what the decoders give on the calling thread, and their errors', async () => {
    const gfx = writeGfxObj(fullGfx);
    const texture = randomTexture(FORMATS.P8, 5, 3, 4);
    const surface = writeRenderSurface({ id: 0x06000001, width: 5, height: 3, format: FORMATS.P8, data: texture.data, defaultPalette: 0x04000001 });
    const palette = writePalette({ id: 0x04000001, colours: texture.palette! });
    const archive = await ZepArchive.open(
      writeArchive([
        { namespace: 'eor/portal', fileId: 0x01000001, fileType: 1, payload: gfx },
        { namespace: 'eor/portal', fileId: 0x01000002, fileType: 1, payload: gfx.subarray(0, 20) },
        { namespace: 'eor/portal', fileId: 0x04000001, fileType: 4, payload: palette },
        { namespace: 'eor/portal', fileId: 0x06000001, fileType: 6, payload: surface },
      ], compressor),
      { workers, createWorker: () => new FakeWorker(), inlineBytes: 0 },
    );
    expect(await archive.readRecord('eor/portal', 0x01000001, 'GfxObj')).toEqual(decodeRecord('GfxObj', gfx, 0x01000001));
    expect(await archive.readGfxObjMesh('eor/portal', 0x01000001)).toEqual(gfxObjMesh(decodeGfxObj(gfx, 0x01000001)));
    const rgba = await archive.readTexture('eor/portal', 0x06000001, 0x04000001);
    expect(rgba).toEqual(await textureToRgba(decodeRenderSurface(surface, 0x06000001), decodePalette(palette, 0x04000001)));
    await expect(archive.readRecord('eor/portal', 0x01000002, 'GfxObj')).rejects.toMatchObject({ name: 'RecordError', code: 'Truncated', recordId: 0x01000002 });
    await expect(archive.readTexture('eor/portal', 0x06000001)).rejects.toMatchObject({ name: 'RecordError', code: 'Missing' });
    await expect(archive.readGfxObjMesh('eor/portal', 0x01000009)).rejects.toMatchObject({ name: 'ZepError', code: 'NotFound' });
  });
});

describe('tasks too small for a trip to a worker', () => {
  it.each([
    ['a small record stays on the calling thread', 300, 0],
    ['a large one goes to a worker', 40_000, 1],
  ])('%s', async (_, size, sent) => {
    FakeWorker.all = [];
    const list = entries(1, () => size);
    const archive = await ZepArchive.open(writeArchive(list, compressor), { workers: 2, createWorker: () => new FakeWorker() });
    expect(await archive.readFile('eor/cell', list[0]!.fileId)).toEqual(list[0]!.payload);
    expect(FakeWorker.all.reduce((sum, w) => sum + w.received, 0)).toBe(sent);
  });

  it('are still sent to a worker when the reader is told to send every task', async () => {
    FakeWorker.all = [];
    const list = entries(1, () => 300);
    const archive = await ZepArchive.open(writeArchive(list, compressor), { workers: 2, createWorker: () => new FakeWorker(), inlineBytes: 0 });
    expect(await archive.readFile('eor/cell', list[0]!.fileId)).toEqual(list[0]!.payload);
    expect(FakeWorker.all.reduce((sum, w) => sum + w.received, 0)).toBe(1);
  });
});
