// Payload reads issued in the same task travel together: once their entries are located,
// their byte ranges are merged into few requests and the answers split among them. Answers are
// kept for a while, fetched or still on the way, so that bytes a merged request read through (a
// neighbour's record, a texture beside a mesh) cost no second request when they are wanted later.

import { DEFAULT_MERGE_GAP, planSpans, type ByteRange } from './rangePlan';
import type { ByteSource } from './source';

interface Job {
  readonly locate: Promise<ByteRange>;
  readonly signal: AbortSignal | undefined;
  resolve(bytes: Uint8Array): void;
  reject(reason: unknown): void;
}

/** Payload requests in flight at once: what a browser sends to one host, so that an abort still finds spans not yet asked for. */
export const MAX_REQUESTS = 6;
export const DEFAULT_FETCHED_CACHE_BYTES = 8 * 1024 * 1024;
/** Kept spans are found by the blocks of this size they touch, so a batch of thousands of reads does not scan them all. */
const KEPT_BLOCK = 64 * 1024;

/** A requested span, its answer kept (or awaited) to serve later ranges that lie inside it. */
interface KeptSpan {
  readonly key: number;
  readonly offset: number;
  readonly end: number;
  readonly answer: Promise<Uint8Array>;
}

export class ReadQueue {
  private batch: Job[] | undefined;
  /** Requests made for payloads, after merging. */
  requests = 0;

  /** Spans in order of use, least recently used first; their bytes are at most `keepBytes`. */
  private readonly kept = new Map<number, KeptSpan>();
  /** The kept spans touching each block of KEPT_BLOCK bytes. */
  private readonly byBlock = new Map<number, Set<KeptSpan>>();
  private keptBytes = 0;
  private nextSpan = 0;

  constructor(
    private readonly source: ByteSource,
    private readonly coalesce: boolean,
    private readonly gap = DEFAULT_MERGE_GAP,
    private readonly keepBytes = 0,
  ) {}

  /** Whether answers are kept: what a read hands out may then be a window on memory kept here. */
  get keepsAnswers(): boolean {
    return this.coalesce && this.keepBytes > 0;
  }

  private inFlight = 0;
  private readonly waiting: (() => void)[] = [];

  /**
   * The bytes of the range `locate` settles on. With coalescing, the batch is cut at the end of
   * the current task (a macrotask, so reads whose lookups resolve in later microtasks still join),
   * then waits for every lookup of the batch before it plans its requests. A read whose `signal`
   * aborts fails at once with its reason, and its range is not asked for unless a read still
   * wanted shares the request.
   */
  read(locate: Promise<ByteRange>, signal?: AbortSignal): Promise<Uint8Array> {
    if (!this.coalesce) {
      return locate.then(async (range) => {
        signal?.throwIfAborted();
        if (range.length > 0) this.requests++;
        return this.source.read(range.offset, range.length, 'payload');
      });
    }
    locate.catch(() => undefined); // observed by the flush; no unhandled rejection meanwhile
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      signal?.addEventListener('abort', () => reject(signal.reason), { once: true });
      if (this.batch === undefined) {
        this.batch = [];
        setTimeout(() => void this.flush(), 0);
      }
      this.batch.push({ locate, signal, resolve, reject });
    });
  }

  /** Waits for a free request slot; the slot is the caller's until it calls the returned release. */
  private async slot(): Promise<() => void> {
    while (this.inFlight >= MAX_REQUESTS) await new Promise<void>((wake) => this.waiting.push(wake));
    this.inFlight++;
    return () => {
      this.inFlight--;
      this.waiting.shift()?.();
    };
  }

  private async flush(): Promise<void> {
    const jobs = this.batch ?? [];
    this.batch = undefined;
    const located = await Promise.allSettled(jobs.map((job) => job.locate));
    const ranges: ByteRange[] = [];
    const owners: Job[] = [];
    located.forEach((result, i) => {
      const job = jobs[i]!;
      if (result.status === 'rejected') job.reject(result.reason);
      else if (job.signal?.aborted) job.reject(job.signal.reason);
      else if (result.value.length === 0) job.resolve(new Uint8Array(0));
      else if (!this.fromKept(result.value, job)) {
        ranges.push(result.value);
        owners.push(job);
      }
    });
    for (const span of planSpans(ranges, this.gap)) {
      const release = await this.slot();
      if (span.parts.every((part) => owners[part]!.signal?.aborted)) {
        release();
        continue;
      }
      this.requests++;
      const answer = this.source.read(span.offset, span.length, 'payload').finally(release);
      this.keep(span.offset, span.length, answer);
      answer.then(
        (bytes) => {
          for (const part of span.parts) {
            const range = ranges[part]!;
            // A window on the answer: the reader copies what it hands out or keeps, and packs the
            // frames it sends to a worker, so that no part is copied twice.
            owners[part]!.resolve(bytes.subarray(range.offset - span.offset, range.offset - span.offset + range.length));
          }
        },
        (error: unknown) => {
          for (const part of span.parts) owners[part]!.reject(error);
        },
      );
    }
  }

  /** Serves the range from a kept span that holds all of it; false when none does. */
  private fromKept(range: ByteRange, job: Job): boolean {
    const end = range.offset + range.length;
    for (const span of this.byBlock.get(Math.floor(range.offset / KEPT_BLOCK)) ?? []) {
      if (span.offset > range.offset || span.end < end) continue;
      // Used again: to the young end.
      this.kept.delete(span.key);
      this.kept.set(span.key, span);
      span.answer.then((bytes) => job.resolve(bytes.subarray(range.offset - span.offset, end - span.offset)), job.reject);
      return true;
    }
    return false;
  }

  private keep(offset: number, length: number, answer: Promise<Uint8Array>): void {
    // A span of more than a quarter of the bound is mostly one large entry, which the decoded
    // cache holds; keeping it would push out many small neighbours.
    if (!this.keepsAnswers || length > this.keepBytes / 4) return;
    const span: KeptSpan = { key: this.nextSpan++, offset, end: offset + length, answer };
    this.kept.set(span.key, span);
    this.keptBytes += length;
    this.blocksOf(span, (block) => {
      let spans = this.byBlock.get(block);
      if (spans === undefined) this.byBlock.set(block, (spans = new Set()));
      spans.add(span);
    });
    // A failed request is not kept: the next read asks again.
    answer.catch(() => this.drop(span));
    for (const oldest of this.kept.values()) {
      if (this.keptBytes <= this.keepBytes) break;
      this.drop(oldest);
    }
  }

  private drop(span: KeptSpan): void {
    if (!this.kept.delete(span.key)) return;
    this.keptBytes -= span.end - span.offset;
    this.blocksOf(span, (block) => {
      const spans = this.byBlock.get(block)!;
      spans.delete(span);
      if (spans.size === 0) this.byBlock.delete(block);
    });
  }

  private blocksOf(span: KeptSpan, each: (block: number) => void): void {
    for (let block = Math.floor(span.offset / KEPT_BLOCK); block * KEPT_BLOCK < span.end; block++) each(block);
  }
}
