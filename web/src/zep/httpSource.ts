// Reads an archive through HTTP range requests only, leaving repeated index ranges to the
// browser's HTTP cache, and notices when the archive behind the URL is replaced mid-session.

import { ZepError } from './errors';
import { truncated, type ByteSource, type ReadUse } from './source';

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

interface Validator {
  readonly header: 'ETag' | 'Last-Modified';
  readonly value: string;
}

/**
 * A server that answers the first range request with the whole file (200) is refused and the
 * transfer cancelled, so a large archive is never downloaded by accident. After that, every
 * answer must carry the validator (ETag, else Last-Modified) and the length of the first one;
 * a 200 then means the browser's cache found its copy stale while completing a range (it sends
 * If-Range itself), so it also counts as a change. A change is reported as ArchiveChanged by
 * this read and every later one: nothing is read against an index of another archive.
 */
export class HttpRangeSource implements ByteSource {
  readonly remote = true;
  readonly warnings: string[] = [];
  private knownSize: number | undefined;
  private validator: Validator | undefined;
  private answered = 0;
  private changed: ZepError | undefined;

  /**
   * With `cachePayloads`, payload ranges go through the browser's HTTP cache as index ranges do:
   * a returning reader revalidates them instead of fetching them again, but Chromium then answers
   * ranges of one URL one at a time, a round trip each, however many are asked for together.
   */
  constructor(
    readonly url: string,
    private readonly fetchImpl: FetchLike = (input, init) => fetch(input, init),
    private readonly cachePayloads = false,
  ) {}

  get size(): number | undefined {
    return this.knownSize;
  }

  async read(offset: number, length: number, use: ReadUse = 'index'): Promise<Uint8Array> {
    if (this.changed !== undefined) throw this.changed;
    if (length === 0) return new Uint8Array(0);
    const last = offset + length - 1;
    let response: Response;
    try {
      // No If-Range: a page-set If-Range makes the browser bypass its cache and not store the
      // answer, while it adds one itself when it completes a cached range. Payload ranges skip the
      // cache: Chromium's cache lets one request per URL through at a time (six ranges asked for
      // together took six round trips), and the reader keeps what it fetched for the session.
      const init: RequestInit = { headers: { Range: `bytes=${offset}-${last}` } };
      if (use === 'payload' && !this.cachePayloads) init.cache = 'no-store';
      response = await this.fetchImpl(this.url, init);
    } catch (cause) {
      throw new ZepError('Http', `request for bytes ${offset}-${last} of ${this.url} failed: ${String(cause)}`);
    }
    if (this.changed !== undefined) {
      await response.body?.cancel();
      throw this.changed;
    }
    if (response.status === 416) {
      await response.body?.cancel();
      const contentRange = response.headers.get('Content-Range');
      if (contentRange !== null) this.learnRange(contentRange);
      throw truncated(offset, length, Math.max(0, (this.knownSize ?? offset) - offset), `${this.url}`);
    }
    if (response.status === 200) {
      await response.body?.cancel();
      if (this.answered > 0) {
        throw this.change(`answered bytes ${offset}-${last} with the whole file (status 200), as it does once its copy no longer matches`);
      }
      throw new ZepError(
        'RangeNotSupported',
        `${this.url} answered a range request with the whole file (status 200); a server that honours Range is needed`,
      );
    }
    if (response.status !== 206) {
      await response.body?.cancel();
      throw new ZepError('Http', `${this.url} answered bytes ${offset}-${last} with status ${response.status}`);
    }
    const sizeBefore = this.knownSize;
    const range = this.learnRange(response.headers.get('Content-Range'));
    this.checkValidator(response.headers);
    if (this.changed === undefined && sizeBefore !== undefined && this.knownSize !== sizeBefore) {
      this.change(`is now ${this.knownSize} bytes long, not ${sizeBefore}`);
    }
    if (this.changed !== undefined) {
      await response.body?.cancel();
      throw this.changed;
    }
    this.answered++;
    if (range !== undefined && range.start !== offset) {
      await response.body?.cancel();
      throw new ZepError('Http', `${this.url} answered bytes ${offset}-${last} with a range starting at ${range.start}`);
    }
    const body = new Uint8Array(await response.arrayBuffer());
    if (body.length < length) throw truncated(offset, length, body.length, this.url);
    if (body.length > length) {
      throw new ZepError('Http', `${this.url} answered bytes ${offset}-${last} with ${body.length} bytes instead of ${length}`);
    }
    return body;
  }

  private warn(text: string): void {
    if (!this.warnings.includes(text)) this.warnings.push(text);
  }

  private change(detail: string): ZepError {
    this.changed = new ZepError('ArchiveChanged', `${this.url} ${detail}: the archive was replaced since it was opened; open it again`);
    return this.changed;
  }

  private checkValidator(headers: Headers): void {
    const etag = headers.get('ETag');
    const lastModified = headers.get('Last-Modified');
    if (this.validator === undefined && this.answered === 0) {
      if (etag !== null) this.validator = { header: 'ETag', value: etag };
      else if (lastModified !== null) {
        this.validator = { header: 'Last-Modified', value: lastModified };
        this.warn('ETag is not visible (Access-Control-Expose-Headers): a replaced archive is noticed by Last-Modified alone, to the second');
      } else {
        this.warn('neither ETag nor Last-Modified is visible: an archive replaced on the server cannot be noticed');
      }
      return;
    }
    if (this.validator === undefined) return;
    const now = this.validator.header === 'ETag' ? etag : lastModified;
    if (now !== null && now !== this.validator.value) {
      this.change(`answered with ${this.validator.header} ${now}, not ${this.validator.value}`);
    }
  }

  private learnRange(header: string | null): { start: number } | undefined {
    if (header === null) {
      this.warn('Content-Range is not visible (Access-Control-Expose-Headers): the range start and the archive length are not checked');
      return undefined;
    }
    const match = /^bytes\s+(?:(\d+)-\d+|\*)\/(\d+|\*)$/i.exec(header.trim());
    if (match === null) return undefined;
    if (match[2] !== undefined && match[2] !== '*') this.knownSize = Number(match[2]);
    return match[1] !== undefined ? { start: Number(match[1]) } : undefined;
  }
}
