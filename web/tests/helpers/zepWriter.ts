// Test-side ZEP archive and kinematics writers, built byte by byte from the format's layout: every
// archive the tests and benchmarks make goes through ArchiveBuilder.

import { init, compress } from '@bokuweb/zstd-wasm';
import { parseFrameHeader } from '../../src/zep/frame';
import type { MotionKinematics } from '../../src/zep';

export type Compressor = (bytes: Uint8Array) => Uint8Array;

let ready: Promise<void> | undefined;

/** zstd at level 3, like the converter; the WebAssembly module is loaded once. */
export async function zstd(): Promise<Compressor> {
  ready ??= init();
  await ready;
  return (bytes) => compress(bytes, 3);
}

export interface TestEntry {
  readonly namespace: string;
  readonly fileId: number;
  readonly fileType?: number;
  readonly payload: Uint8Array;
  readonly pruned?: boolean;
  /**
   * auto: compressed when that saves a byte (the writer's rule); never: stored as is;
   * unsized: like auto, with the frame's content size removed from its header.
   */
  readonly compression?: 'auto' | 'never' | 'unsized';
  /** Stored as this zstd frame (marked compressed) instead of compressing the payload. */
  readonly frame?: Uint8Array;
}

const HEADER = 24;
const NS_RECORD = 40;
const RECORD = 60;

function label(namespace: string): Uint8Array {
  const bytes = new TextEncoder().encode(namespace);
  if (bytes.length === 0 || bytes.length > 32 || bytes.includes(0)) throw new Error(`bad test label ${namespace}`);
  const padded = new Uint8Array(32);
  padded.set(bytes);
  return padded;
}

function compareLabels(a: Uint8Array, b: Uint8Array): number {
  for (let i = 0; i < 32; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return 0;
}

/**
 * The one writer of the test side's archives, straight into one buffer so that 700,000 entries
 * take a second: the header, a payload region of the given size (the caller fills `bytes` from
 * offset 24), the namespace table, then the index, whose records the caller appends in index
 * order, each group's count of them.
 */
export class ArchiveBuilder {
  readonly bytes: Uint8Array;
  readonly view: DataView;
  readonly tableStart: number;
  readonly indexOffset: number;
  private readonly labels: Uint8Array[];
  /** Index position where each group ends. */
  private readonly ends: number[];
  private next = 0;
  private group = 0;

  /** Groups in index order (labels ascending). */
  constructor(payloadBytes: number, groups: readonly { readonly label: string; readonly count: number }[]) {
    const count = groups.reduce((sum, g) => sum + g.count, 0);
    this.labels = groups.map((g) => label(g.label));
    this.tableStart = HEADER + payloadBytes;
    const tableSize = 4 + NS_RECORD * groups.length;
    this.indexOffset = this.tableStart + tableSize;
    this.bytes = new Uint8Array(this.indexOffset + RECORD * count);
    this.view = new DataView(this.bytes.buffer);
    this.bytes.set([0x5a, 0x45, 0x50, 0]);
    this.view.setUint32(4, 2, true);
    this.view.setUint32(8, count, true);
    this.view.setUint32(12, this.indexOffset % 0x100000000, true);
    this.view.setUint32(16, Math.floor(this.indexOffset / 0x100000000), true);
    this.view.setUint32(20, tableSize, true);
    this.view.setUint32(this.tableStart, groups.length, true);
    this.ends = [];
    let first = 0;
    groups.forEach((group, g) => {
      const base = this.tableStart + 4 + g * NS_RECORD;
      this.bytes.set(this.labels[g]!, base);
      this.view.setUint32(base + 32, first, true);
      this.view.setUint32(base + 36, group.count, true);
      first += group.count;
      this.ends.push(first);
    });
  }

  /** Appends the next index record, under the label of the group it falls in. */
  record(fileId: number, fileType: number, offset: number, uncompressedSize: number, storedSize: number, flags = 0): void {
    while (this.next >= this.ends[this.group]!) {
      if (++this.group === this.ends.length) throw new Error('more index records than the groups hold');
    }
    const base = this.indexOffset + this.next * RECORD;
    const view = this.view;
    this.bytes.set(this.labels[this.group]!, base);
    view.setUint32(base + 32, fileId, true);
    view.setUint32(base + 36, fileType, true);
    view.setUint32(base + 40, offset % 0x100000000, true);
    view.setUint32(base + 44, Math.floor(offset / 0x100000000), true);
    view.setUint32(base + 48, uncompressedSize, true);
    view.setUint32(base + 52, storedSize, true);
    view.setUint8(base + 56, flags);
    this.next++;
  }

  /** The archive, once every record is written. */
  finish(): Uint8Array {
    const count = this.ends.at(-1) ?? 0;
    if (this.next !== count) throw new Error(`${this.next} of ${count} index records written`);
    return this.bytes;
  }
}

/** Rewrites a frame's header so that it carries a window size instead of its content size. */
export function stripContentSize(frame: Uint8Array): Uint8Array {
  const header = parseFrameHeader(frame);
  if (typeof header === 'string') throw new Error(header);
  const size = header.contentSize ?? header.windowSize;
  const windowLog = Math.max(10, Math.ceil(Math.log2(Math.max(size, 1))));
  const descriptor = header.hasChecksum ? 0x04 : 0x00;
  const out = new Uint8Array(6 + frame.length - header.headerSize);
  out.set([0x28, 0xb5, 0x2f, 0xfd, descriptor, (windowLog - 10) << 3]);
  out.set(frame.subarray(header.headerSize), 6);
  return out;
}

interface Stored {
  namespace: string;
  label: Uint8Array;
  fileId: number;
  fileType: number;
  offset: number;
  uncompressedSize: number;
  storedSize: number;
  flags: number;
}

/** Writes a finished archive: payloads in the given order, then the namespace table and sorted index. */
export function writeArchive(entries: readonly TestEntry[], compressor?: Compressor): Uint8Array {
  const chunks: Uint8Array[] = [];
  const records: Stored[] = [];
  let position = HEADER;
  for (const entry of entries) {
    let stored = entry.payload;
    let flags = entry.pruned ? 4 : 0;
    const mode = entry.compression ?? 'auto';
    if (entry.frame !== undefined) {
      stored = entry.frame;
      flags |= 1;
    } else if (mode !== 'never' && compressor !== undefined) {
      let frame = compressor(entry.payload);
      if (mode === 'unsized') frame = stripContentSize(frame);
      if (frame.length < entry.payload.length) {
        stored = frame;
        flags |= 1;
      }
    }
    records.push({
      namespace: entry.namespace,
      label: label(entry.namespace),
      fileId: entry.fileId >>> 0,
      fileType: (entry.fileType ?? 0) >>> 0,
      offset: position,
      uncompressedSize: entry.payload.length,
      storedSize: stored.length,
      flags,
    });
    chunks.push(stored);
    position += stored.length;
  }
  records.sort((a, b) => compareLabels(a.label, b.label) || a.fileId - b.fileId);
  const groups: { label: string; count: number }[] = [];
  records.forEach((record, i) => {
    const last = groups.at(-1);
    if (last !== undefined && compareLabels(records[i - 1]!.label, record.label) === 0) last.count++;
    else groups.push({ label: record.namespace, count: 1 });
  });
  const archive = new ArchiveBuilder(position - HEADER, groups);
  let at = HEADER;
  for (const chunk of chunks) {
    archive.bytes.set(chunk, at);
    at += chunk.length;
  }
  for (const r of records) archive.record(r.fileId, r.fileType, r.offset, r.uncompressedSize, r.storedSize, r.flags);
  return archive.finish();
}

/** Offsets inside a finished archive, for tests that damage one field. */
export function layout(archive: Uint8Array): { view: DataView; tableStart: number; indexOffset: number; record(i: number): number } {
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const indexOffset = view.getUint32(12, true);
  const tableStart = indexOffset - view.getUint32(20, true);
  return { view, tableStart, indexOffset, record: (i) => indexOffset + i * RECORD };
}

/**
 * A large archive: `count` entries of 4-byte payloads (their own ids) split over two namespaces,
 * for benchmarks.
 */
export function syntheticArchive(count: number): Uint8Array {
  const cellCount = Math.floor(count * 0.3);
  const groups = [
    { label: 'eor/cell', count: cellCount, idOf: (i: number) => (0x01010000 + Math.floor(i / 0xfffd) * 0x10000 + 1 + (i % 0xfffd)) >>> 0, type: 0xfd },
    { label: 'eor/portal', count: count - cellCount, idOf: (i: number) => (0x01000000 + i * 3) >>> 0, type: 0x01 },
  ];
  const archive = new ArchiveBuilder(4 * count, groups);
  let index = 0;
  for (const group of groups) {
    for (let i = 0; i < group.count; i++, index++) {
      const id = group.idOf(i);
      const offset = HEADER + 4 * index;
      archive.view.setUint32(offset, id, true);
      archive.record(id, group.type, offset, 4, 4);
    }
  }
  return archive.finish();
}

function sortedKeys<T>(map: ReadonlyMap<number, T>): number[] {
  return [...map.keys()].sort((a, b) => a - b);
}

export interface KinematicsInput {
  readonly setupDefaults: ReadonlyMap<number, number>;
  readonly tables: ReadonlyMap<
    number,
    {
      readonly id: number;
      readonly defaultStyle: number;
      readonly cycles: ReadonlyMap<number, { velocity?: [number, number, number]; omega?: [number, number, number] }>;
    }
  >;
}

/** Serialises a kinematics asset: every list in ascending unsigned key order. */
export function writeKinematics(input: KinematicsInput): Uint8Array {
  const bytes: number[] = [];
  const u32 = (v: number): void => {
    bytes.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  };
  const f32 = (v: number): void => {
    const b = new Uint8Array(new Float32Array([v]).buffer);
    bytes.push(...b);
  };
  u32(0x4d4f544b);
  u32(1);
  u32(input.setupDefaults.size);
  for (const key of sortedKeys(input.setupDefaults)) {
    u32(key);
    u32(input.setupDefaults.get(key)!);
  }
  u32(input.tables.size);
  for (const key of sortedKeys(input.tables)) {
    const table = input.tables.get(key)!;
    u32(table.id);
    u32(table.defaultStyle);
    u32(table.cycles.size);
    for (const cycleKey of sortedKeys(table.cycles)) {
      const cycle = table.cycles.get(cycleKey)!;
      u32(cycleKey);
      bytes.push((cycle.velocity ? 1 : 0) | (cycle.omega ? 2 : 0));
      for (const v of [cycle.velocity, cycle.omega]) if (v) v.forEach(f32);
    }
  }
  return new Uint8Array(bytes);
}

/** The plain-object form the reader should decode `writeKinematics(input)` into. */
export function expectedKinematics(input: KinematicsInput): MotionKinematics {
  const vec = (v?: [number, number, number]) => (v ? { x: Math.fround(v[0]), y: Math.fround(v[1]), z: Math.fround(v[2]) } : null);
  return {
    magic: 0x4d4f544b,
    version: 1,
    setupDefaults: sortedKeys(input.setupDefaults).map((setupId) => ({ setupId, motionTableId: input.setupDefaults.get(setupId)! })),
    tables: sortedKeys(input.tables).map((key) => {
      const table = input.tables.get(key)!;
      return {
        id: table.id,
        defaultStyle: table.defaultStyle,
        cycles: sortedKeys(table.cycles).map((k) => ({ key: k, velocity: vec(table.cycles.get(k)!.velocity), omega: vec(table.cycles.get(k)!.omega) })),
      };
    }),
  };
}
