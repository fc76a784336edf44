// How the index is held, as lookups see it: whole in memory, or fetched in pages on demand.

import type { IndexRecords } from './indexRecords';
import type { ZepNamespace } from './layout';

export type IndexMode = 'whole' | 'paged';

export interface EntryIndex {
  readonly mode: IndexMode;
  /** The whole index when it is in memory, for synchronous access; undefined when paged. */
  readonly whole: IndexRecords | undefined;
  /** Position of `fileId` within the group of `ns`, or -1 when the namespace has no such id. */
  find(ns: ZepNamespace, fileId: number): Promise<number>;
  /** Records that include `position` (which must exist in the index). */
  recordsAt(position: number): Promise<IndexRecords>;
}
