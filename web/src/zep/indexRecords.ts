// A run of consecutive index records held in memory (the whole index, or one page of it),
// read in place: a 700,000-entry index costs no per-entry objects.

import { hex8 } from '../records/hex';
import { ZepError, type EntryKey } from './errors';
import {
  COMPRESSED_FLAG,
  HEADER_SIZE,
  INDEX_RECORD_SIZE,
  LABEL_SIZE,
  PRUNED_FLAG,
  labelOf,
  type ZepEntry,
  type ZepHeader,
  type ZepNamespace,
} from './layout';

export class IndexRecords {
  /** Number of records held. */
  readonly count: number;
  private readonly view: DataView;

  /** `bytes` holds whole records; the first of them sits at index position `first`. */
  constructor(
    private readonly bytes: Uint8Array,
    readonly first: number,
  ) {
    this.count = Math.floor(bytes.length / INDEX_RECORD_SIZE);
    this.view = new DataView(bytes.buffer, bytes.byteOffset, this.count * INDEX_RECORD_SIZE);
  }

  get byteLength(): number {
    return this.count * INDEX_RECORD_SIZE;
  }

  /** One past the last position held. */
  get end(): number {
    return this.first + this.count;
  }

  holds(position: number): boolean {
    return Number.isInteger(position) && position >= this.first && position < this.end;
  }

  private at(position: number): number {
    if (!this.holds(position)) {
      throw new RangeError(`index record ${position} is not among records ${this.first} to ${this.end - 1}`);
    }
    return (position - this.first) * INDEX_RECORD_SIZE;
  }

  fileIdAt(position: number): number {
    return this.view.getUint32(this.at(position) + 32, true);
  }
  fileTypeAt(position: number): number {
    return this.view.getUint32(this.at(position) + 36, true);
  }
  offsetAt(position: number): number {
    const at = this.at(position) + 40;
    return this.view.getUint32(at + 4, true) * 0x100000000 + this.view.getUint32(at, true);
  }
  uncompressedSizeAt(position: number): number {
    return this.view.getUint32(this.at(position) + 48, true);
  }
  storedSizeAt(position: number): number {
    return this.view.getUint32(this.at(position) + 52, true);
  }
  flagsAt(position: number): number {
    return this.view.getUint8(this.at(position) + 56);
  }
  reservedClearAt(position: number): boolean {
    const at = this.at(position);
    return this.view.getUint8(at + 57) === 0 && this.view.getUint16(at + 58, true) === 0;
  }

  entry(position: number, namespace: string): ZepEntry {
    const flags = this.flagsAt(position);
    return {
      index: position,
      namespace,
      fileId: this.fileIdAt(position),
      fileType: this.fileTypeAt(position),
      offset: this.offsetAt(position),
      uncompressedSize: this.uncompressedSizeAt(position),
      storedSize: this.storedSizeAt(position),
      flags,
      compressed: (flags & COMPRESSED_FLAG) !== 0,
      pruned: (flags & PRUNED_FLAG) !== 0,
    };
  }

  /** What is wrong with the record at `position` as an entry of this archive, or undefined. */
  problem(position: number, namespace: string, header: ZepHeader): ZepError | undefined {
    const entry = this.entry(position, namespace);
    const key: EntryKey = { namespace, fileId: entry.fileId };
    const fail = (detail: string): ZepError => new ZepError('CorruptEntry', detail, key, position);
    if (entry.flags & ~(COMPRESSED_FLAG | PRUNED_FLAG)) return fail(`flags 0x${entry.flags.toString(16)} have unknown bits`);
    if (!this.reservedClearAt(position)) return fail('reserved bytes are not zero');
    if (entry.compressed && entry.storedSize >= entry.uncompressedSize) {
      return fail(`compressed, yet stores ${entry.storedSize} bytes for a ${entry.uncompressedSize}-byte payload`);
    }
    if (!entry.compressed && entry.storedSize !== entry.uncompressedSize) {
      return fail(`stored uncompressed, yet stores ${entry.storedSize} bytes for a ${entry.uncompressedSize}-byte payload`);
    }
    const end = entry.offset + entry.storedSize;
    if (entry.offset < HEADER_SIZE || end > header.namespaceTableOffset) {
      return fail(`stored bytes ${entry.offset}..${end} lie outside the payload region ${HEADER_SIZE}..${header.namespaceTableOffset}`);
    }
    return undefined;
  }

  /**
   * Proves that the records held for positions [from, to) of namespace `ns` carry its label
   * and strictly ascending ids, which bisection and interpolation rely on.
   */
  checkGroup(ns: ZepNamespace, from: number, to: number): void {
    const label = new DataView(ns.bytes.buffer, ns.bytes.byteOffset, LABEL_SIZE);
    const words = Array.from({ length: 8 }, (_, w) => label.getUint32(w * 4, true));
    const [w0, w1, w2, w3, w4, w5, w6, w7] = words as [number, number, number, number, number, number, number, number];
    const view = this.view;
    let previousId = -1;
    for (let i = from; i < to; i++) {
      const at = this.at(i);
      if (
        view.getUint32(at, true) !== w0 || view.getUint32(at + 4, true) !== w1 ||
        view.getUint32(at + 8, true) !== w2 || view.getUint32(at + 12, true) !== w3 ||
        view.getUint32(at + 16, true) !== w4 || view.getUint32(at + 20, true) !== w5 ||
        view.getUint32(at + 24, true) !== w6 || view.getUint32(at + 28, true) !== w7
      ) {
        const found = labelOf(this.bytes.subarray(at, at + LABEL_SIZE));
        throw new ZepError(
          'CorruptIndex',
          `namespace '${found}' lies inside the group of '${ns.label}' (records ${ns.firstEntry} to ${ns.firstEntry + ns.entryCount - 1})`,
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

  /** Bisects positions [from, to) (ids ascending) for `id`; the position, or -1. */
  search(id: number, from: number, to: number): number {
    let low = from;
    let high = to - 1;
    while (low <= high) {
      const mid = (low + high) >>> 1;
      const found = this.fileIdAt(mid);
      if (found < id) low = mid + 1;
      else if (found > id) high = mid - 1;
      else return mid;
    }
    return -1;
  }
}
