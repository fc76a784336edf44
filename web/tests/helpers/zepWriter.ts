// Test-side ZEP archive and kinematics writers, built byte by byte from the format's layout.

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

interface Record {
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
  const records: Record[] = [];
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
  const groups: { label: Uint8Array; first: number; count: number }[] = [];
  records.forEach((record, i) => {
    const last = groups[groups.length - 1];
    if (last !== undefined && compareLabels(last.label, record.label) === 0) last.count++;
    else groups.push({ label: record.label, first: i, count: 1 });
  });
  const tableSize = 4 + NS_RECORD * groups.length;
  const indexOffset = position + tableSize;
  const out = new Uint8Array(indexOffset + RECORD * records.length);
  const view = new DataView(out.buffer);
  out.set([0x5a, 0x45, 0x50, 0]);
  view.setUint32(4, 2, true);
  view.setUint32(8, records.length, true);
  view.setUint32(12, indexOffset % 0x100000000, true);
  view.setUint32(16, Math.floor(indexOffset / 0x100000000), true);
  view.setUint32(20, tableSize, true);
  let at = HEADER;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  view.setUint32(at, groups.length, true);
  groups.forEach((group, i) => {
    const base = at + 4 + i * NS_RECORD;
    out.set(group.label, base);
    view.setUint32(base + 32, group.first, true);
    view.setUint32(base + 36, group.count, true);
  });
  records.forEach((record, i) => {
    const base = indexOffset + i * RECORD;
    out.set(record.label, base);
    view.setUint32(base + 32, record.fileId, true);
    view.setUint32(base + 36, record.fileType, true);
    view.setUint32(base + 40, record.offset % 0x100000000, true);
    view.setUint32(base + 44, Math.floor(record.offset / 0x100000000), true);
    view.setUint32(base + 48, record.uncompressedSize, true);
    view.setUint32(base + 52, record.storedSize, true);
    view.setUint8(base + 56, record.flags);
  });
  return out;
}

/** Offsets inside a finished archive, for tests that damage one field. */
export function layout(archive: Uint8Array): { view: DataView; tableStart: number; indexOffset: number; record(i: number): number } {
  const view = new DataView(archive.buffer, archive.byteOffset, archive.byteLength);
  const indexOffset = view.getUint32(12, true);
  const tableStart = indexOffset - view.getUint32(20, true);
  return { view, tableStart, indexOffset, record: (i) => indexOffset + i * RECORD };
}

/**
 * A large archive written straight into one buffer: `count` entries of 4-byte payloads
 * (their own ids) split over two namespaces, for benchmarks.
 */
export function syntheticArchive(count: number): Uint8Array {
  const cellCount = Math.floor(count * 0.3);
  const groups = [
    { label: label('eor/cell'), count: cellCount, idOf: (i: number) => (0x01010000 + Math.floor(i / 0xfffd) * 0x10000 + 1 + (i % 0xfffd)) >>> 0, type: 0xfd },
    { label: label('eor/portal'), count: count - cellCount, idOf: (i: number) => (0x01000000 + i * 3) >>> 0, type: 0x01 },
  ];
  const tableSize = 4 + NS_RECORD * groups.length;
  const payloadEnd = HEADER + 4 * count;
  const indexOffset = payloadEnd + tableSize;
  const out = new Uint8Array(indexOffset + RECORD * count);
  const view = new DataView(out.buffer);
  out.set([0x5a, 0x45, 0x50, 0]);
  view.setUint32(4, 2, true);
  view.setUint32(8, count, true);
  view.setUint32(12, indexOffset, true);
  view.setUint32(20, tableSize, true);
  view.setUint32(payloadEnd, groups.length, true);
  let index = 0;
  groups.forEach((group, g) => {
    const nsBase = payloadEnd + 4 + g * NS_RECORD;
    out.set(group.label, nsBase);
    view.setUint32(nsBase + 32, index, true);
    view.setUint32(nsBase + 36, group.count, true);
    for (let i = 0; i < group.count; i++, index++) {
      const id = group.idOf(i);
      const offset = HEADER + 4 * index;
      view.setUint32(offset, id, true);
      const base = indexOffset + index * RECORD;
      out.set(group.label, base);
      view.setUint32(base + 32, id, true);
      view.setUint32(base + 36, group.type, true);
      view.setUint32(base + 40, offset, true);
      view.setUint32(base + 48, 4, true);
      view.setUint32(base + 52, 4, true);
    }
  });
  return out;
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
