// Reader behaviour on archives written by the test writer: layout, lookups, payloads and damage.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { decompress } from '@bokuweb/zstd-wasm';
import xxhash from 'xxhash-wasm';
import { MemorySource, ZepArchive, ZepError, type ByteSource, type ZepErrorCode } from '../../src/zep';
import { startServer } from '../../scripts/serve.mjs';
import { expectBytes } from '../helpers/bytes';
import { layout, writeArchive, zstd, type Compressor, type TestEntry } from '../helpers/zepWriter';

let compressor: Compressor;
/** The archive of `entries()`, written once; tests damage copies of it. */
let sample: Uint8Array;
beforeAll(async () => {
  compressor = await zstd();
  sample = writeArchive(entries(), compressor);
});

function pseudoRandom(length: number, seed: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

/** Compressible but not trivially: words from a small vocabulary, long enough for several blocks. */
function text(length: number, seed: number): Uint8Array {
  const words = ['motion', 'cycle', 'portal', 'cell', 'setup', 'frame', 'omega', 'velocity'];
  const noise = pseudoRandom(length, seed);
  const out = new Uint8Array(length);
  let i = 0;
  let n = 0;
  while (i < length) {
    const word = new TextEncoder().encode(`${words[noise[n++ % length]! % words.length]} `);
    out.set(word.subarray(0, length - i), i);
    i += word.length;
  }
  return out;
}

function entries(): TestEntry[] {
  return [
    { namespace: 'eor/portal', fileId: 0x02000001, fileType: 2, payload: new Uint8Array(1000) },
    { namespace: 'eor/cell', fileId: 0xa9b4ffff, fileType: 0xfe, payload: pseudoRandom(16, 7) },
    { namespace: 'eor/portal', fileId: 0x01000001, fileType: 1, payload: text(3000, 1), pruned: true },
    { namespace: 'eor/cellar', fileId: 0xa9b4ffff, fileType: 0xfe, payload: new Uint8Array(0) },
    { namespace: 'Eor/cell', fileId: 0x80000000, payload: text(500, 2), compression: 'never' },
    { namespace: 'Eor/cell', fileId: 0x00000001, payload: text(200_000, 3), compression: 'unsized' },
    { namespace: 'eor/portal', fileId: 0x0a000010, payload: text(400_000, 4) },
    { namespace: 'ünïcode/label', fileId: 5, payload: text(40, 5) },
  ];
}

type Opener = (bytes: Uint8Array) => Promise<ZepArchive>;

let server: Awaited<ReturnType<typeof startServer>>;
const served = new Map<string, Uint8Array>();
let serial = 0;
beforeAll(async () => {
  server = await startServer({ files: new Proxy({}, { get: (_, key: string) => served.get(key) }) });
});
afterAll(async () => server.close());

function serve(bytes: Uint8Array): string {
  const path = `/a${serial++}.zep`;
  served.set(path, bytes);
  return `${server.url}${path}`;
}

const openers: [string, Opener][] = [
  ['ArrayBuffer', (b) => ZepArchive.open(b.slice().buffer)],
  ['Uint8Array at an odd offset', (b) => {
    const padded = new Uint8Array(b.length + 3);
    padded.set(b, 3);
    return ZepArchive.open(padded.subarray(3));
  }],
  ['Blob', (b) => ZepArchive.open(new Blob([b.slice()]))],
  ['URL, index paged', (b) => ZepArchive.open(serve(b))],
  ['URL, whole index', (b) => ZepArchive.open(serve(b), { index: 'whole' })],
  ['ArrayBuffer, index paged', (b) => ZepArchive.open(new MemorySource(b.slice()), { index: 'paged' })],
];

describe.each(openers)('opened from %s', (_, open) => {
  it('lists namespaces in byte order with their counts and reads every payload back', async () => {
    const written = entries();
    const archive = await open(sample);
    expect(archive.namespaces.map((ns) => [ns.label, ns.firstEntry, ns.entryCount])).toEqual([
      ['Eor/cell', 0, 2],
      ['eor/cell', 2, 1],
      ['eor/cellar', 3, 1],
      ['eor/portal', 4, 3],
      ['ünïcode/label', 7, 1],
    ]);
    expect(archive.entryCount).toBe(written.length);
    const listed = await Promise.all(Array.from({ length: archive.entryCount }, (_, i) => archive.entryAt(i)));
    expect(listed.map((e) => [e.namespace, e.fileId])).toEqual([
      ['Eor/cell', 0x00000001],
      ['Eor/cell', 0x80000000],
      ['eor/cell', 0xa9b4ffff],
      ['eor/cellar', 0xa9b4ffff],
      ['eor/portal', 0x01000001],
      ['eor/portal', 0x02000001],
      ['eor/portal', 0x0a000010],
      ['ünïcode/label', 5],
    ]);
    for (const entry of written) {
      const found = (await archive.lookup(entry.namespace, entry.fileId))!;
      expect(found.fileType).toBe(entry.fileType ?? 0);
      expect(found.pruned).toBe(entry.pruned ?? false);
      expect(found.uncompressedSize).toBe(entry.payload.length);
      expectBytes(await archive.readFile(entry.namespace, entry.fileId), entry.payload);
    }
    expect(await archive.lookup('eor/portal', 0x01000002)).toBeUndefined();
    await expect(archive.readFile('eor/portal', 0x01000002)).rejects.toThrow(/NotFound: entry eor\/portal:0x01000002/);
    await expect(archive.locate('a\0b', 1)).rejects.toMatchObject({ code: 'InvalidNamespace' });
    // Reads issued together come back to their own callers.
    const together = await archive.readMany(written.map((e) => ({ namespace: e.namespace, fileId: e.fileId })));
    together.forEach((payload, i) => expectBytes(payload, written[i]!.payload));
    expect((await archive.readKinematics())).toBeUndefined();
  });
});

describe('index records', () => {
  it('carry the flags and sizes of how each payload was stored', async () => {
    const archive = await ZepArchive.open(sample);
    const flags = (ns: string, id: number) => {
      const e = archive.get(ns, id);
      return [e.flags, e.compressed, e.storedSize < e.uncompressedSize];
    };
    expect(flags('eor/portal', 0x02000001)).toEqual([1, true, true]); // 1000 zero bytes shrink
    expect(flags('eor/cell', 0xa9b4ffff)).toEqual([0, false, false]); // random bytes do not
    expect(flags('eor/portal', 0x01000001)).toEqual([5, true, true]); // pruned and compressed
    expect(flags('eor/cellar', 0xa9b4ffff)).toEqual([0, false, false]); // empty payload
    expect(archive.get('eor/cellar', 0xa9b4ffff).storedSize).toBe(0);
  });

  it('finds entries by bisection and reports misses without failing', async () => {
    const archive = await ZepArchive.open(sample);
    expect(archive.indexOf('eor/portal', 0x01000001)).toBe(4);
    expect(archive.indexOf('eor/portal', 0x0a000010)).toBe(6);
    expect(archive.indexOf('eor/portal', 0x01000002)).toBe(-1);
    expect(archive.indexOf('eor/porta', 0x01000001)).toBe(-1);
    expect(archive.indexOf('EOR/PORTAL', 0x01000001)).toBe(-1);
    expect(archive.find('eor/portal', 0xffffffff)).toBeUndefined();
    expect(() => archive.get('eor/portal', 0x01000002)).toThrow(/NotFound: entry eor\/portal:0x01000002/);
  });

  it('refuses labels that no archive can hold', async () => {
    const archive = await ZepArchive.open(sample);
    for (const label of ['', 'x'.repeat(33), 'a\0b']) {
      expect(() => archive.indexOf(label, 1)).toThrow(expect.objectContaining({ code: 'InvalidNamespace' }));
    }
    expect(archive.indexOf('x'.repeat(32), 1)).toBe(-1);
  });

  it('opens an archive without entries (the 28-byte file)', async () => {
    const bytes = writeArchive([]);
    expect(bytes.length).toBe(28);
    const archive = await ZepArchive.open(bytes);
    expect(archive.entryCount).toBe(0);
    expect(archive.namespaces).toEqual([]);
    expect(archive.header).toMatchObject({ indexOffset: 28, namespaceTableSize: 4 });
    expect(await archive.readKinematics()).toBeUndefined();
  });
});

async function openError(bytes: Uint8Array): Promise<ZepError> {
  const error = await ZepArchive.open(bytes).then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ZepError);
  return error as ZepError;
}

function damaged(change: (l: ReturnType<typeof layout>, bytes: Uint8Array) => Uint8Array | void): Uint8Array {
  const bytes = sample.slice();
  return change(layout(bytes), bytes) ?? bytes;
}

describe('damage to the header, namespace table or index order fails the open', () => {
  const cases: [string, () => Uint8Array, ZepErrorCode, RegExp][] = [
    ['wrong magic', () => damaged((l) => l.view.setUint8(3, 0x21)), 'BadMagic', /5a 45 50 21/],
    ['version 3', () => damaged((l) => l.view.setUint32(4, 3, true)), 'UnsupportedVersion', /version 3/],
    ['placeholder header', () => damaged((l) => {
      l.view.setUint32(8, 0, true);
      l.view.setUint32(12, 0, true);
      l.view.setUint32(20, 0, true);
    }), 'Unfinished', /never finished/],
    ['file shorter than a header', () => new Uint8Array([0x5a, 0x45, 0x50, 0, 2, 0]), 'Truncated', /header/],
    ['last index byte missing', () => damaged((_, b) => b.subarray(0, b.length - 1)), 'Truncated', /ends at/],
    ['a byte after the index', () => damaged((_, b) => {
      const longer = new Uint8Array(b.length + 1);
      longer.set(b);
      return longer;
    }), 'CorruptHeader', /1 bytes past/],
    ['table size not 4 + 40n', () => damaged((l) => l.view.setUint32(20, l.view.getUint32(20, true) + 1, true)), 'CorruptHeader', /4 \+ 40/],
    ['table reaching into the header', () => damaged((l) => l.view.setUint32(20, 4 + 40 * 1_000_000, true)), 'CorruptHeader', /overlap the header/],
    ['index offset past 2^53', () => damaged((l) => l.view.setUint32(16, 0xffffffff, true)), 'CorruptHeader', /beyond any archive size/],
    ['namespace count disagrees with the size', () => damaged((l) => l.view.setUint32(l.tableStart, 4, true)), 'CorruptNamespaceTable', /counts 4 namespaces/],
    ['namespaces out of order', () => damaged((l) => l.view.setUint8(l.tableStart + 4 + 40, 0x41)), 'CorruptNamespaceTable', /does not sort after/],
    ['garbage after a label', () => damaged((l) => l.view.setUint8(l.tableStart + 4 + 31, 0x41)), 'CorruptNamespaceTable', /after its label's end/],
    ['group start skips a record', () => damaged((l) => l.view.setUint32(l.tableStart + 4 + 40 + 32, 3, true)), 'CorruptNamespaceTable', /expected 2/],
    ['group count past the index', () => damaged((l) => l.view.setUint32(l.tableStart + 4 + 4 * 40 + 36, 0xffffffff, true)), 'CorruptNamespaceTable', /past the index/],
    ['groups cover too few records', () => damaged((l) => l.view.setUint32(l.tableStart + 4 + 4 * 40 + 36, 0, true)), 'CorruptNamespaceTable', /no entries/],
    ['ids out of order', () => damaged((l) => l.view.setUint32(l.record(5) + 32, 0x0b000000, true)), 'CorruptIndex', /eor\/portal:0x0A000010 \(index record 6\): follows 0x0B000000/],
    ['an id twice', () => damaged((l) => l.view.setUint32(l.record(5) + 32, 0x01000001, true)), 'CorruptIndex', /eor\/portal:0x01000001 \(index record 5\): appears twice/],
    ['a record under the wrong namespace', () => damaged((l) => l.view.setUint8(l.record(3) + 8, 0x58)), 'CorruptIndex', /entry eor\/cellXr:0xA9B4FFFF \(index record 3\): namespace 'eor\/cellXr' lies inside the group of 'eor\/cellar'/],
  ];
  it.each(cases)('%s', async (_, make, code, message) => {
    const error = await openError(make());
    expect(error.code).toBe(code);
    expect(error.message).toMatch(message);
  });
});

describe('damage to one entry fails only reads of that entry', () => {
  // Index positions: 4 = eor/portal:0x01000001 (compressed, pruned), 2 = eor/cell:0xA9B4FFFF (stored).
  const cases: [string, number, (l: ReturnType<typeof layout>) => void, ZepErrorCode, RegExp][] = [
    ['unknown flag bit', 4, (l) => l.view.setUint8(l.record(4) + 56, 0x7), 'CorruptEntry', /flags 0x7 have unknown bits/],
    ['reserved byte set', 2, (l) => l.view.setUint8(l.record(2) + 59, 1), 'CorruptEntry', /reserved bytes/],
    ['compressed but not smaller', 4, (l) => l.view.setUint32(l.record(4) + 48, l.view.getUint32(l.record(4) + 52, true), true), 'CorruptEntry', /compressed, yet stores/],
    ['stored size differs from payload size', 2, (l) => l.view.setUint32(l.record(2) + 52, 15, true), 'CorruptEntry', /stores 15 bytes for a 16-byte payload/],
    ['bytes beyond the payload region', 2, (l) => l.view.setUint32(l.record(2) + 40, l.tableStart - 8, true), 'CorruptEntry', /outside the payload region/],
    ['bytes inside the header', 2, (l) => l.view.setUint32(l.record(2) + 40, 10, true), 'CorruptEntry', /outside the payload region/],
    ['offset above 4 GiB', 2, (l) => l.view.setUint32(l.record(2) + 44, 1, true), 'CorruptEntry', /4294967/],
    ['frame magic destroyed', 4, (l) => l.view.setUint8(l.view.getUint32(l.record(4) + 40, true), 0), 'DecompressionFailed', /frame magic/],
    ['frame body destroyed', 4, (l) => {
      const at = l.view.getUint32(l.record(4) + 40, true);
      for (let i = 6; i < l.view.getUint32(l.record(4) + 52, true); i++) l.view.setUint8(at + i, 0xff);
    }, 'DecompressionFailed', /eor\/portal:0x01000001 \(index record 4\)/],
    ['payload size disagrees with the frame', 4, (l) => l.view.setUint32(l.record(4) + 48, 2999, true), 'DecompressionFailed', /declares 3000 bytes but the index records 2999/],
    ['frame yields less than it declares', 4, (l) => {
      const at = l.view.getUint32(l.record(4) + 40, true);
      expect(l.view.getUint8(at + 4)).toBe(0x60); // single segment, two-byte content size
      l.view.setUint16(at + 5, l.view.getUint16(at + 5, true) + 1, true);
      l.view.setUint32(l.record(4) + 48, 3001, true);
    }, 'DecompressionFailed', /decodes to 3000 bytes but the index records 3001/],
    ['impossible expansion claimed', 4, (l) => l.view.setUint32(l.record(4) + 48, 0xfffffff0, true), 'DecompressionFailed', /cannot decode to the recorded 4294967280 bytes/],
    ['unsized frame longer than recorded', 0, (l) => l.view.setUint32(l.record(0) + 48, 199_999, true), 'DecompressionFailed', /more than the recorded 199999/],
    ['unsized frame shorter than recorded', 0, (l) => l.view.setUint32(l.record(0) + 48, 200_001, true), 'DecompressionFailed', /decodes to 200000 bytes but the index records 200001/],
  ];
  it.each(cases)('%s', async (_, index, change, code, message) => {
    const bytes = damaged(change);
    const archive = await ZepArchive.open(bytes);
    const error = await archive.read(index).then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ZepError);
    expect((error as ZepError).code).toBe(code);
    expect((error as ZepError).message).toMatch(message);
    expect((error as ZepError).entryIndex).toBe(index);
    expect(archive.checkEntry(index) === undefined).toBe(code === 'DecompressionFailed');
    // Its neighbours stay readable.
    expectBytes(await archive.readFile('eor/portal', 0x02000001), new Uint8Array(1000));
  });
});

describe('over HTTP', () => {
  it.each([
    ['paged', (l: ReturnType<typeof layout>, bytes: Uint8Array) => [
      'bytes=0-23',
      `bytes=${l.tableStart}-${l.indexOffset - 1}`,
      `bytes=${l.indexOffset}-${bytes.length - 1}`, // the only index page of this small archive
    ]],
    ['whole', (l: ReturnType<typeof layout>, bytes: Uint8Array) => ['bytes=0-23', `bytes=${l.tableStart}-${bytes.length - 1}`]],
  ] as const)('makes only range requests (%s index): header, table, index, then payloads', async (mode, opening) => {
    const bytes = sample;
    const url = serve(bytes);
    const path = new URL(url).pathname;
    const before = server.log.length;
    const archive = await ZepArchive.open(url, { index: mode });
    await archive.readFile('eor/portal', 0x01000001);
    await archive.readFile('eor/cellar', 0xa9b4ffff); // empty: needs no request
    const l = layout(bytes);
    const entry = (await archive.lookup('eor/portal', 0x01000001))!;
    expect(server.log.slice(before).map((r) => [r.path, r.range, r.status])).toEqual([
      ...opening(l, bytes).map((range) => [path, range, 206]),
      [path, `bytes=${entry.offset}-${entry.offset + entry.storedSize - 1}`, 206],
    ]);
    expect(archive.warnings).toEqual([]);
  });

  it('answers synchronous lookups only with the whole index', async () => {
    const paged = await ZepArchive.open(serve(sample));
    expect(paged.mode).toBe('paged');
    expect(() => paged.indexOf('eor/portal', 0x01000001)).toThrow(expect.objectContaining({ code: 'IndexNotLoaded' }));
    expect(() => paged.fileIdAt(0)).toThrow(/async form/);
    const whole = await ZepArchive.open(serve(sample), { index: 'whole' });
    expect(whole.indexOf('eor/portal', 0x01000001)).toBe(4);
  });

  it('refuses a server that answers a range with the whole file', async () => {
    const bytes = sample;
    const whole = async () => new Response(bytes.slice(), { status: 200 });
    await expect(ZepArchive.open('http://127.0.0.1/x.zep', { fetch: whole })).rejects.toMatchObject({
      code: 'RangeNotSupported',
    });
  });

  it.each([
    [404, 'Http', /status 404/],
    [416, 'Truncated', /header/],
  ])('turns status %i into %s', async (status, code, message) => {
    const fetch = async () => new Response(null, { status, headers: { 'Content-Range': 'bytes */10' } });
    const error = await ZepArchive.open('http://127.0.0.1/x.zep', { fetch }).catch((e: unknown) => e);
    expect(error).toMatchObject({ code });
    expect((error as Error).message).toMatch(message);
  });

  it('notices an archive that is shorter than its header says', async () => {
    const bytes = sample;
    const error = await ZepArchive.open(serve(bytes.subarray(0, bytes.length - 60))).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'Truncated' });
  });
});

describe('zstd frames with a content checksum', () => {
  /** The frame of `payload` with the checksum flag set and XXH64's low 32 bits appended. */
  async function checksummed(payload: Uint8Array): Promise<Uint8Array> {
    const frame = compressor(payload);
    const { h64Raw } = await xxhash();
    const out = new Uint8Array(frame.length + 4);
    out.set(frame);
    out[4] = out[4]! | 0x04;
    new DataView(out.buffer).setUint32(frame.length, Number(h64Raw(payload) & 0xffffffffn), true);
    // libzstd checks the checksum on its own: the fixture is a frame it accepts.
    expectBytes(decompress(out), payload, 'libzstd decode of the fixture');
    return out;
  }

  it('are read when the checksum matches and refused when it does not', async () => {
    const payload = text(5000, 9);
    const frame = await checksummed(payload);
    const bad = frame.slice();
    bad[bad.length - 1] = bad[bad.length - 1]! ^ 0x80;
    expect(() => decompress(bad)).toThrow();
    const archive = await ZepArchive.open(
      writeArchive([
        { namespace: 'eor/portal', fileId: 1, payload, frame },
        { namespace: 'eor/portal', fileId: 2, payload, frame: bad },
      ]),
    );
    expectBytes(await archive.readFile('eor/portal', 1), payload);
    await expect(archive.readFile('eor/portal', 2)).rejects.toMatchObject({
      code: 'DecompressionFailed',
      message: expect.stringMatching(/eor\/portal:0x00000002 \(index record 1\): zstd frame checksum is 0x[0-9a-f]{8} but the content hashes to/),
    });
  });
});

it('notices an archive replaced on the local server after open (its ETag changes)', async () => {
  const url = serve(sample);
  const archive = await ZepArchive.open(url);
  await archive.readFile('eor/portal', 0x01000001);
  served.set(new URL(url).pathname, sample.slice());
  await expect(archive.readFile('eor/portal', 0x02000001)).rejects.toMatchObject({ code: 'ArchiveChanged' });
});

describe('what a source says of itself', () => {
  /** Reads as views of the bytes it keeps, as MemorySource does, saying what it is told to. */
  const viewing = (bytes: Uint8Array, says: Partial<ByteSource>): ByteSource => ({
    size: bytes.length,
    read: async (offset, length) => bytes.subarray(offset, offset + length),
    ...says,
  });

  it.each([
    ['nothing', {}, 'paged'],
    ['remote', { remote: true }, 'paged'],
    ['local', { local: true }, 'whole'],
  ] as const)('a source that says %s opens with the index %s by default', async (_, says, mode) => {
    expect((await ZepArchive.open(viewing(sample, says))).mode).toBe(mode);
  });

  it.each([
    ['a custom source that shares its memory', (bytes: Uint8Array) => viewing(bytes, { sharesMemory: true })],
    ['MemorySource', (bytes: Uint8Array) => new MemorySource(bytes)],
  ])('hands out payloads of %s as copies, so that changing one changes nothing else', async (_, sourceOf) => {
    const bytes = writeArchive([{ namespace: 'a', fileId: 1, payload: new Uint8Array([1, 2, 3]), compression: 'never' }]);
    const archive = await ZepArchive.open(sourceOf(bytes));
    (await archive.readFile('a', 1)).fill(9);
    (await archive.readStored(0)).fill(9);
    expect([...(await archive.readFile('a', 1))]).toEqual([1, 2, 3]);
    expect(bytes.includes(9)).toBe(false);
  });
});
