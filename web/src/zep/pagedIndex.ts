// The index read in fixed pages on demand. A namespace's first probe takes its ids to spread
// evenly over the 32-bit space, as landblock ids nearly do, so a landblock costs a page or two.
// Where that page shows ids gathered in runs by their top byte (a file type) with nearly every id
// taken, as portal ids are, a record of a type places any other id of it: a type seen once costs
// a page. A type not seen yet lies between the run below and the start of the run above (a dense
// run's ids count back to it), and probes halve that stretch. Without more metadata nothing tells
// where a run starts, so a cold lookup takes one to six pages (2.7 on average, four at most, over
// the seven portal types of the network benchmark's 16 pages; bench/lookups.run.ts counts them).
// Runs with many gaps read the namespace's ends, then interpolate. What pages show is kept per
// namespace for later lookups.

import { hex8 } from '../records/hex';
import { ZepError } from './errors';
import type { EntryIndex } from './entryIndex';
import { IndexRecords } from './indexRecords';
import { INDEX_RECORD_SIZE, namespaceAt, type ZepHeader, type ZepNamespace } from './layout';
import { PageCache } from './pageCache';
import type { ByteSource } from './source';

/** Records per page: the most whole records within 64 KiB (65,520 bytes), so none straddles two pages. */
export const PAGE_RECORDS = Math.floor(65536 / INDEX_RECORD_SIZE);
export const PAGE_BYTES = PAGE_RECORDS * INDEX_RECORD_SIZE;
export const DEFAULT_PAGE_CACHE_BYTES = 4 * 1024 * 1024;
/** How far (in records) the even-spread guess may miss a probe and still be trusted. */
const GUESS_TOLERANCE = 4 * PAGE_RECORDS;
/** Probes in a row that may fail to halve the bracket before one bisection step. */
const SLOW_PROBES = 2;
/** Records a run must show before its density alone says whether ids of its type can be placed. */
const DENSE_RUN = 16;
/** Records per id above which a run counts as dense: ids of its type can be placed from one record. */
const DENSE = 0.5;

/** Consecutive records (positions first..last) and their ids. */
interface Stretch {
  readonly first: number;
  readonly last: number;
  readonly firstId: number;
  readonly lastId: number;
}

/** What one fetched page showed of one namespace group, whole and cut where the id's top byte changes. */
interface Span extends Stretch {
  readonly runs: readonly Stretch[];
}

/** A known (position, id) pair bounding a search; ids outside 0..2^32-1 stand for the group's ends. */
interface Point {
  readonly position: number;
  readonly id: number;
  /** The records of the point's top byte that its page showed, for a point that is a record. */
  readonly run?: Stretch;
}

export class PagedIndex implements EntryIndex {
  readonly mode = 'paged';
  readonly whole = undefined;
  /** Pages fetched from the source since open (cache misses). */
  fetchedPages = 0;
  private readonly cache: PageCache<IndexRecords>;
  private readonly pending = new Map<number, Promise<IndexRecords>>();
  /** Per namespace, the spans seen so far in position order; kept after their pages are evicted. */
  private readonly spans: Span[][];
  /** Per namespace, whether ids spread evenly from 0 to 2^32 fit what the first probe showed. */
  private readonly guessFits: (boolean | undefined)[];
  /** Per namespace, the longest run of one top byte seen and its records per id. */
  private readonly typical: ({ records: number; density: number } | undefined)[];
  /**
   * Per namespace whose pages show landblock keys (top 16 bits) each ending in its two terrain
   * records: records per landblock outside dungeons; undefined until a page shows it.
   */
  private readonly cellLike: (number | undefined)[];

  constructor(
    private readonly source: ByteSource,
    private readonly header: ZepHeader,
    private readonly namespaces: readonly ZepNamespace[],
    cacheBytes = DEFAULT_PAGE_CACHE_BYTES,
  ) {
    this.cache = new PageCache(cacheBytes);
    this.spans = namespaces.map(() => []);
    this.guessFits = namespaces.map(() => undefined);
    this.typical = namespaces.map(() => undefined);
    this.cellLike = namespaces.map(() => undefined);
  }

  recordsAt(position: number): Promise<IndexRecords> {
    return this.page(Math.floor(position / PAGE_RECORDS));
  }

  async find(ns: ZepNamespace, fileId: number, signal?: AbortSignal): Promise<number> {
    const id = fileId >>> 0;
    const group = this.namespaces.indexOf(ns);
    const spans = this.spans[group]!;
    const groupEnd = ns.firstEntry + ns.entryCount;
    const pages = Math.ceil(groupEnd / PAGE_RECORDS) - Math.floor(ns.firstEntry / PAGE_RECORDS);
    // Interpolation gives way to one bisection step after two probes in a row failed to halve the
    // bracket, so a lookup needs at most about three times the pages of plain bisection; more
    // means the index contradicts itself.
    const limit = 3 * Math.ceil(Math.log2(pages + 1)) + 6;
    // Until the namespace's first and last pages are read, its ends are taken to hold ids 0 and
    // 2^32, as they nearly do where ids fill the whole space (landblocks 0x0000 to 0xFEFE). The
    // first probe tests that guess; where it is far off (portal ids gather in a few types), dense
    // runs guide the probes, or else the ends are read before interpolating any further.
    const virtualLo: Point = { position: ns.firstEntry - 1, id: -1 };
    const virtualHi: Point = { position: groupEnd, id: 0x100000000 };
    let previousWidth = Infinity;
    let slow = 0;
    for (let fetches = 0; ; fetches++) {
      // The tightest bracket the spans give: the last one below the id and the first above it.
      let low = 0;
      let high = spans.length - 1;
      while (low <= high) {
        const mid = (low + high) >>> 1;
        if (spans[mid]!.firstId <= id) low = mid + 1;
        else high = mid - 1;
      }
      const below = spans[high];
      const above = spans[high + 1];
      if (below !== undefined && below.lastId >= id) {
        const records = await this.recordsAt(below.first);
        return records.search(id, below.first, below.last + 1);
      }
      const lo: Point = below !== undefined ? { position: below.last, id: below.lastId, run: below.runs.at(-1)! } : virtualLo;
      const hi: Point = above !== undefined ? { position: above.first, id: above.firstId, run: above.runs[0]! } : virtualHi;
      const width = hi.position - lo.position;
      if (width <= 1) return -1;
      // Landblock keys place an id from any record read; the ends would tell nothing more.
      const perLandblock = this.cellLike[group];
      const cells = perLandblock !== undefined && (lo !== virtualLo || hi !== virtualHi);
      const runs = !cells && this.guessFits[group] === false && (this.typical[group]?.density ?? 0) >= DENSE;
      // A lookup whose reader walked away reads no more pages.
      signal?.throwIfAborted();
      // Reading both ends costs a request each; a dense run tells more from a page already read.
      if (this.guessFits[group] === false && !runs && !cells && (lo === virtualLo || hi === virtualHi) && fetches < limit) {
        await Promise.all([
          lo === virtualLo ? this.recordsAt(ns.firstEntry) : undefined,
          hi === virtualHi ? this.recordsAt(groupEnd - 1) : undefined,
        ]);
        continue;
      }
      if (fetches >= limit) {
        throw new ZepError(
          'CorruptIndex',
          `lookup of 0x${hex8(id)} did not settle after ${fetches} index pages; the pages disagree with each other`,
          { namespace: ns.label, fileId: id },
        );
      }
      // A cell probe that misses has found a dungeon between it and the id; it need not halve the bracket.
      slow = width > previousWidth / 2 && (!cells || fetches >= CELL_PROBES) ? slow + 1 : 0;
      let probe: number;
      if (slow >= SLOW_PROBES) {
        probe = lo.position + Math.floor(width / 2);
        slow = 0;
      } else if (cells) {
        probe = cellProbe(id, lo.id >= 0 ? lo : undefined, hi.id <= 0xffffffff ? hi : undefined, perLandblock!);
      } else if (runs) {
        probe = this.runProbe(group, id, lo, hi);
      } else {
        probe = lo.position + Math.floor(((id - lo.id) * width) / (hi.id - lo.id));
        // A first probe within a page of the namespace's ends tests the guess poorly (there the
        // place alone fits any guess) and, where ids gather in low types as portal ids do, shows
        // only the first run; the middle halves the namespace whatever its layout, at the cost
        // of a page for the few ids near the ends of one that the guess fits.
        if (this.guessFits[group] === undefined && Math.min(probe - ns.firstEntry, groupEnd - 1 - probe) < PAGE_RECORDS) {
          probe = lo.position + Math.floor(width / 2);
        }
      }
      previousWidth = width;
      probe = Math.min(hi.position - 1, Math.max(lo.position + 1, probe));
      await this.recordsAt(probe);
      if (this.guessFits[group] === undefined) {
        const span = spans.find((s) => s.first <= probe && probe <= s.last);
        if (span !== undefined) this.guessFits[group] = guessFits(span, virtualLo, virtualHi);
      }
    }
  }

  /**
   * Where to look next in a namespace of dense runs by top byte, from the records either side.
   * A record of the id's type places it at the run's density from there (exactly, without gaps);
   * a page that misses still narrows the bracket to the run, where interpolation then fits.
   * Otherwise the id's type lies between the run below and the start of the run above, which a
   * record of low bits n in a dense run puts n records back; halving that stretch beat weighting
   * it by type distance, as run sizes say nothing about which types exist.
   */
  private runProbe(group: number, id: number, lo: Point, hi: Point): number {
    const type = topByte(id);
    const loSame = lo.run !== undefined && topByte(lo.id) === type;
    const hiSame = hi.run !== undefined && topByte(hi.id) === type;
    if (loSame && hiSame) return lo.position + Math.floor(((id - lo.id) * (hi.position - lo.position)) / (hi.id - lo.id));
    const loDensity = loSame ? this.density(group, lo.run!) : undefined;
    if (loDensity !== undefined) return lo.position + Math.max(1, Math.round((id - lo.id) * loDensity));
    const hiDensity = hiSame ? this.density(group, hi.run!) : undefined;
    if (hiDensity !== undefined) return hi.position - Math.max(1, Math.round((hi.id - id) * hiDensity));
    const above = hi.run !== undefined ? this.density(group, hi.run) : undefined;
    const to = above === undefined ? hi.position : Math.max(lo.position + 1, hi.position - Math.round((hi.id % 0x1000000) * above) + 1);
    return lo.position + Math.floor((to - lo.position) / 2);
  }

  /**
   * Records per id of a run where nearly every id is taken; a run too short to tell (a record or
   * a few at a page's edge) is taken to be like the namespace's longest.
   */
  private density(group: number, run: Stretch): number | undefined {
    const records = run.last - run.first;
    const density = records >= DENSE_RUN ? records / (run.lastId - run.firstId) : this.typical[group]?.density;
    return density !== undefined && density >= DENSE ? density : undefined;
  }

  /** Page `k` from the cache, from a fetch already under way, or from the source. */
  page(k: number): Promise<IndexRecords> {
    const cached = this.cache.get(k);
    if (cached !== undefined) return Promise.resolve(cached);
    let pending = this.pending.get(k);
    if (pending === undefined) {
      pending = this.fetch(k).finally(() => this.pending.delete(k));
      this.pending.set(k, pending);
    }
    return pending;
  }

  private async fetch(k: number): Promise<IndexRecords> {
    const first = k * PAGE_RECORDS;
    const count = Math.min(PAGE_RECORDS, this.header.entryCount - first);
    if (count <= 0) throw new RangeError(`index page ${k} does not exist`);
    // Pages sit at fixed places relative to the index start, so the same page is always the
    // same range and the browser's HTTP cache can serve it again.
    const bytes = await this.source.read(this.header.indexOffset + first * INDEX_RECORD_SIZE, count * INDEX_RECORD_SIZE);
    this.fetchedPages++;
    const records = new IndexRecords(bytes, first);
    const added: [number, Span][] = [];
    for (let g = namespaceAt(this.namespaces, first); g < this.namespaces.length; g++) {
      const ns = this.namespaces[g]!;
      const from = Math.max(first, ns.firstEntry);
      const to = Math.min(records.end, ns.firstEntry + ns.entryCount);
      if (from >= to) break;
      records.checkGroup(ns, from, to);
      added.push([g, spanOf(records, from, to)]);
    }
    for (const [g, span] of added) {
      insertSpan(this.spans[g]!, span, this.namespaces[g]!);
      this.cellLike[g] ??= showsLandblocks(records, span);
      for (const run of span.runs) {
        const records = run.last - run.first;
        if (records >= DENSE_RUN && records > (this.typical[g]?.records ?? 0)) {
          this.typical[g] = { records, density: records / (run.lastId - run.firstId) };
        }
      }
    }
    this.cache.set(k, records);
    return records;
  }
}

/**
 * Whether a page agrees with ids spread evenly between two ends: where the guess puts its first
 * id, and how many ids its records cover (near an end, the place alone fits any guess).
 */
function guessFits(span: Span, lo: Point, hi: Point): boolean {
  const perId = (hi.position - lo.position) / (hi.id - lo.id);
  const guessed = lo.position + (span.firstId - lo.id) * perId;
  if (Math.abs(guessed - span.first) > GUESS_TOLERANCE) return false;
  if (span.last === span.first) return true;
  const density = (span.last - span.first) / (span.lastId - span.firstId) / perId;
  return density > 0.5 && density < 2;
}

/** Cell probes before the bracket must halve again: each miss finds a dungeon, and there are few. */
const CELL_PROBES = 6;
/** Keys a page must show before it can say the namespace holds landblocks. */
const LANDBLOCK_KEYS = 32;

/** Records per landblock outside dungeons up to which dungeons are what moves ids from their even spread. */
const MOSTLY_TERRAIN = 3;
/** Records above which a landblock counts as a dungeon, left out of the records a landblock holds. */
const DUNGEON = 16;

/**
 * Records per landblock outside dungeons, where a page's records look like a cell namespace:
 * nearly every key (the top 16 bits, a landblock 0xXXYY) it shows whole ends in its two terrain
 * records, 0xXXYYFFFE and 0xXXYYFFFF; else undefined.
 */
function showsLandblocks(records: IndexRecords, span: Span): number | undefined {
  let keys = 0;
  let pairs = 0;
  let plain = 0;
  let plainRecords = 0;
  let keyStart = span.first;
  for (let p = span.first; p <= span.last; p++) {
    const id = records.fileIdAt(p);
    if ((id & 0xffff) !== 0xffff) continue;
    keys++;
    if (p > span.first && records.fileIdAt(p - 1) === id - 1) pairs++;
    // Keys cut by the page's start are not counted whole.
    if (keyStart > span.first && p - keyStart + 1 <= DUNGEON) {
      plain++;
      plainRecords += p - keyStart + 1;
    }
    keyStart = p + 1;
  }
  if (keys < LANDBLOCK_KEYS || pairs < 0.9 * keys || plain < LANDBLOCK_KEYS / 2) return undefined;
  // Landblocks that mostly hold cells of their own spread as ids do: interpolation serves them.
  const perLandblock = plainRecords / plain;
  return perLandblock <= MOSTLY_TERRAIN ? perLandblock : undefined;
}

/** A cell's place among its landblock's cells: they run without gaps from 0x0100 (or from 1). */
function cellNumber(low: number): number {
  return low >= 0x100 ? low - 0x100 : Math.max(0, low - 1);
}

/** The landblock's place in the world's order (0xXXYY, YY below 255), which counts the keys between two. */
function landblockRank(key: number): number {
  return (key >>> 8) * 255 + Math.min(key & 0xff, 254);
}

/**
 * Where the id lies in a cell namespace, from the records either side. Each landblock holds its
 * two terrain records (and, in some fixtures, a few cells: `perLandblock` is what pages showed); a
 * dungeon's cells (0xXXYY0100 upwards, without gaps) come before its terrain records. Taking no
 * dungeon to lie between, a cell's place is exact from below (its landblock's start, then its
 * number among the cells), a terrain record's from above. Where both guesses fall in one page,
 * that page; else the guess of the side with fewer landblocks between (fewer dungeons to be wrong
 * about). A miss finds a dungeon and becomes the new bound, so a lookup costs about a page per
 * dungeon between its first probe and the id.
 */
function cellProbe(id: number, lo: Point | undefined, hi: Point | undefined, perLandblock: number): number {
  const key = id >>> 16;
  const low = id & 0xffff;
  const terrain = low >= 0xfffe;
  let fromLo: number | undefined;
  let fromHi: number | undefined;
  if (lo !== undefined) {
    const loKey = lo.id >>> 16;
    const loLow = lo.id & 0xffff;
    // Records of lo's landblock still to come after lo: none after FFFF, one after FFFE, its pair after a cell.
    const nextKey = lo.position + 1 + (loLow === 0xffff ? 0 : loLow === 0xfffe ? 1 : 2);
    const start = nextKey + Math.round(perLandblock * Math.max(0, landblockRank(key) - landblockRank(loKey) - 1));
    fromLo = key === loKey ? lo.position + 1 : start + (terrain ? Math.round(perLandblock) - 2 + low - 0xfffe : cellNumber(low));
  }
  if (hi !== undefined) {
    const hiKey = hi.id >>> 16;
    const hiLow = hi.id & 0xffff;
    // Records of hi's landblock before hi: FFFE before FFFF; a dungeon's cells before a cell.
    const keyStart = hi.position - (hiLow === 0xffff ? 1 : hiLow < 0xfffe ? cellNumber(hiLow) : 0);
    const end = key === hiKey ? hi.position : keyStart - Math.round(perLandblock * Math.max(0, landblockRank(hiKey) - landblockRank(key) - 1));
    fromHi = key === hiKey ? hi.position - 1 : end - (terrain ? 0xffff - low + 1 : 3);
  }
  if (fromLo === undefined) return fromHi!;
  if (fromHi === undefined) return fromLo;
  if (Math.floor(fromLo / PAGE_RECORDS) === Math.floor(fromHi / PAGE_RECORDS)) return fromLo;
  const below = landblockRank(key) - landblockRank(lo!.id >>> 16);
  const above = landblockRank(hi!.id >>> 16) - landblockRank(key);
  return below <= above ? fromLo : fromHi;
}

function topByte(id: number): number {
  return Math.floor(id / 0x1000000);
}

/** Positions [from, to) of a page, cut into runs of one top byte (found by bisection: ids ascend). */
function spanOf(records: IndexRecords, from: number, to: number): Span {
  const runs: Stretch[] = [];
  for (let first = from; first < to; ) {
    const type = topByte(records.fileIdAt(first));
    let low = first + 1;
    let high = to;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (topByte(records.fileIdAt(mid)) === type) low = mid + 1;
      else high = mid;
    }
    runs.push({ first, last: low - 1, firstId: records.fileIdAt(first), lastId: records.fileIdAt(low - 1) });
    first = low;
  }
  return { first: from, last: to - 1, firstId: runs[0]!.firstId, lastId: runs.at(-1)!.lastId, runs };
}

/** Adds a span in position order, refusing one whose ids do not fit between its neighbours'. */
function insertSpan(spans: Span[], span: Span, ns: ZepNamespace): void {
  let at = spans.length;
  while (at > 0 && spans[at - 1]!.first >= span.first) at--;
  if (spans[at]?.first === span.first) return; // the page was fetched again after eviction
  const before = spans[at - 1];
  const after = spans[at];
  if ((before !== undefined && before.lastId >= span.firstId) || (after !== undefined && after.firstId <= span.lastId)) {
    throw new ZepError(
      'CorruptIndex',
      `ids 0x${hex8(span.firstId)} to 0x${hex8(span.lastId)} of records ${span.first} to ${span.last} are out of order with the rest of the index`,
      { namespace: ns.label, fileId: span.firstId },
      span.first,
    );
  }
  spans.splice(at, 0, span);
}
