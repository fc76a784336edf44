// The archive's fixed layout: header, namespace table and the fields of an index record.

import { FILE_TYPES } from '../records/fileTypes';
import { hex8 } from '../records/hex';
import { ZepError } from './errors';

export const HEADER_SIZE = 24;
export const NAMESPACE_RECORD_SIZE = 40;
export const INDEX_RECORD_SIZE = 60;
export const FORMAT_VERSION = 2;
export const LABEL_SIZE = 32;
export const COMPRESSED_FLAG = 0x1;
export const PRUNED_FLAG = 0x4;

export const KINEMATICS_NAMESPACE = 'quillmarsh/core';
export const KINEMATICS_FILE_ID = 0x4d4f544b;
export const KINEMATICS_FILE_TYPE = FILE_TYPES.MotionKinematics;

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

export function labelOf(bytes: Uint8Array): string {
  const zero = bytes.indexOf(0);
  return textDecoder.decode(zero < 0 ? bytes : bytes.subarray(0, zero));
}

export function compareBytes(a: Uint8Array, b: Uint8Array): number {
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

/** Parses and checks the namespace table (count word included) against the header. */
export function parseNamespaces(table: Uint8Array, header: ZepHeader): ZepNamespace[] {
  const fail = (detail: string): ZepError => new ZepError('CorruptNamespaceTable', detail);
  const view = new DataView(table.buffer, table.byteOffset, table.byteLength);
  const declared = (header.namespaceTableSize - 4) / NAMESPACE_RECORD_SIZE;
  const count = view.getUint32(0, true);
  if (count !== declared) {
    throw fail(`table counts ${count} namespaces but its size ${header.namespaceTableSize} holds ${declared}`);
  }
  const namespaces: ZepNamespace[] = [];
  let next = 0;
  for (let i = 0; i < count; i++) {
    const at = 4 + i * NAMESPACE_RECORD_SIZE;
    const bytes = table.slice(at, at + LABEL_SIZE);
    const label = labelOf(bytes);
    const where = `namespace record ${i} ('${label}')`;
    const zero = bytes.indexOf(0);
    if (zero === 0) throw fail(`${where} has an empty label`);
    if (zero > 0 && bytes.subarray(zero).some((b) => b !== 0)) throw fail(`${where} has bytes after its label's end`);
    const previous = namespaces[i - 1];
    if (previous !== undefined && compareBytes(previous.bytes, bytes) >= 0) {
      throw fail(`${where} does not sort after '${previous.label}'`);
    }
    const firstEntry = view.getUint32(at + 32, true);
    const entryCount = view.getUint32(at + 36, true);
    if (firstEntry !== next) throw fail(`${where} starts at index record ${firstEntry}, expected ${next}`);
    if (entryCount === 0) throw fail(`${where} has no entries`);
    if (entryCount > header.entryCount - next) {
      throw fail(`${where} claims ${entryCount} records from ${firstEntry}, past the index's ${header.entryCount}`);
    }
    next += entryCount;
    namespaces.push({ label, bytes, firstEntry, entryCount });
  }
  if (next !== header.entryCount) {
    throw fail(`namespaces cover ${next} index records but the header counts ${header.entryCount}`);
  }
  return namespaces;
}

/** The namespace whose group holds index position `index` (bisection over the table). */
export function namespaceAt(namespaces: readonly ZepNamespace[], index: number): number {
  let low = 0;
  let high = namespaces.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (namespaces[mid]!.firstEntry <= index) low = mid;
    else high = mid - 1;
  }
  return low;
}
