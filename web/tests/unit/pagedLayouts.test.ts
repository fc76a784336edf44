// Paged lookups over chosen id layouts, each namespace starting mid-page behind a filler group:
// every answer checked against a plain search, the pages a lookup reads once a run of its type
// has been seen, and damaged pages among dense runs.

import { describe, expect, it } from 'vitest';
import { INDEX_RECORD_SIZE, PAGE_RECORDS, ZepArchive, ZepError } from '../../src/zep';
import { clusteredCells, indexArchive, runs, uniform } from '../helpers/idLayouts';
import { layout } from '../helpers/zepWriter';
import { CountingSource } from '../helpers/countingSource';

/** Seven types of very different sizes, dense from 1, like a converted portal file. */
const portalLike = runs([
  { type: 0x01, count: 2800 },
  { type: 0x02, count: 700 },
  { type: 0x03, count: 700 },
  { type: 0x05, count: 350 },
  { type: 0x06, count: 1750 },
  { type: 0x0a, count: 350 },
  { type: 0x0d, count: 350 },
]);

const layouts: [string, number[]][] = [
  ['dense runs of very different sizes', portalLike],
  ['runs with gaps, one of them mostly holes', runs([
    { type: 0x01, count: 3000, gaps: 0.02 },
    { type: 0x04, count: 900, from: 0x400 },
    { type: 0x05, count: 1500, gaps: 0.1 },
    { type: 0x0e, count: 12 },
    { type: 0x21, count: 800, gaps: 0.8 },
    { type: 0x33, count: 2000, gaps: 0.3 },
  ], 7)],
  ['runs of single records', [0x01000001, 0x02000001, 0x05000010, 0x0d000002, 0x80000000, 0xffffffff]],
  ['ids spread over the whole space', uniform(5000, 3)],
  ['one dense run', runs([{ type: 0x40, count: 5000, from: 0x1000 }])],
  ['cells of 12 columns of landblocks, five dungeons of 100 to 1,500 cells', clusteredCells(5, 100, 1500, 12)],
  ['two ids', [0x01000001, 0x01000002]],
  ['one id', [0x02000005]],
];

/** Ids that are present, and the ones around them that are not: below, between runs and in gaps, above. */
function queries(ids: readonly number[]): number[] {
  const near = new Set<number>([0, 0xffffffff, 0x04000001, 0x7f000000]);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i]!;
    const neighbours = [id - 1, id + 1, (id & 0xff000000) >>> 0, ((id | 0xffffff) >>> 0)];
    if (i % 97 === 0 || ids[i + 1] !== id + 1 || ids[i - 1] !== id - 1) for (const n of neighbours) near.add(n >>> 0);
    near.add(id);
  }
  return [...near].filter((id) => id >= 0 && id <= 0xffffffff).sort((a, b) => a - b);
}

function plainSearch(ids: readonly number[], id: number): number {
  let low = 0;
  let high = ids.length - 1;
  while (low <= high) {
    const mid = (low + high) >>> 1;
    if (ids[mid]! < id) low = mid + 1;
    else if (ids[mid]! > id) high = mid - 1;
    else return mid;
  }
  return -1;
}

/** A filler group of 1,500 records first, so that the namespace under test starts mid-page, and one after it. */
function archiveOf(ids: readonly number[]): { bytes: Uint8Array; first: number } {
  const filler = runs([{ type: 0x30, count: 1500, gaps: 0.5 }]);
  return { bytes: indexArchive([{ label: 'a', ids: filler }, { label: 'b', ids }, { label: 'c', ids: [1, 2, 3] }]), first: filler.length };
}

describe('paged lookups agree with a plain search', () => {
  it.each(layouts)('%s: each id cold, then all in one archive', async (_, ids) => {
    const { bytes, first } = archiveOf(ids);
    const asked = queries(ids);
    const expected = asked.map((id) => {
      const at = plainSearch(ids, id);
      return at < 0 ? -1 : first + at;
    });
    const cold: number[] = [];
    for (const id of asked) {
      const archive = await ZepArchive.open(new CountingSource(bytes), { index: 'paged' });
      cold.push(await archive.locate('b', id));
    }
    expect(cold).toEqual(expected);
    // In one archive with a two-page cache, in an order that jumps about: what earlier lookups
    // learnt must not mislead later ones.
    const archive = await ZepArchive.open(new CountingSource(bytes), { index: 'paged', pageCacheBytes: 2 * PAGE_RECORDS * INDEX_RECORD_SIZE });
    const order = asked.map((_, i) => (i * 7919) % asked.length);
    const shared = await Promise.all(order.map((i) => archive.locate('b', asked[i]!)));
    expect(shared).toEqual(order.map((i) => expected[i]));
  });
});

describe('a type seen once is placed from then on', () => {
  const big = runs([{ type: 0x01, count: 9000 }, { type: 0x02, count: 4000 }, { type: 0x06, count: 7000 }]);
  const gappy = runs([{ type: 0x01, count: 9000, gaps: 0.02 }, { type: 0x02, count: 4000, gaps: 0.05 }, { type: 0x06, count: 7000, gaps: 0.01 }], 5);
  // After one lookup, another id of the same type pages away: [first id's index, second's].
  const pairs = (ids: number[]): [number, number][] => {
    const of = (type: number) => ids.flatMap((id, i) => (id >>> 24 === type ? [i] : []));
    return [0x01, 0x02, 0x06].flatMap((type) => {
      const at = of(type);
      const [first, middle, last] = [at[0]!, at[at.length >> 1]!, at.at(-1)!];
      return [[first, last], [last, first], [middle, first], [middle, last], [last, middle]] as [number, number][];
    });
  };
  const cases: [string, number, number[]][] = [
    ['dense runs', 1, big],
    ['runs with a few gaps', 2, gappy],
  ];
  it.each(cases)('%s: at most %i pages for the second lookup', async (_, most, ids) => {
    const { bytes, first } = archiveOf(ids);
    const pages: number[] = [];
    for (const [a, b] of pairs(ids)) {
      const source = new CountingSource(bytes);
      const archive = await ZepArchive.open(source, { index: 'paged' });
      await archive.locate('b', ids[a]!);
      const before = source.reads;
      expect(await archive.locate('b', ids[b]!)).toBe(first + b);
      pages.push(source.reads - before);
    }
    expect(Math.max(...pages), `pages per second lookup: ${pages}`).toBeLessThanOrEqual(most);
  });

  it('a cold lookup in dense runs reads at most three pages, under two and a half on average', async () => {
    const { bytes } = archiveOf(portalLike);
    const pages: number[] = [];
    for (let i = 0; i < portalLike.length; i += 13) {
      const source = new CountingSource(bytes);
      const archive = await ZepArchive.open(source, { index: 'paged' });
      const before = source.reads;
      await archive.locate('b', portalLike[i]!);
      pages.push(source.reads - before);
    }
    // Reading the namespace's ends first took 3.4 on average; a first probe at the start, where
    // the guess puts low types, 2.6 and up to four.
    expect(Math.max(...pages)).toBeLessThanOrEqual(3);
    expect(pages.reduce((a, b) => a + b) / pages.length).toBeLessThan(2.5);
  });
});

describe('a damaged page among dense runs fails the lookups that read it, each after a bounded number of reads', () => {
  const ids = runs([{ type: 0x01, count: 9000 }, { type: 0x02, count: 4000 }, { type: 0x06, count: 7000 }]);
  const { bytes, first } = archiveOf(ids);
  const { indexOffset } = layout(bytes);
  // The fifth page of the group, inside the run of type 0x01.
  const page = Math.floor(first / PAGE_RECORDS) + 5;
  const idAt = (view: DataView, position: number) => view.getUint32(indexOffset + position * INDEX_RECORD_SIZE + 32, true);
  const setIds = (view: DataView, idOf: (position: number, id: number) => number) => {
    for (let p = page * PAGE_RECORDS; p < (page + 1) * PAGE_RECORDS; p++) {
      view.setUint32(indexOffset + p * INDEX_RECORD_SIZE + 32, idOf(p, idAt(view, p)), true);
    }
  };
  const cases: [string, (view: DataView) => void, RegExp][] = [
    ['two ids swapped', (v) => {
      const p = page * PAGE_RECORDS + 10;
      const a = idAt(v, p);
      setIds(v, (q, id) => (q === p ? idAt(v, p + 1) : q === p + 1 ? a : id));
    }, /not sorted/],
    ['a record with another label', (v) => v.setUint8(indexOffset + (page * PAGE_RECORDS + 7) * INDEX_RECORD_SIZE, 0x63), /lies inside the group of 'b'/],
    ['a page of a type that belongs further on', (v) => setIds(v, (p) => 0x04000000 + p), /out of order/],
    ['a page whose ids run ahead of the next page', (v) => setIds(v, (_, id) => id + 3000), /out of order/],
  ];
  const pages = Math.ceil((first + ids.length) / PAGE_RECORDS) - Math.floor(first / PAGE_RECORDS);
  it.each(cases)('%s', async (_, damage, message) => {
    const damaged = bytes.slice();
    const view = layout(damaged).view;
    damage(view);
    const asked = ids.filter((_, i) => i % 53 === 0).flatMap((id) => [id, id + 0x01000000]);
    // A lookup that does not meet the fault gives a position whose record, as damaged, holds the
    // id (a cold one may read the damaged page alone, which can hold it elsewhere or not at all),
    // and -1 only where no record holds it.
    const holding = new Map<number, number[]>();
    for (let p = first; p < first + ids.length; p++) holding.set(idAt(view, p), [...(holding.get(idAt(view, p)) ?? []), p]);
    const check = (id: number, found: number) => {
      const positions = holding.get(id);
      if (positions === undefined) expect(found, `0x${id.toString(16)}`).toBe(-1);
      else expect(positions, `0x${id.toString(16)}`).toContain(found);
    };
    const errors: Error[] = [];
    const lookUp = async (archive: ZepArchive, source: CountingSource, id: number) => {
      const before = source.reads;
      await archive.locate('b', id).then(
        (found) => check(id, found),
        (error: unknown) => errors.push(error as Error),
      );
      expect(source.reads - before).toBeLessThanOrEqual(pages);
    };
    // Cold, a lookup may miss a page that only its unread neighbour contradicts; in one archive,
    // the lookups read every page and must meet the fault.
    for (const id of asked) {
      const source = new CountingSource(damaged);
      await lookUp(await ZepArchive.open(source, { index: 'paged' }), source, id);
    }
    const coldErrors = errors.length;
    const source = new CountingSource(damaged);
    const archive = await ZepArchive.open(source, { index: 'paged' });
    for (const id of asked) await lookUp(archive, source, id);
    expect(errors.length).toBeGreaterThan(coldErrors);
    for (const error of errors) {
      expect(error).toBeInstanceOf(ZepError);
      expect((error as ZepError).code).toBe('CorruptIndex');
      expect(error.message).toMatch(message);
    }
  });
});
