// ZEP archive reader: opens an archive, looks entries up through its index (whole or paged)
// and reads their payloads, merging the reads that arrive together.

import { contentChecksum } from './checksum';
import type { EntryIndex, IndexMode, LoadedIndex } from './entryIndex';
import { ZepError, isZepError, type EntryKey } from './errors';
import { decodeFrame, parseFrameHeader } from './frame';
import { HttpRangeSource, type FetchLike } from './httpSource';
import type { MotionKinematics } from '../records/kinematics';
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
import { DEFAULT_PAGE_CACHE_BYTES, PagedIndex } from './pagedIndex';
import { DEFAULT_MERGE_GAP, type ByteRange } from './rangePlan';
import { ReadQueue } from './readQueue';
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
}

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

  private constructor(source: ByteSource, header: ZepHeader, namespaces: ZepNamespace[], index: EntryIndex, options: OpenOptions) {
    this.source = source;
    this.header = header;
    this.namespaces = namespaces;
    this.index = index;
    this.byLabel = new Map(namespaces.map((ns, i) => [ns.label, i]));
    this.reads = new ReadQueue(source, source.remote === true, options.mergeGap ?? DEFAULT_MERGE_GAP);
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
  async locate(namespace: string, fileId: number): Promise<number> {
    const group = this.group(namespace);
    return group === undefined ? -1 : this.index.find(group, fileId);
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

  private async located(namespace: string, fileId: number): Promise<number> {
    const index = await this.locate(namespace, fileId);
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

  private async readLocated(index: number | Promise<number>): Promise<Uint8Array> {
    const range = this.storedRange(index);
    const stored = await this.reads.read(range);
    const { entry } = await range;
    return entry.compressed ? decode(stored, entry) : this.own(stored);
  }

  /** The entry's bytes exactly as stored (a zstd frame when compressed). */
  async readStored(target: ZepEntry | number): Promise<Uint8Array> {
    const range = this.storedRange(typeof target === 'number' ? target : target.index);
    return this.own(await this.reads.read(range));
  }

  /** Bytes the caller may keep and change: a copy where the source hands out views of its memory. */
  private own(stored: Uint8Array): Uint8Array {
    return this.source.sharesMemory === true ? stored.slice() : stored;
  }

  /** The entry's payload, decoded when stored compressed. Reads issued together are merged. */
  read(target: ZepEntry | number): Promise<Uint8Array> {
    return this.readLocated(typeof target === 'number' ? target : target.index);
  }

  /**
   * The payload of the entry with that namespace and id; NotFound when there is none. Calls made
   * in the same task (a landblock's cells, a setup's parts) share index pages and requests.
   */
  readFile(namespace: string, fileId: number): Promise<Uint8Array> {
    return this.readLocated(this.located(namespace, fileId));
  }

  /** The payloads of several entries, in the order given, fetched together; fails if one fails. */
  readMany(keys: readonly EntryRef[]): Promise<Uint8Array[]> {
    return Promise.all(keys.map((key) => this.readFile(key.namespace, key.fileId)));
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

async function decode(stored: Uint8Array, entry: ZepEntry): Promise<Uint8Array> {
  const key: EntryKey = { namespace: entry.namespace, fileId: entry.fileId };
  const header = parseFrameHeader(stored);
  const checksum = typeof header !== 'string' && header.hasChecksum ? await contentChecksum() : undefined;
  return decodeFrame(stored, entry.uncompressedSize, key, entry.index, checksum);
}

function toSource(input: ArchiveInput, options: OpenOptions): ByteSource {
  if (input instanceof ArrayBuffer || input instanceof Uint8Array) return new MemorySource(input);
  if (typeof Blob !== 'undefined' && input instanceof Blob) return new BlobSource(input);
  if (typeof input === 'string' || input instanceof URL) {
    const url = typeof input === 'string' ? input : input.href;
    return options.fetch !== undefined ? new HttpRangeSource(url, options.fetch) : new HttpRangeSource(url);
  }
  return input as ByteSource;
}
