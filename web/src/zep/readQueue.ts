// Payload reads issued in the same task travel together: once their entries are located,
// their byte ranges are merged into few requests and the answers split among them.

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

export class ReadQueue {
  private batch: Job[] | undefined;
  /** Requests made for payloads, after merging. */
  requests = 0;

  constructor(
    private readonly source: ByteSource,
    private readonly coalesce: boolean,
    private readonly gap = DEFAULT_MERGE_GAP,
  ) {}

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
        return this.source.read(range.offset, range.length);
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
      else {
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
      this.source.read(span.offset, span.length).finally(release).then(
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
}
