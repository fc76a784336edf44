// Random-access byte sources behind an archive, and the local ones: memory and Blob/File.
// HTTP range requests are in httpSource.ts.

import { ZepError } from './errors';

/**
 * What a read is for: the header and index are read a few times each and worth keeping across
 * sessions; payloads are many small ranges read together, which the reader keeps itself.
 */
export type ReadUse = 'index' | 'payload';

export interface ByteSource {
  /** Total length in bytes, when the source knows it. */
  readonly size: number | undefined;
  /** Exactly `length` bytes from `offset`, or a Truncated error when the source ends first. */
  read(offset: number, length: number, use?: ReadUse): Promise<Uint8Array>;
  /** Checks the source could not make (a server hiding headers, say), each said once. */
  readonly warnings?: readonly string[];
  /** Whether each read is a costly round trip, worth merging reads that arrive together. */
  readonly remote?: boolean;
  /** Whether the whole archive is at hand (memory, a Blob/File), so that reading the index whole costs nothing. */
  readonly local?: boolean;
  /** Whether reads return views of memory the source keeps, which payloads handed out must not share. */
  readonly sharesMemory?: boolean;
}

export function truncated(offset: number, length: number, got: number, what: string): ZepError {
  return new ZepError(
    'Truncated',
    `${what}: wanted ${length} bytes at offset ${offset}, the archive has only ${got} there`,
  );
}

export class MemorySource implements ByteSource {
  readonly size: number;
  readonly local = true;
  readonly sharesMemory = true;
  private readonly bytes: Uint8Array;

  constructor(data: ArrayBuffer | Uint8Array) {
    this.bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    this.size = this.bytes.length;
  }

  read(offset: number, length: number): Promise<Uint8Array> {
    if (offset + length > this.size) {
      return Promise.reject(truncated(offset, length, Math.max(0, this.size - offset), 'read past the end'));
    }
    return Promise.resolve(this.bytes.subarray(offset, offset + length));
  }
}

export class BlobSource implements ByteSource {
  readonly size: number;
  readonly local = true;

  constructor(private readonly blob: Blob) {
    this.size = blob.size;
  }

  async read(offset: number, length: number): Promise<Uint8Array> {
    if (offset + length > this.size) {
      throw truncated(offset, length, Math.max(0, this.size - offset), 'read past the end');
    }
    return new Uint8Array(await this.blob.slice(offset, offset + length).arrayBuffer());
  }
}
