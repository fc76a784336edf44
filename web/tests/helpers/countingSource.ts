// A source over bytes in memory that counts the reads made of it, as a network would see them.

import type { ByteSource } from '../../src/zep';

export class CountingSource implements ByteSource {
  readonly remote = true;
  reads = 0;
  bytesRead = 0;
  constructor(private readonly bytes: Uint8Array) {}
  get size(): number {
    return this.bytes.length;
  }
  async read(offset: number, length: number): Promise<Uint8Array> {
    this.reads++;
    this.bytesRead += length;
    return this.bytes.slice(offset, offset + length);
  }
}
