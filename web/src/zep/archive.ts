// ZEP archive reader: opens an archive, looks entries up through its index (whole or paged)
// and reads their payloads, merging the reads that arrive together.

import { createDecoder, defaultWorkerCount, WorkerLostError, type Decoder, type WorkerLike } from './decodePool';
import {
  SLOT_AT,
  SLOT_COLUMNS,
  SLOT_ENTRY_INDEX,
  SLOT_FILE_ID,
  SLOT_LENGTH,
  SLOT_NAMESPACE,
  SLOT_SIZE,
  type DecodeTask,
  type FramesResult,
  type StoredEntry,
} from './decodeTasks';
import type { EntryIndex, IndexMode, LoadedIndex } from './entryIndex';
import { ZepError, isZepError, type EntryKey } from './errors';
import { HttpRangeSource, type FetchLike } from './httpSource';
import type { MotionKinematics } from '../records/kinematics';
import type { DecodedRecord, RecordKind } from '../records/kind';
import type { RecordMesh } from '../records/mesh';
import type { RgbaImage } from '../records/textureRgba';
import { decodeMotionKinematics } from './kinematics';
import {
  HEADER_SIZE,
  KINEMATICS_FILE_ID,
  KINEMATICS_NAMESPACE,
  encodeLabel,
  namespaceAt,
  parseHeader,
  parseNamespaces,
  type ZepEntry,
  type ZepHeader,
  type ZepNamespace,
} from './layout';
import { PageCache } from './pageCache';
import { DEFAULT_PAGE_CACHE_BYTES, PagedIndex } from './pagedIndex';
import { DEFAULT_MERGE_GAP, type ByteRange } from './rangePlan';
import { DEFAULT_FETCHED_CACHE_BYTES, ReadQueue } from './readQueue';
import { BlobSource, MemorySource, type ByteSource } from './source';
import { WholeIndex } from './wholeIndex';

export type ArchiveInput = ArrayBuffer | Uint8Array | Blob | string | URL | ByteSource;

export interface OpenOptions {
  /** Replaces the global fetch for URL inputs. */
  readonly fetch?: FetchLike;
  /**
   * 'paged' reads index pages on demand (the default for URLs and other remote sources);
   * 'whole' reads the whole index at open (the default for memory and Blob inputs, where it is
   * free) and enables the synchronous lookups and column accessors.
   */
  readonly index?: IndexMode;
  /** Cap of the paged index's page cache, in bytes (default 4 MiB, 64 pages). */
  readonly pageCacheBytes?: number;
  /** Payload reads issued together are merged across gaps up to this many bytes (default 16 KiB). */
  readonly mergeGap?: number;
  /**
   * Fetched payload ranges kept, in bytes, so that a later read of bytes already fetched (a
   * neighbour a merged request read through) makes no request; least recently used out first,
   * and none longer than a quarter of it (default 8 MiB; 0 keeps none). Remote sources only.
   */
  readonly fetchedCacheBytes?: number;
  /**
   * URL inputs: payload ranges go through the browser's HTTP cache too, so that a returning
   * reader revalidates them (304) instead of fetching them. Off by default: Chromium then answers
   * the ranges of one URL one at a time, a round trip each. Index ranges always use the cache.
   */
  readonly cachePayloads?: boolean;
  /**
   * Web Workers that decode (zstd and its checks, records, meshes, textures); 0 decodes on the
   * calling thread. Default: one fewer than `navigator.hardwareConcurrency`, 1 to 4; 0 in Node.
   */
  readonly workers?: number;
  /** Makes the pool's workers (tests); the default starts the module's decode worker. */
  readonly createWorker?: () => WorkerLike;
  /**
   * With workers, tasks of fewer bytes (stored and decoded) run on the calling thread, where they
   * cost less than the trip (default 16 KiB; 0 sends every task to a worker).
   */
  readonly inlineBytes?: number;
  /** Decoded payloads kept for reuse, in bytes, least recently used out first (default 32 MiB; 0 keeps none). */
  readonly decodedCacheBytes?: number;
}

export interface ReadOptions {
  /** Aborting fails the read at once; what it has not fetched or decoded yet is not fetched or decoded. */
  readonly signal?: AbortSignal;
}

export const DEFAULT_DECODED_CACHE_BYTES = 32 * 1024 * 1024;
/** A payloads task carries at most this many stored bytes, so that a large batch spreads over the workers. */
const TASK_BYTES = 512 * 1024;

export interface EntryRef {
  readonly namespace: string;
  readonly fileId: number;
}

export class ZepArchive {
  readonly header: ZepHeader;
  readonly namespaces: readonly ZepNamespace[];
  private readonly source: ByteSource;
  private readonly index: EntryIndex;
  private readonly reads: ReadQueue;
  private readonly byLabel: Map<string, number>;
  private readonly decoder: Decoder;
  private readonly decoded: PageCache<Uint8Array> | undefined;
  private pendingDecodes: { entry: StoredEntry; signal: AbortSignal | undefined; resolve(b: Uint8Array): void; reject(e: unknown): void }[] = [];

  private constructor(source: ByteSource, header: ZepHeader, namespaces: ZepNamespace[], index: EntryIndex, options: OpenOptions) {
    this.source = source;
    this.decoder = createDecoder(options.workers ?? defaultWorkerCount(), options.createWorker, options.inlineBytes);
    const cacheBytes = options.decodedCacheBytes ?? DEFAULT_DECODED_CACHE_BYTES;
    this.decoded = cacheBytes > 0 ? new PageCache(cacheBytes) : undefined;
    this.header = header;
    this.namespaces = namespaces;
    this.index = index;
    this.byLabel = new Map(namespaces.map((ns, i) => [ns.label, i]));
    this.reads = new ReadQueue(source, source.remote === true, options.mergeGap ?? DEFAULT_MERGE_GAP, options.fetchedCacheBytes ?? DEFAULT_FETCHED_CACHE_BYTES);
  }

  /**
   * Opens an archive from memory, a Blob/File, a URL (range requests only) or any ByteSource.
   * Paged (the default for URLs): the header, then the namespace table, nothing more.
   * Whole: the header, then the namespace table and the index in one piece, its order proven.
   * Fails with a ZepError when the header or namespace table is broken; faults of single
   * entries (and, when paged, of index pages) surface when they are read.
   */
  static async open(input: ArchiveInput, options: OpenOptions = {}): Promise<ZepArchive> {
    const source = toSource(input, options);
    const headerBytes = await source.read(0, HEADER_SIZE).catch((error: unknown) => {
      if (isZepError(error, 'Truncated')) {
        throw new ZepError('Truncated', `archive is shorter than its ${HEADER_SIZE}-byte header`);
      }
      throw error;
    });
    const header = parseHeader(headerBytes, source.size);
    const mode = options.index ?? (source.local === true ? 'whole' : 'paged');
    if (mode === 'whole') {
      const tables = await source.read(header.namespaceTableOffset, header.end - header.namespaceTableOffset);
      const namespaces = parseNamespaces(tables.subarray(0, header.namespaceTableSize), header);
      const index = new WholeIndex(tables.subarray(header.namespaceTableSize), namespaces);
      return new ZepArchive(source, header, namespaces, index, options);
    }
    const table = await source.read(header.namespaceTableOffset, header.namespaceTableSize);
    const namespaces = parseNamespaces(table, header);
    const index = new PagedIndex(source, header, namespaces, options.pageCacheBytes ?? DEFAULT_PAGE_CACHE_BYTES);
    return new ZepArchive(source, header, namespaces, index, options);
  }

  get entryCount(): number {
    return this.header.entryCount;
  }

  /** How the index is held: 'whole' allows the synchronous lookups below, 'paged' only the async ones. */
  get mode(): IndexMode {
    return this.index.mode;
  }

  /** Checks the source could not make, each said once (a server hiding headers, say). */
  get warnings(): readonly string[] {
    return this.source.warnings ?? [];
  }

  /** Requests made so far: index pages fetched (paged mode) and payload requests after merging. */
  get requestCounts(): { readonly indexPages: number; readonly payloads: number } {
    return { indexPages: this.index.fetchedPages, payloads: this.reads.requests };
  }

  namespaceIndexAt(index: number): number {
    this.checkPosition(index);
    return namespaceAt(this.namespaces, index);
  }

  private checkPosition(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= this.header.entryCount) {
      throw new RangeError(`index record ${index} does not exist (the index has ${this.header.entryCount})`);
    }
  }

  /** The namespace's group, undefined when absent; an impossible label is an error, not a miss. */
  private group(namespace: string): ZepNamespace | undefined {
    const ns = this.byLabel.get(namespace);
    if (ns === undefined) {
      encodeLabel(namespace);
      return undefined;
    }
    return this.namespaces[ns];
  }

  // ---- Asynchronous access: both modes.

  /** Position of the entry in the index, or -1; reads index pages as needed when paged. */
  async locate(namespace: string, fileId: number, options: ReadOptions = {}): Promise<number> {
    const group = this.group(namespace);
    return group === undefined ? -1 : this.index.find(group, fileId, options.signal);
  }

  /** The entry with that namespace and id, or undefined. */
  async lookup(namespace: string, fileId: number): Promise<ZepEntry | undefined> {
    const index = await this.locate(namespace, fileId);
    return index < 0 ? undefined : this.entryAt(index);
  }

  /** The entry at a position of the index. */
  async entryAt(index: number): Promise<ZepEntry> {
    this.checkPosition(index);
    const records = await this.index.recordsAt(index);
    return records.entry(index, this.namespaces[namespaceAt(this.namespaces, index)]!.label);
  }

  private async located(namespace: string, fileId: number, options: ReadOptions = {}): Promise<number> {
    const index = await this.locate(namespace, fileId, options);
    if (index < 0) throw new ZepError('NotFound', 'no such entry in the archive', { namespace, fileId: fileId >>> 0 });
    return index;
  }

  /** The stored range of the entry at `index`, once its record is known to be sound. */
  private async storedRange(index: number | Promise<number>): Promise<ByteRange & { entry: ZepEntry }> {
    const position = await index;
    this.checkPosition(position);
    const records = await this.index.recordsAt(position);
    const label = this.namespaces[namespaceAt(this.namespaces, position)]!.label;
    const problem = records.problem(position, label, this.header);
    if (problem !== undefined) throw problem;
    const entry = records.entry(position, label);
    return { offset: entry.offset, length: entry.storedSize, entry };
  }

  /**
   * The entry's stored bytes, fetched with the reads of the same task, in a buffer of their own;
   * with `view`, possibly a window on a merged answer (frames packed for the pool are copied anyway).
   */
  private async storedEntry(index: number | Promise<number>, signal: AbortSignal | undefined, view = false): Promise<StoredEntry> {
    const range = this.storedRange(index);
    const stored = await this.reads.read(range, signal);
    const { entry } = await range;
    return {
      stored: view ? stored : this.own(stored),
      compressed: entry.compressed,
      size: entry.uncompressedSize,
      key: { namespace: entry.namespace, fileId: entry.fileId },
      entryIndex: entry.index,
    };
  }

  private async readLocated(index: number | Promise<number>, options: ReadOptions): Promise<Uint8Array> {
    const signal = options.signal;
    const position = await index;
    const kept = this.decoded?.get(position);
    if (kept !== undefined) {
      signal?.throwIfAborted();
      return kept.slice();
    }
    const stored = await this.storedEntry(position, signal, true);
    const payload = !stored.compressed
      ? this.own(stored.stored)
      : await new Promise<Uint8Array>((resolve, reject) => {
          if (this.pendingDecodes.length === 0) queueMicrotask(() => this.sendDecodes());
          this.pendingDecodes.push({ entry: stored, signal, resolve, reject });
        });
    if (this.decoded !== undefined && stored.compressed) this.decoded.set(position, payload.slice());
    return payload;
  }

  /** Decodes the frames that arrived together (a merged read's parts) in few tasks, spread over the pool. */
  private sendDecodes(): void {
    const waiting = this.pendingDecodes.filter((job) => {
      if (!job.signal?.aborted) return true;
      job.reject(job.signal.reason);
      return false;
    });
    this.pendingDecodes = [];
    const share = this.decoder.size > 0 ? Math.ceil(waiting.reduce((a, job) => a + job.entry.stored.length, 0) / this.decoder.size) : Infinity;
    const limit = Math.min(TASK_BYTES, Math.max(share, 1));
    for (let first = 0; first < waiting.length; ) {
      let bytes = 0;
      let end = first;
      while (end < waiting.length && (end === first || bytes + waiting[end]!.entry.stored.length <= limit)) bytes += waiting[end++]!.entry.stored.length;
      const jobs = waiting.slice(first, end);
      first = end;
      // A task is abandoned only when every read in it is.
      const signal = jobs.every((job) => job.signal !== undefined) ? AbortSignal.any(jobs.map((job) => job.signal!)) : undefined;
      const all = signal !== undefined && jobs.length > 1 ? allAborted(jobs.map((job) => job.signal!)) : signal;
      const lost = (error: unknown) => jobs.forEach((job) => job.reject(lostAs(error, job.entry)));
      if (this.decoder.size === 0) {
        // On the calling thread the frames are read where they lie, and each payload is the decoder's own.
        this.decoder.run({ kind: 'payloads', entries: jobs.map((job) => job.entry) }, all).then(
          (results) => (results as (Uint8Array | Error)[]).forEach((result, i) => (result instanceof Uint8Array ? jobs[i]!.resolve(result) : jobs[i]!.reject(result))),
          lost,
        );
        continue;
      }
      // To a worker, the frames go packed in one buffer and the payloads come back in one: structured
      // cloning and transferring cost per buffer, which thousands of small entries would pay each.
      const only = jobs.length === 1 ? this.own(jobs[0]!.entry.stored) : undefined;
      const stored = only ?? new Uint8Array(bytes);
      const slots = new Uint32Array(jobs.length * SLOT_COLUMNS);
      const labels: string[] = [];
      let at = 0;
      jobs.forEach(({ entry }, i) => {
        if (only === undefined) stored.set(entry.stored, at);
        let label = labels.indexOf(entry.key.namespace);
        if (label < 0) label = labels.push(entry.key.namespace) - 1;
        const row = i * SLOT_COLUMNS;
        slots[row + SLOT_AT] = at;
        slots[row + SLOT_LENGTH] = entry.stored.length;
        slots[row + SLOT_SIZE] = entry.size;
        slots[row + SLOT_FILE_ID] = entry.key.fileId;
        slots[row + SLOT_ENTRY_INDEX] = entry.entryIndex;
        slots[row + SLOT_NAMESPACE] = label;
        at += entry.stored.length;
      });
      this.decoder.run({ kind: 'frames', stored, slots, labels }, all).then((result) => {
        const { output, errors } = result as FramesResult;
        let offset = 0;
        jobs.forEach((job, i) => {
          const error = errors[i];
          if (error) job.reject(error);
          else job.resolve(jobs.length === 1 ? output : output.slice(offset, offset + job.entry.size));
          offset += job.entry.size;
        });
      }, lost);
    }
  }

  /** A task of one entry in the pool, its stored bytes fetched with the reads of the same task. */
  private async decodeTask<T>(namespace: string, fileId: number, options: ReadOptions, task: (entry: StoredEntry) => DecodeTask): Promise<T> {
    const entry = await this.storedEntry(this.located(namespace, fileId, options), options.signal);
    try {
      return (await this.decoder.run(task(entry), options.signal)) as T;
    } catch (error) {
      throw lostAs(error, entry);
    }
  }

  /** The entry's bytes exactly as stored (a zstd frame when compressed). */
  async readStored(target: ZepEntry | number, options: ReadOptions = {}): Promise<Uint8Array> {
    const range = this.storedRange(typeof target === 'number' ? target : target.index);
    return this.own(await this.reads.read(range, options.signal));
  }

  /**
   * Bytes the caller may keep, change and transfer: a copy where the source hands out views of its
   * memory, or of a merged answer that would otherwise stay alive with them.
   */
  private own(stored: Uint8Array): Uint8Array {
    return ownsBuffer(stored) && this.source.sharesMemory !== true && !this.reads.keepsAnswers ? stored : stored.slice();
  }

  /** The entry's payload, decoded when stored compressed. Reads issued together are merged. */
  read(target: ZepEntry | number, options: ReadOptions = {}): Promise<Uint8Array> {
    return this.readLocated(typeof target === 'number' ? target : target.index, options);
  }

  /**
   * The payload of the entry with that namespace and id; NotFound when there is none. Calls made
   * in the same task (a landblock's cells, a setup's parts) share index pages and requests.
   */
  readFile(namespace: string, fileId: number, options: ReadOptions = {}): Promise<Uint8Array> {
    return this.readLocated(this.located(namespace, fileId, options), options);
  }

  /** The payloads of several entries, in the order given, fetched together; fails if one fails. */
  readMany(keys: readonly EntryRef[], options: ReadOptions = {}): Promise<Uint8Array[]> {
    return Promise.all(keys.map((key) => this.readFile(key.namespace, key.fileId, options)));
  }

  /** The entry decoded as a record of `kind`, in the decode pool; RecordError when it does not decode. */
  readRecord(namespace: string, fileId: number, kind: RecordKind, options: ReadOptions = {}): Promise<DecodedRecord> {
    return this.decodeTask(namespace, fileId, options, (entry) => ({ kind: 'record', record: kind, entry }));
  }

  /** A graphics object's meshes (gfxObjMesh), decoded and built in the decode pool. */
  readGfxObjMesh(namespace: string, fileId: number, options: ReadOptions = {}): Promise<RecordMesh> {
    return this.decodeTask(namespace, fileId, options, (entry) => ({ kind: 'mesh', entry }));
  }

  /**
   * A RenderSurface's pixels as RGBA (textureToRgba), with the palette of `palette` (an id in the
   * same namespace) when given, decoded in the decode pool.
   */
  async readTexture(namespace: string, fileId: number, palette?: number, options: ReadOptions = {}): Promise<RgbaImage> {
    const paletteEntry = palette === undefined ? undefined : this.storedEntry(this.located(namespace, palette, options), options.signal);
    paletteEntry?.catch(() => undefined);
    const palettePayload = await paletteEntry;
    return this.decodeTask(namespace, fileId, options, (surface) => ({ kind: 'texture', surface, palette: palettePayload }));
  }

  /** Ends the decode workers; reads still decoding fail. */
  close(): void {
    this.decoder.close();
  }

  /** Workers decoding for this archive (0: the calling thread). */
  get workers(): number {
    return this.decoder.size;
  }

  /** The pool, for tests that make a worker die. */
  get decodePool(): Decoder {
    return this.decoder;
  }

  /** The decoded motion kinematics asset, or undefined when the archive has none. */
  async readKinematics(): Promise<MotionKinematics | undefined> {
    const index = await this.locate(KINEMATICS_NAMESPACE, KINEMATICS_FILE_ID);
    if (index < 0) return undefined;
    const payload = await this.read(index);
    return decodeMotionKinematics(payload, { namespace: KINEMATICS_NAMESPACE, fileId: KINEMATICS_FILE_ID }, index);
  }

  // ---- Synchronous access: whole mode only (open with { index: 'whole' } for a URL).

  private wholeIndex(): LoadedIndex {
    const whole = this.index.whole;
    if (whole === undefined) {
      throw new ZepError(
        'IndexNotLoaded',
        'the index is read in pages on demand; use the async form (locate, lookup, entryAt) or open with { index: "whole" }',
      );
    }
    return whole;
  }

  // Column accessors read the index in place, so tables of any size cost no objects.
  fileIdAt(index: number): number {
    return this.wholeIndex().records.fileIdAt(index);
  }
  fileTypeAt(index: number): number {
    return this.wholeIndex().records.fileTypeAt(index);
  }
  offsetAt(index: number): number {
    return this.wholeIndex().records.offsetAt(index);
  }
  uncompressedSizeAt(index: number): number {
    return this.wholeIndex().records.uncompressedSizeAt(index);
  }
  storedSizeAt(index: number): number {
    return this.wholeIndex().records.storedSizeAt(index);
  }
  flagsAt(index: number): number {
    return this.wholeIndex().records.flagsAt(index);
  }

  entry(index: number): ZepEntry {
    const records = this.wholeIndex().records;
    return records.entry(index, this.namespaces[this.namespaceIndexAt(index)]!.label);
  }

  *entries(): IterableIterator<ZepEntry> {
    for (let i = 0; i < this.header.entryCount; i++) yield this.entry(i);
  }

  /** Looks the namespace up in the namespace table, then bisects its records by id; -1 if absent. */
  indexOf(namespace: string, fileId: number): number {
    const whole = this.wholeIndex();
    const group = this.group(namespace);
    return group === undefined ? -1 : whole.findNow(group, fileId);
  }

  find(namespace: string, fileId: number): ZepEntry | undefined {
    const index = this.indexOf(namespace, fileId);
    return index < 0 ? undefined : this.entry(index);
  }

  get(namespace: string, fileId: number): ZepEntry {
    const index = this.indexOf(namespace, fileId);
    if (index < 0) throw new ZepError('NotFound', 'no such entry in the archive', { namespace, fileId: fileId >>> 0 });
    return this.entry(index);
  }

  /** Returns a ZepError describing what is wrong with the entry's record, or undefined. */
  checkEntry(index: number): ZepError | undefined {
    const records = this.wholeIndex().records;
    return records.problem(index, this.namespaces[this.namespaceIndexAt(index)]!.label, this.header);
  }

  hasKinematics(): boolean {
    return this.indexOf(KINEMATICS_NAMESPACE, KINEMATICS_FILE_ID) >= 0;
  }
}

function ownsBuffer(bytes: Uint8Array): boolean {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer;
}

/** A signal that aborts once every one of `signals` has. */
function allAborted(signals: readonly AbortSignal[]): AbortSignal {
  const controller = new AbortController();
  let left = signals.length;
  for (const signal of signals) {
    const done = () => {
      if (--left === 0) controller.abort(signal.reason);
    };
    if (signal.aborted) done();
    else signal.addEventListener('abort', done, { once: true });
  }
  return controller.signal;
}

/** A worker lost while it carried the entry fails that entry's read as a decode that failed. */
function lostAs(error: unknown, entry: StoredEntry): unknown {
  if (!(error instanceof WorkerLostError)) return error;
  return new ZepError('DecompressionFailed', error.message, entry.key, entry.entryIndex);
}

function toSource(input: ArchiveInput, options: OpenOptions): ByteSource {
  if (input instanceof ArrayBuffer || input instanceof Uint8Array) return new MemorySource(input);
  if (typeof Blob !== 'undefined' && input instanceof Blob) return new BlobSource(input);
  if (typeof input === 'string' || input instanceof URL) {
    const url = typeof input === 'string' ? input : input.href;
    return new HttpRangeSource(url, options.fetch, options.cachePayloads === true);
  }
  return input as ByteSource;
}
