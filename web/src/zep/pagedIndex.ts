// The index read in fixed pages on demand. The first lookup in a namespace reads the group's first
// and last pages together, which fixes its id range; every lookup then interpolates on the id to
// pick a page and narrows the bracket with what each page shows, so dense ids cost a page or two.

import { ZepError, hex8 } from './errors';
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

/** What one fetched page showed of one namespace group: its run of records and their id range. */
interface Span {
  readonly first: number;
  readonly last: number;
  readonly firstId: number;
  readonly lastId: number;
}

/** A known (position, id) pair bounding a search; ids outside 0..2^32-1 stand for the group's ends. */
interface Point {
  readonly position: number;
  readonly id: number;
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

  constructor(
    private readonly source: ByteSource,
    private readonly header: ZepHeader,
    private readonly namespaces: readonly ZepNamespace[],
    cacheBytes = DEFAULT_PAGE_CACHE_BYTES,
  ) {
    this.cache = new PageCache(cacheBytes);
    this.spans = namespaces.map(() => []);
    this.guessFits = namespaces.map(() => undefined);
  }

  recordsAt(position: number): Promise<IndexRecords> {
    return this.page(Math.floor(position / PAGE_RECORDS));
  }

  async find(ns: ZepNamespace, fileId: number): Promise<number> {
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
    // first probe tests that guess; where it is far off (portal ids gather in a few types), the
    // ends are read before interpolating any further.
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
      const lo: Point = below !== undefined ? { position: below.last, id: below.lastId } : virtualLo;
      const hi: Point = above !== undefined ? { position: above.first, id: above.firstId } : virtualHi;
      const width = hi.position - lo.position;
      if (width <= 1) return -1;
      if ((lo === virtualLo || hi === virtualHi) && this.guessFits[group] === false && fetches < limit) {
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
      slow = width > previousWidth / 2 ? slow + 1 : 0;
      const probe =
        slow >= SLOW_PROBES
          ? lo.position + Math.floor(width / 2)
          : Math.min(hi.position - 1, Math.max(lo.position + 1, lo.position + Math.floor(((id - lo.id) * width) / (hi.id - lo.id))));
      if (slow >= SLOW_PROBES) slow = 0;
      previousWidth = width;
      await this.recordsAt(probe);
      if (this.guessFits[group] === undefined) {
        const span = spans.find((s) => s.first <= probe && probe <= s.last);
        if (span !== undefined) this.guessFits[group] = guessFits(span, virtualLo, virtualHi);
      }
    }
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
      const span = { first: from, last: to - 1, firstId: records.fileIdAt(from), lastId: records.fileIdAt(to - 1) };
      added.push([g, span]);
    }
    for (const [g, span] of added) insertSpan(this.spans[g]!, span, this.namespaces[g]!);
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
