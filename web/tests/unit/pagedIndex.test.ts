// The paged index on a landblock-shaped archive of about 17 pages: lookups, request counts of a
// fixed fixture, merged reads, the page cache's cap, and damaged pages.

import { beforeAll, describe, expect, it } from 'vitest';
import { INDEX_RECORD_SIZE, PAGE_BYTES, PAGE_RECORDS, ZepArchive, ZepError, type ByteSource } from '../../src/zep';
import { landblockArchive, type LandblockArchive } from '../helpers/landblocks';
import { layout } from '../helpers/zepWriter';

/** Reads of an in-memory archive, logged, and flagged remote so that reads get merged. */
class LoggedSource implements ByteSource {
  readonly remote = true;
  readonly log: [number, number][] = [];
  constructor(private readonly bytes: Uint8Array) {}
  get size(): number {
    return this.bytes.length;
  }
  async read(offset: number, length: number): Promise<Uint8Array> {
    this.log.push([offset, length]);
    return this.bytes.slice(offset, offset + length);
  }
}

let fixture: LandblockArchive;
beforeAll(() => {
  fixture = landblockArchive({ columns: 8, rows: 255, maxCells: 17, towns: [[4, 20], [4, 21], [5, 20]], townCells: 40, portalFiles: 3000, maxPayload: 200 });
});

async function open(bytes = fixture.bytes, pageCacheBytes?: number): Promise<{ archive: ZepArchive; source: LoggedSource }> {
  const source = new LoggedSource(bytes);
  const archive = await ZepArchive.open(source, pageCacheBytes === undefined ? {} : { pageCacheBytes });
  return { archive, source };
}

const idOf = (payload: Uint8Array) => new DataView(payload.buffer, payload.byteOffset).getUint32(0, true);

describe('paged index', () => {
  it('opens with two reads: the header and the namespace table', async () => {
    const { archive, source } = await open();
    const l = layout(fixture.bytes);
    expect(archive.mode).toBe('paged');
    expect(source.log).toEqual([[0, 24], [l.tableStart, l.indexOffset - l.tableStart]]);
    expect(Math.ceil(fixture.entries / PAGE_RECORDS)).toBeGreaterThan(15);
  });

  it('finds any entry in a few cold page reads where ids gather in a corner of the id space, and knows a miss', async () => {
    const targets: [string, number][] = [
      ['eor/cell', fixture.landblock(0, 0)[0]!],
      ['eor/cell', fixture.landblock(4, 21).at(-1)!],
      ['eor/cell', fixture.landblock(7, 254).at(-1)!],
      ['eor/cell', fixture.landblock(3, 133)[1]!],
      ['eor/cell', fixture.landblock(6, 33)[0]!],
      ['eor/portal', fixture.portal(0x01)[0]!],
      ['eor/portal', fixture.portal(0x06)[300]!],
      ['eor/portal', fixture.portal(0x0d).at(-1)!],
    ];
    const cold: number[] = [];
    const warm: number[] = [];
    for (const [namespace, fileId] of targets) {
      const { archive, source } = await open();
      const entry = await archive.lookup(namespace, fileId);
      expect(entry?.fileId).toBe(fileId);
      cold.push(source.log.length - 2);
      expect(idOf(await archive.readFile(namespace, fileId))).toBe(fileId);
      // A lookup elsewhere in the namespace reuses what the first one learnt.
      const other = targets.find(([ns, id]) => ns === namespace && id !== fileId)!;
      const before = source.log.length;
      expect((await archive.lookup(...other))?.fileId).toBe(other[1]);
      warm.push(source.log.length - before);
    }
    // One probe shows ids do not spread over the whole space; then the cells' sparse runs have the
    // namespace's ends read, the portal's dense ones guide the probes. Plain bisection over these
    // 20 pages would need five.
    expect(Math.max(...cold), `pages per cold lookup: ${cold}`).toBeLessThanOrEqual(5);
    expect(Math.max(...warm), `pages per later lookup: ${warm}`).toBeLessThanOrEqual(3);
    expect(warm.reduce((a, b) => a + b)).toBeLessThan(cold.reduce((a, b) => a + b));

    const { archive, source } = await open();
    expect(await archive.lookup('eor/cell', 0x03140000)).toBeUndefined(); // between two landblocks
    expect(await archive.lookup('eor/portal', 0x04000001)).toBeUndefined(); // a type the archive lacks
    expect(await archive.lookup('eor/portal', 0xffffffff)).toBeUndefined();
    expect(await archive.lookup('eor/nothing', 1)).toBeUndefined();
    expect(source.log.length - 2).toBeLessThanOrEqual(6);
  });

  it('finds a landblock in one or two cold page reads where ids fill the id space, as the world\'s do', async () => {
    const world = landblockArchive({ columns: 255, rows: 255, maxCells: 3, portalFiles: 100, maxPayload: 8 });
    expect(Math.ceil(world.entries / PAGE_RECORDS)).toBeGreaterThan(200);
    const pages: number[] = [];
    for (let i = 0; i < 30; i++) {
      const [x, y] = [(i * 37) % 255, (i * 91) % 255];
      const { archive, source } = await open(world.bytes);
      const id = world.landblock(x, y).at(-1)!;
      expect((await archive.lookup('eor/cell', id))?.fileId).toBe(id);
      pages.push(source.log.length - 2);
    }
    expect(Math.max(...pages), `pages per cold lookup: ${pages}`).toBeLessThanOrEqual(2);
  });

  it('loads three landblocks with all their cells, read in one task, in a handful of requests', async () => {
    const { archive, source } = await open();
    const keys = [fixture.landblock(4, 20), fixture.landblock(4, 21), fixture.landblock(5, 20)].flat();
    expect(keys.length).toBe(126);
    const payloads = await Promise.all(keys.map((id) => archive.readFile('eor/cell', id)));
    expect(payloads.map(idOf)).toEqual(keys);
    // The first two landblocks lie back to back, the third a row further: two payload spans.
    expect(archive.requestCounts.payloads).toBe(2);
    expect(archive.requestCounts.indexPages).toBeLessThanOrEqual(6);
    // The same again is served from the page cache and the answers kept: no request at all.
    const before = source.log.length;
    await archive.readMany(keys.map((fileId) => ({ namespace: 'eor/cell', fileId })));
    expect(source.log.length - before).toBe(0);
    // Keeping no answers, the payload spans are asked for again (the browser's HTTP cache may serve them).
    const forgetful = await ZepArchive.open(source, { fetchedCacheBytes: 0 });
    await forgetful.readMany(keys.map((fileId) => ({ namespace: 'eor/cell', fileId })));
    const between = source.log.length;
    await forgetful.readMany(keys.map((fileId) => ({ namespace: 'eor/cell', fileId })));
    expect(source.log.length - between).toBe(2);
  });

  it('stays within its page cache cap and still finds every entry', async () => {
    const { archive, source } = await open(fixture.bytes, 2 * PAGE_RECORDS * INDEX_RECORD_SIZE);
    const whole = await ZepArchive.open(fixture.bytes);
    for (let i = 0; i < whole.entryCount; i += 97) {
      const e = whole.entry(i);
      expect(await archive.locate(e.namespace, e.fileId)).toBe(i);
    }
    const pagesRead = source.log.length - 2;
    // Always whole pages at fixed places, so that an HTTP cache sees the same ranges again.
    const { indexOffset } = layout(fixture.bytes);
    for (const [offset, length] of source.log.slice(2)) {
      expect((offset - indexOffset) % PAGE_BYTES).toBe(0);
      expect(length === PAGE_BYTES || offset + length === fixture.bytes.length).toBe(true);
    }
    // Walking the index with two pages cached reads pages again; a larger cache would not.
    expect(pagesRead).toBeGreaterThan(Math.ceil(fixture.entries / PAGE_RECORDS));
    expect(archive.requestCounts.indexPages).toBe(pagesRead);
  });
});

describe('a damaged index page fails the lookups that need it, with a bounded number of reads', () => {
  const page = (k: number) => layout(fixture.bytes).indexOffset + k * PAGE_RECORDS * INDEX_RECORD_SIZE;
  const cases: [string, (view: DataView) => void, RegExp][] = [
    ['two ids swapped inside a page', (v) => {
      const a = page(5) + 10 * INDEX_RECORD_SIZE + 32;
      const b = a + INDEX_RECORD_SIZE;
      const first = v.getUint32(a, true);
      v.setUint32(a, v.getUint32(b, true), true);
      v.setUint32(b, first, true);
    }, /not sorted/],
    ['a record with another label', (v) => v.setUint8(page(5) + 7 * INDEX_RECORD_SIZE + 4, 0x58), /lies inside the group of 'eor\/cell'/],
    ['a page whose ids go back below the previous page', (v) => {
      for (let r = 0; r < PAGE_RECORDS; r++) v.setUint32(page(5) + r * INDEX_RECORD_SIZE + 32, 0x00000100 + r, true);
    }, /out of order with the rest of the index/],
  ];
  it.each(cases)('%s', async (_, damage, message) => {
    const bytes = fixture.bytes.slice();
    damage(layout(bytes).view);
    const { archive, source } = await open(bytes);
    const undamaged = await ZepArchive.open(fixture.bytes);
    // Every cell lookup that passes by page 5 must fail, none may loop, and any other must find
    // the entry where the undamaged index has it.
    const errors: ZepError[] = [];
    for (let x = 0; x < 8; x++) {
      for (let y = 0; y < 255; y += 17) {
        const id = fixture.landblock(x, y).at(-1)!;
        await archive.locate('eor/cell', id).then(
          (found) => expect(found, `0x${id.toString(16)}`).toBe(undamaged.indexOf('eor/cell', id)),
          (error: unknown) => errors.push(error as ZepError),
        );
      }
    }
    expect(errors.length).toBeGreaterThan(0);
    for (const error of errors) {
      expect(error.code).toBe('CorruptIndex');
      expect(error.message).toMatch(message);
    }
    expect(source.log.length).toBeLessThan(2 + 120 * 8);
  });
});
