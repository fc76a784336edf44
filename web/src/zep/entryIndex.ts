// How the index is held, as lookups see it: whole in memory, or fetched in pages on demand.

import type { IndexRecords } from './indexRecords';
import type { ZepNamespace } from './layout';

export type IndexMode = 'whole' | 'paged';

/** The index all in memory: lookups answer at once. */
export interface LoadedIndex {
  readonly records: IndexRecords;
  /** Position of `fileId` within the group of `ns`, or -1. */
  findNow(ns: ZepNamespace, fileId: number): number;
}

export interface EntryIndex {
  readonly mode: IndexMode;
  /** Index pages fetched from the source so far; none when the index was read whole. */
  readonly fetchedPages: number;
  /** The index when it is all in memory, for synchronous access; undefined when paged. */
  readonly whole: LoadedIndex | undefined;
  /** Position of `fileId` within the group of `ns`, or -1 when the namespace has no such id. */
  find(ns: ZepNamespace, fileId: number, signal?: AbortSignal): Promise<number>;
  /** Records that include `position` (which must exist in the index). */
  recordsAt(position: number): Promise<IndexRecords>;
}
