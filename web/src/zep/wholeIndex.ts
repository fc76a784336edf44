// The whole index in one buffer: fetched in one piece, its order proven once at open.

import type { EntryIndex, LoadedIndex } from './entryIndex';
import { IndexRecords } from './indexRecords';
import type { ZepNamespace } from './layout';

export class WholeIndex implements EntryIndex, LoadedIndex {
  readonly mode = 'whole';
  readonly fetchedPages = 0;
  readonly records: IndexRecords;

  /** `bytes` are the index's records, all of them; fails with CorruptIndex when one is out of place. */
  constructor(bytes: Uint8Array, namespaces: readonly ZepNamespace[]) {
    this.records = new IndexRecords(bytes, 0);
    for (const ns of namespaces) this.records.checkGroup(ns, ns.firstEntry, ns.firstEntry + ns.entryCount);
  }

  get whole(): LoadedIndex {
    return this;
  }

  findNow(ns: ZepNamespace, fileId: number): number {
    return this.records.search(fileId >>> 0, ns.firstEntry, ns.firstEntry + ns.entryCount);
  }

  find(ns: ZepNamespace, fileId: number): Promise<number> {
    return Promise.resolve(this.findNow(ns, fileId));
  }

  recordsAt(): Promise<IndexRecords> {
    return Promise.resolve(this.records);
  }
}
