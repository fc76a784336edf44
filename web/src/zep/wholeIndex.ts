// The whole index in one buffer: fetched in one piece, its order proven once at open.

import type { EntryIndex } from './entryIndex';
import { IndexRecords } from './indexRecords';
import type { ZepNamespace } from './layout';

export class WholeIndex implements EntryIndex {
  readonly mode = 'whole';
  readonly whole: IndexRecords;

  /** `bytes` are the index's records, all of them; fails with CorruptIndex when one is out of place. */
  constructor(bytes: Uint8Array, namespaces: readonly ZepNamespace[]) {
    this.whole = new IndexRecords(bytes, 0);
    for (const ns of namespaces) this.whole.checkGroup(ns, ns.firstEntry, ns.firstEntry + ns.entryCount);
  }

  findNow(ns: ZepNamespace, fileId: number): number {
    return this.whole.search(fileId >>> 0, ns.firstEntry, ns.firstEntry + ns.entryCount);
  }

  find(ns: ZepNamespace, fileId: number): Promise<number> {
    return Promise.resolve(this.findNow(ns, fileId));
  }

  recordsAt(): Promise<IndexRecords> {
    return Promise.resolve(this.whole);
  }
}
