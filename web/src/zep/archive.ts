// ZEP archive reader: header and index checks, bisecting lookups, payload reads on demand.

import { ZepError, hex8, type EntryKey } from './errors';
import { decodeFrame } from './frame';
import { decodeMotionKinematics, type MotionKinematics } from './kinematics';
import { BlobSource, HttpRangeSource, MemorySource, type ByteSource, type FetchLike } from './source';

export const HEADER_SIZE = 24;
export const NAMESPACE_RECORD_SIZE = 40;
export const INDEX_RECORD_SIZE = 60;
export const FORMAT_VERSION = 2;
export const LABEL_SIZE = 32;
export const COMPRESSED_FLAG = 0x1;
export const PRUNED_FLAG = 0x4;

export const KINEMATICS_NAMESPACE = 'quillmarsh/core';
export const KINEMATICS_FILE_ID = 0x4d4f544b;
export const KINEMATICS_FILE_TYPE = 0xffffff01;

export interface ZepHeader {
  readonly version: number;
  readonly entryCount: number;
  readonly indexOffset: number;
  readonly namespaceTableSize: number;
  /** Where the namespace table starts: the end of the payload region. */
  readonly namespaceTableOffset: number;
  /** Where the index ends, which is where the archive must end. */
  readonly end: number;
}

export interface ZepNamespace {
  readonly label: string;
  /** The zero-padded 32 label bytes as stored. */
  readonly bytes: Uint8Array;
  readonly firstEntry: number;
  readonly entryCount: number;
}

export interface ZepEntry {
  /** Position in the sorted index. */
  readonly index: number;
  readonly namespace: string;
  readonly fileId: number;
  readonly fileType: number;
  readonly offset: number;
  readonly uncompressedSize: number;
  readonly storedSize: number;
  readonly flags: number;
  readonly compressed: boolean;
  readonly pruned: boolean;
}

export type ArchiveInput = ArrayBuffer | Uint8Array | Blob | string | URL | ByteSource;

export interface OpenOptions {
  /** Replaces the global fetch for URL inputs. */
  readonly fetch?: FetchLike;
}

const MAGIC = [0x5a, 0x45, 0x50, 0x00];
const textDecoder = new TextDecoder();
const textEncoder = new TextEncoder();

function u64(view: DataView, at: number, what: string): number {
  const low = view.getUint32(at, true);
  const high = view.getUint32(at + 4, true);
  if (high > 0x1fffff) throw new ZepError('CorruptHeader', `${what} 0x${hex8(high)}${hex8(low)} is beyond any archive size`);
  return high * 0x100000000 + low;
}

/** Validates the 24-byte header; `size` is the archive length when the source knows it. */
export function parseHeader(bytes: Uint8Array, size?: number): ZepHeader {
  if (bytes.length < HEADER_SIZE) {
    throw new ZepError('Truncated', `archive is ${bytes.length} bytes, shorter than its ${HEADER_SIZE}-byte header`);
  }
  if (MAGIC.some((b, i) => bytes[i] !== b)) {
    const found = Array.from(bytes.subarray(0, 4), (b) => b.toString(16).padStart(2, '0')).join(' ');
    throw new ZepError('BadMagic', `archive starts with ${found}, not "ZEP" and a zero byte`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, HEADER_SIZE);
  const version = view.getUint32(4, true);
  if (version !== FORMAT_VERSION) {
    throw new ZepError('UnsupportedVersion', `archive version ${version} is not supported (this reader reads version ${FORMAT_VERSION})`);
  }
  const entryCount = view.getUint32(8, true);
  const indexOffset = u64(view, 12, 'index offset');
  const namespaceTableSize = view.getUint32(20, true);
  if (indexOffset === 0) {
    throw new ZepError('Unfinished', 'header has index offset 0: the archive was never finished');
  }
  if (namespaceTableSize < 4 || (namespaceTableSize - 4) % NAMESPACE_RECORD_SIZE !== 0) {
    throw new ZepError('CorruptHeader', `namespace table size ${namespaceTableSize} is not 4 + 40 × a namespace count`);
  }
  const namespaceTableOffset = indexOffset - namespaceTableSize;
  if (namespaceTableOffset < HEADER_SIZE) {
    throw new ZepError(
      'CorruptHeader',
      `namespace table of ${namespaceTableSize} bytes before index offset ${indexOffset} would overlap the header`,
    );
  }
  const end = indexOffset + entryCount * INDEX_RECORD_SIZE;
  if (size !== undefined && size < end) {
    throw new ZepError('Truncated', `archive is ${size} bytes but its index of ${entryCount} records ends at ${end}`);
  }
  if (size !== undefined && size > end) {
    throw new ZepError('CorruptHeader', `archive runs ${size - end} bytes past the end of its index at ${end}`);
  }
  return { version, entryCount, indexOffset, namespaceTableSize, namespaceTableOffset, end };
}

function labelOf(bytes: Uint8Array): string {
  const zero = bytes.indexOf(0);
  return textDecoder.decode(zero < 0 ? bytes : bytes.subarray(0, zero));
}

function compareBytes(a: Uint8Array, b: Uint8Array): number {
  for (let i = 0; i < a.length; i++) {
    const d = a[i]! - b[i]!;
    if (d !== 0) return d;
  }
  return 0;
}

/** Checks a label the way the writer does, so lookups fail for the same labels it refuses. */
export function encodeLabel(label: string): Uint8Array {
  const utf8 = textEncoder.encode(label);
  if (utf8.length === 0) throw new ZepError('InvalidNamespace', 'namespace label cannot be empty');
  if (utf8.length > LABEL_SIZE) {
    throw new ZepError('InvalidNamespace', `namespace label '${label}' exceeds ${LABEL_SIZE} bytes`);
  }
  if (utf8.includes(0)) throw new ZepError('InvalidNamespace', `namespace label '${label}' contains a NUL byte`);
  const padded = new Uint8Array(LABEL_SIZE);
  padded.set(utf8);
  return padded;
}

export class ZepArchive {
  readonly header: ZepHeader;
  readonly namespaces: readonly ZepNamespace[];
  private readonly source: ByteSource;
  /** Namespace table and index as fetched, in one piece. */
  private readonly tables: Uint8Array;
  private readonly view: DataView;
  private readonly indexBase: number;
  private readonly byLabel: Map<string, number>;

  private constructor(source: ByteSource, header: ZepHeader, tables: Uint8Array) {
    this.source = source;
    this.header = header;
    this.tables = tables;
    this.view = new DataView(tables.buffer, tables.byteOffset, tables.byteLength);
    this.indexBase = header.namespaceTableSize;
    this.namespaces = this.parseNamespaces();
    this.byLabel = new Map(this.namespaces.map((ns, i) => [ns.label, i]));
    this.checkIndexOrder();
  }

  /**
   * Opens an archive from memory, a Blob/File, a URL (range requests only: the header, then
   * the namespace table and index in one request; payloads later, one request each) or any
   * ByteSource. Fails with a ZepError when the header, namespace table or index order is broken;
   * faults of single entries surface when those entries are read.
   */
  static async open(input: ArchiveInput, options: OpenOptions = {}): Promise<ZepArchive> {
    const source = toSource(input, options);
    const headerBytes = await source.read(0, HEADER_SIZE).catch((error: unknown) => {
      if (error instanceof ZepError && error.code === 'Truncated') {
        throw new ZepError('Truncated', `archive is shorter than its ${HEADER_SIZE}-byte header`);
      }
      throw error;
    });
    const header = parseHeader(headerBytes, source.size);
    const tables = await source.read(header.namespaceTableOffset, header.end - header.namespaceTableOffset);
    return new ZepArchive(source, header, tables);
  }

  get entryCount(): number {
    return this.header.entryCount;
  }

  private parseNamespaces(): ZepNamespace[] {
    const fail = (detail: string): ZepError => new ZepError('CorruptNamespaceTable', detail);
    const declared = (this.header.namespaceTableSize - 4) / NAMESPACE_RECORD_SIZE;
    const count = this.view.getUint32(0, true);
    if (count !== declared) {
      throw fail(`table counts ${count} namespaces but its size ${this.header.namespaceTableSize} holds ${declared}`);
    }
    const namespaces: ZepNamespace[] = [];
    let next = 0;
    for (let i = 0; i < count; i++) {
      const at = 4 + i * NAMESPACE_RECORD_SIZE;
      const bytes = this.tables.subarray(at, at + LABEL_SIZE);
      const label = labelOf(bytes);
      const where = `namespace record ${i} ('${label}')`;
      const zero = bytes.indexOf(0);
      if (zero === 0) throw fail(`${where} has an empty label`);
      if (zero > 0 && bytes.subarray(zero).some((b) => b !== 0)) throw fail(`${where} has bytes after its label's end`);
      const previous = namespaces[i - 1];
      if (previous !== undefined && compareBytes(previous.bytes, bytes) >= 0) {
        throw fail(`${where} does not sort after '${previous.label}'`);
      }
      const firstEntry = this.view.getUint32(at + 32, true);
      const entryCount = this.view.getUint32(at + 36, true);
      if (firstEntry !== next) throw fail(`${where} starts at index record ${firstEntry}, expected ${next}`);
      if (entryCount === 0) throw fail(`${where} has no entries`);
      if (entryCount > this.header.entryCount - next) {
        throw fail(`${where} claims ${entryCount} records from ${firstEntry}, past the index's ${this.header.entryCount}`);
      }
      next += entryCount;
      namespaces.push({ label, bytes, firstEntry, entryCount });
    }
    if (next !== this.header.entryCount) {
      throw fail(`namespaces cover ${next} index records but the header counts ${this.header.entryCount}`);
    }
    return namespaces;
  }

  /** Bisection relies on this order, so it is proven once for the whole index at open. */
  private checkIndexOrder(): void {
    const view = this.view;
    for (const ns of this.namespaces) {
      const label = new DataView(ns.bytes.buffer, ns.bytes.byteOffset, LABEL_SIZE);
      const words = Array.from({ length: 8 }, (_, w) => label.getUint32(w * 4, true));
      const [w0, w1, w2, w3, w4, w5, w6, w7] = words as [number, number, number, number, number, number, number, number];
      let previousId = -1;
      const end = ns.firstEntry + ns.entryCount;
      for (let i = ns.firstEntry; i < end; i++) {
        const at = this.indexBase + i * INDEX_RECORD_SIZE;
        if (
          view.getUint32(at, true) !== w0 || view.getUint32(at + 4, true) !== w1 ||
          view.getUint32(at + 8, true) !== w2 || view.getUint32(at + 12, true) !== w3 ||
          view.getUint32(at + 16, true) !== w4 || view.getUint32(at + 20, true) !== w5 ||
          view.getUint32(at + 24, true) !== w6 || view.getUint32(at + 28, true) !== w7
        ) {
          const found = labelOf(this.tables.subarray(at, at + LABEL_SIZE));
          throw new ZepError(
            'CorruptIndex',
            `namespace '${found}' lies inside the group of '${ns.label}' (records ${ns.firstEntry} to ${end - 1})`,
            { namespace: found, fileId: view.getUint32(at + 32, true) },
            i,
          );
        }
        const id = view.getUint32(at + 32, true);
        if (id <= previousId) {
          throw new ZepError(
            'CorruptIndex',
            id === previousId ? 'appears twice in the index' : `follows 0x${hex8(previousId)}; the index is not sorted`,
            { namespace: ns.label, fileId: id },
            i,
          );
        }
        previousId = id;
      }
    }
  }

  private base(index: number): number {
    if (!Number.isInteger(index) || index < 0 || index >= this.header.entryCount) {
      throw new RangeError(`index record ${index} does not exist (the index has ${this.header.entryCount})`);
    }
    return this.indexBase + index * INDEX_RECORD_SIZE;
  }

  // Column accessors read the index in place, so tables of any size cost no objects.
  fileIdAt(index: number): number {
    return this.view.getUint32(this.base(index) + 32, true);
  }
  fileTypeAt(index: number): number {
    return this.view.getUint32(this.base(index) + 36, true);
  }
  offsetAt(index: number): number {
    const at = this.base(index) + 40;
    return this.view.getUint32(at + 4, true) * 0x100000000 + this.view.getUint32(at, true);
  }
  uncompressedSizeAt(index: number): number {
    return this.view.getUint32(this.base(index) + 48, true);
  }
  storedSizeAt(index: number): number {
    return this.view.getUint32(this.base(index) + 52, true);
  }
  flagsAt(index: number): number {
    return this.view.getUint8(this.base(index) + 56);
  }
  namespaceIndexAt(index: number): number {
    this.base(index);
    let low = 0;
    let high = this.namespaces.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.namespaces[mid]!.firstEntry <= index) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  entry(index: number): ZepEntry {
    const flags = this.flagsAt(index);
    return {
      index,
      namespace: this.namespaces[this.namespaceIndexAt(index)]!.label,
      fileId: this.fileIdAt(index),
      fileType: this.fileTypeAt(index),
      offset: this.offsetAt(index),
      uncompressedSize: this.uncompressedSizeAt(index),
      storedSize: this.storedSizeAt(index),
      flags,
      compressed: (flags & COMPRESSED_FLAG) !== 0,
      pruned: (flags & PRUNED_FLAG) !== 0,
    };
  }

  *entries(): IterableIterator<ZepEntry> {
    for (let i = 0; i < this.header.entryCount; i++) yield this.entry(i);
  }

  /** Looks the namespace up in the namespace table, then bisects its records by id; -1 if absent. */
  indexOf(namespace: string, fileId: number): number {
    const ns = this.byLabel.get(namespace);
    if (ns === undefined) {
      encodeLabel(namespace); // an impossible label is an error, not a miss
      return -1;
    }
    const group = this.namespaces[ns]!;
    const id = fileId >>> 0;
    let low = group.firstEntry;
    let high = group.firstEntry + group.entryCount - 1;
    const view = this.view;
    const base = this.indexBase + 32;
    while (low <= high) {
      const mid = (low + high) >>> 1;
      const found = view.getUint32(base + mid * INDEX_RECORD_SIZE, true);
      if (found < id) low = mid + 1;
      else if (found > id) high = mid - 1;
      else return mid;
    }
    return -1;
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
    const entry = this.entry(index);
    const key: EntryKey = { namespace: entry.namespace, fileId: entry.fileId };
    const fail = (detail: string): ZepError => new ZepError('CorruptEntry', detail, key, index);
    const at = this.base(index);
    if (entry.flags & ~(COMPRESSED_FLAG | PRUNED_FLAG)) return fail(`flags 0x${entry.flags.toString(16)} have unknown bits`);
    if (this.view.getUint8(at + 57) !== 0 || this.view.getUint16(at + 58, true) !== 0) return fail('reserved bytes are not zero');
    if (entry.compressed && entry.storedSize >= entry.uncompressedSize) {
      return fail(`compressed, yet stores ${entry.storedSize} bytes for a ${entry.uncompressedSize}-byte payload`);
    }
    if (!entry.compressed && entry.storedSize !== entry.uncompressedSize) {
      return fail(`stored uncompressed, yet stores ${entry.storedSize} bytes for a ${entry.uncompressedSize}-byte payload`);
    }
    const end = entry.offset + entry.storedSize;
    if (entry.offset < HEADER_SIZE || end > this.header.namespaceTableOffset) {
      return fail(
        `stored bytes ${entry.offset}..${end} lie outside the payload region ${HEADER_SIZE}..${this.header.namespaceTableOffset}`,
      );
    }
    return undefined;
  }

  /** The entry's bytes exactly as stored (a zstd frame when compressed). */
  async readStored(target: ZepEntry | number): Promise<Uint8Array> {
    const index = typeof target === 'number' ? target : target.index;
    const problem = this.checkEntry(index);
    if (problem !== undefined) throw problem;
    const bytes = await this.source.read(this.offsetAt(index), this.storedSizeAt(index));
    return this.source instanceof MemorySource ? bytes.slice() : bytes;
  }

  /** The entry's payload, decoded when stored compressed. */
  async read(target: ZepEntry | number): Promise<Uint8Array> {
    const index = typeof target === 'number' ? target : target.index;
    const stored = await this.readStored(index);
    const entry = this.entry(index);
    if (!entry.compressed) return stored;
    return decodeFrame(stored, entry.uncompressedSize, { namespace: entry.namespace, fileId: entry.fileId }, index);
  }

  /** The payload of the entry with that namespace and id; NotFound when there is none. */
  async readFile(namespace: string, fileId: number): Promise<Uint8Array> {
    return this.read(this.get(namespace, fileId));
  }

  hasKinematics(): boolean {
    return this.indexOf(KINEMATICS_NAMESPACE, KINEMATICS_FILE_ID) >= 0;
  }

  /** The decoded motion kinematics asset, or undefined when the archive has none. */
  async readKinematics(): Promise<MotionKinematics | undefined> {
    const index = this.indexOf(KINEMATICS_NAMESPACE, KINEMATICS_FILE_ID);
    if (index < 0) return undefined;
    const payload = await this.read(index);
    try {
      return decodeMotionKinematics(payload);
    } catch (error) {
      if (error instanceof ZepError) {
        throw new ZepError(error.code, error.message.replace(/^CorruptKinematics: /, ''), {
          namespace: KINEMATICS_NAMESPACE,
          fileId: KINEMATICS_FILE_ID,
        }, index);
      }
      throw error;
    }
  }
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
