// A bounded least-recently-used cache of index pages, capped by their bytes.
// A Map keeps insertion order, which is all an LRU needs; a package would weigh more than this.

export class PageCache<T extends { readonly byteLength: number }> {
  private readonly pages = new Map<number, T>();
  private bytes = 0;

  constructor(readonly capacity: number) {}

  get size(): number {
    return this.pages.size;
  }

  get(key: number): T | undefined {
    const page = this.pages.get(key);
    if (page !== undefined) {
      this.pages.delete(key);
      this.pages.set(key, page);
    }
    return page;
  }

  /** Stores `page`, evicting the least recently used pages beyond the cap (the newest always stays). */
  set(key: number, page: T): void {
    const old = this.pages.get(key);
    if (old !== undefined) {
      this.bytes -= old.byteLength;
      this.pages.delete(key);
    }
    this.pages.set(key, page);
    this.bytes += page.byteLength;
    for (const [oldest, value] of this.pages) {
      if (this.bytes <= this.capacity || oldest === key) break;
      this.pages.delete(oldest);
      this.bytes -= value.byteLength;
    }
  }
}
