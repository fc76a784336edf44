// Payload reads issued in the same task travel together: once their entries are located,
// their byte ranges are merged into few requests and the answers split among them.

import { DEFAULT_MERGE_GAP, planSpans, type ByteRange } from './rangePlan';
import type { ByteSource } from './source';

interface Job {
  readonly locate: Promise<ByteRange>;
  resolve(bytes: Uint8Array): void;
  reject(reason: unknown): void;
}

export class ReadQueue {
  private batch: Job[] | undefined;
  /** Requests made for payloads, after merging. */
  requests = 0;

  constructor(
    private readonly source: ByteSource,
    private readonly coalesce: boolean,
    private readonly gap = DEFAULT_MERGE_GAP,
  ) {}

  /**
   * The bytes of the range `locate` settles on. With coalescing, the batch is cut at the end of
   * the current task (a macrotask, so reads whose lookups resolve in later microtasks still join),
   * then waits for every lookup of the batch before it plans its requests.
   */
  read(locate: Promise<ByteRange>): Promise<Uint8Array> {
    if (!this.coalesce) {
      return locate.then((range) => {
        if (range.length > 0) this.requests++;
        return this.source.read(range.offset, range.length);
      });
    }
    locate.catch(() => undefined); // observed by the flush; no unhandled rejection meanwhile
    return new Promise((resolve, reject) => {
      if (this.batch === undefined) {
        this.batch = [];
        setTimeout(() => void this.flush(), 0);
      }
      this.batch.push({ locate, resolve, reject });
    });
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
      else if (result.value.length === 0) job.resolve(new Uint8Array(0));
      else {
        ranges.push(result.value);
        owners.push(job);
      }
    });
    for (const span of planSpans(ranges, this.gap)) {
      this.requests++;
      this.source.read(span.offset, span.length).then(
        (bytes) => {
          for (const part of span.parts) {
            const range = ranges[part]!;
            const piece = bytes.subarray(range.offset - span.offset, range.offset - span.offset + range.length);
            // A payload of its own, not a window on a larger answer that would stay alive with it.
            owners[part]!.resolve(span.parts.length === 1 ? piece : piece.slice());
          }
        },
        (error: unknown) => {
          for (const part of span.parts) owners[part]!.reject(error);
        },
      );
    }
  }
}
