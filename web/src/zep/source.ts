// Random-access byte sources behind an archive: memory, Blob/File, and HTTP range requests.

import { ZepError } from './errors';

export interface ByteSource {
  /** Total length in bytes, when the source knows it. */
  readonly size: number | undefined;
  /** Exactly `length` bytes from `offset`, or a Truncated error when the source ends first. */
  read(offset: number, length: number): Promise<Uint8Array>;
}

function truncated(offset: number, length: number, got: number, what: string): ZepError {
  return new ZepError(
    'Truncated',
    `${what}: wanted ${length} bytes at offset ${offset}, the archive has only ${got} there`,
  );
}

export class MemorySource implements ByteSource {
  readonly size: number;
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

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

/**
 * Reads through HTTP range requests only. A server that answers with the whole file (200)
 * is refused and the transfer cancelled, so a large archive is never downloaded by accident.
 */
export class HttpRangeSource implements ByteSource {
  private knownSize: number | undefined;

  constructor(
    readonly url: string,
    private readonly fetchImpl: FetchLike = (input, init) => fetch(input, init),
  ) {}

  get size(): number | undefined {
    return this.knownSize;
  }

  async read(offset: number, length: number): Promise<Uint8Array> {
    if (length === 0) return new Uint8Array(0);
    const last = offset + length - 1;
    let response: Response;
    try {
      response = await this.fetchImpl(this.url, {
        headers: { Range: `bytes=${offset}-${last}` },
        // A cached full response must not stand in for the range.
        cache: 'no-store',
      });
    } catch (cause) {
      throw new ZepError('Http', `request for bytes ${offset}-${last} of ${this.url} failed: ${String(cause)}`);
    }
    if (response.status === 416) {
      await response.body?.cancel();
      this.learnSize(response.headers.get('Content-Range'));
      throw truncated(offset, length, Math.max(0, (this.knownSize ?? offset) - offset), `${this.url}`);
    }
    if (response.status === 200) {
      await response.body?.cancel();
      throw new ZepError(
        'RangeNotSupported',
        `${this.url} answered a range request with the whole file (status 200); a server that honours Range is needed`,
      );
    }
    if (response.status !== 206) {
      await response.body?.cancel();
      throw new ZepError('Http', `${this.url} answered bytes ${offset}-${last} with status ${response.status}`);
    }
    const range = this.learnSize(response.headers.get('Content-Range'));
    if (range !== undefined && range.start !== offset) {
      await response.body?.cancel();
      throw new ZepError('Http', `${this.url} answered bytes ${offset}-${last} with a range starting at ${range.start}`);
    }
    const body = new Uint8Array(await response.arrayBuffer());
    if (body.length < length) throw truncated(offset, length, body.length, this.url);
    return body.length === length ? body : body.subarray(0, length);
  }

  private learnSize(header: string | null): { start: number } | undefined {
    if (header === null) return undefined;
    const match = /^bytes\s+(?:(\d+)-\d+|\*)\/(\d+|\*)$/i.exec(header.trim());
    if (match === null) return undefined;
    if (match[2] !== undefined && match[2] !== '*') this.knownSize = Number(match[2]);
    return match[1] !== undefined ? { start: Number(match[1]) } : undefined;
  }
}
