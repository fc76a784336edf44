// Bounds-checked little-endian cursor over one record's payload, and the typed error of every decoder.

import { hex8 } from '../zep/errors';

export type RecordErrorCode =
  /** The payload ends inside a field. */
  | 'Truncated'
  /** A count promises more records than the bytes left could hold. */
  | 'BadCount'
  /** A field holds a value its format forbids. */
  | 'BadValue'
  /** A value no decoder here reads (a pixel format), or a decoder this platform lacks (JPEG in Node). */
  | 'Unsupported'
  /** A record that another names is not where it was sought (a texture's palette, a surface's texture). */
  | 'Missing';

/** A record that does not decode, naming the record, the field path and the byte where it failed. */
export class RecordError extends Error {
  readonly code: RecordErrorCode;
  /** The record family, e.g. "GfxObj". */
  readonly kind: string;
  readonly recordId: number;
  /** Path of the field, e.g. "vertices[3].uvs[1].u". */
  readonly field: string;
  readonly offset: number;

  constructor(code: RecordErrorCode, kind: string, recordId: number, field: string, offset: number, detail: string) {
    super(`${code}: ${kind} 0x${hex8(recordId)}, field ${field || '(record)'} at byte ${offset}: ${detail}`);
    this.name = 'RecordError';
    this.code = code;
    this.kind = kind;
    this.recordId = recordId;
    this.field = field;
    this.offset = offset;
  }
}

export function isRecordError(value: unknown, code?: RecordErrorCode): value is RecordError {
  return value instanceof RecordError && (code === undefined || value.code === code);
}

export interface Vec3 {
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export interface Quaternion {
  readonly w: number;
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export interface Plane {
  readonly normal: Vec3;
  readonly d: number;
}

export interface Sphere {
  readonly center: Vec3;
  readonly radius: number;
}

export interface Frame {
  readonly origin: Vec3;
  readonly orientation: Quaternion;
}

/**
 * Reads forward only. A read that would pass the end throws and moves nothing. Field names form a
 * path through `within`, so an error says where in the record it arose.
 */
export class Cursor {
  position = 0;
  private readonly view: DataView;
  private readonly path: (string | number)[] = [];

  constructor(
    readonly bytes: Uint8Array,
    readonly kind: string,
    readonly recordId: number,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  get remaining(): number {
    return this.bytes.length - this.position;
  }

  fieldPath(field?: string): string {
    let out = '';
    for (const segment of field === undefined ? this.path : [...this.path, field]) {
      out += typeof segment === 'number' ? `[${segment}]` : out === '' || segment.startsWith('[') ? segment : `.${segment}`;
    }
    return out;
  }

  fail(code: RecordErrorCode, field: string | undefined, detail: string, at = this.position): RecordError {
    return new RecordError(code, this.kind, this.recordId, this.fieldPath(field), at, detail);
  }

  /** Runs `read` with `segment` appended to the field path of any error it throws. */
  within<T>(segment: string | number, read: () => T): T {
    this.path.push(segment);
    try {
      return read();
    } finally {
      this.path.pop();
    }
  }

  need(count: number, field: string): number {
    if (count > this.remaining) {
      throw this.fail('Truncated', field, `needs ${count} bytes, ${this.remaining} left of ${this.bytes.length}`);
    }
    const at = this.position;
    this.position += count;
    return at;
  }

  u8(field: string): number {
    return this.view.getUint8(this.need(1, field));
  }
  u16(field: string): number {
    return this.view.getUint16(this.need(2, field), true);
  }
  i16(field: string): number {
    return this.view.getInt16(this.need(2, field), true);
  }
  u32(field: string): number {
    return this.view.getUint32(this.need(4, field), true);
  }
  i32(field: string): number {
    return this.view.getInt32(this.need(4, field), true);
  }
  f32(field: string): number {
    return this.view.getFloat32(this.need(4, field), true);
  }

  /** A copy, so that the record does not keep the payload alive. */
  bytesCopy(count: number, field: string): Uint8Array {
    const at = this.need(count, field);
    return this.bytes.slice(at, at + count);
  }

  u16Array(count: number, field: string): Uint16Array {
    const at = this.need(2 * count, field);
    const out = new Uint16Array(count);
    for (let i = 0; i < count; i++) out[i] = this.view.getUint16(at + 2 * i, true);
    return out;
  }

  u32Array(count: number, field: string): Uint32Array {
    const at = this.need(4 * count, field);
    const out = new Uint32Array(count);
    for (let i = 0; i < count; i++) out[i] = this.view.getUint32(at + 4 * i, true);
    return out;
  }

  i16Array(count: number, field: string): Int16Array {
    const at = this.need(2 * count, field);
    const out = new Int16Array(count);
    for (let i = 0; i < count; i++) out[i] = this.view.getInt16(at + 2 * i, true);
    return out;
  }

  /** Variable length: 1, 2 or 4 bytes, the form chosen by the top bits of the first. */
  compressedU32(field: string): number {
    const b0 = this.u8(field);
    if ((b0 & 0x80) === 0) return b0;
    const b1 = this.u8(field);
    if ((b0 & 0x40) === 0) return ((b0 & 0x3f) << 8) | b1;
    const low = this.u16(field);
    return (b0 & 0x3f) * 0x1000000 + b1 * 0x10000 + low;
  }

  /** A count from the data may not promise more records than the bytes left can hold. */
  bound(count: number, minRecordSize: number, field: string, at: number): number {
    if (count * minRecordSize > this.remaining) {
      throw this.fail(
        'BadCount',
        field,
        `count ${count} needs at least ${count * minRecordSize} bytes, ${this.remaining} left`,
        at,
      );
    }
    return count;
  }

  /** A u32 count, bounded by the bytes left. */
  count(field: string, minRecordSize: number): number {
    const at = this.position;
    return this.bound(this.u32(field), minRecordSize, field, at);
  }

  /** Skips to the next multiple of `alignment` from the payload start; the padding must be there. */
  align(alignment: number, field: string): void {
    this.need((alignment - (this.position % alignment)) % alignment, field);
  }

  vec3(field: string): Vec3 {
    const at = this.need(12, field);
    const v = this.view;
    return { x: v.getFloat32(at, true), y: v.getFloat32(at + 4, true), z: v.getFloat32(at + 8, true) };
  }

  quaternion(field: string): Quaternion {
    const at = this.need(16, field);
    const v = this.view;
    return {
      w: v.getFloat32(at, true),
      x: v.getFloat32(at + 4, true),
      y: v.getFloat32(at + 8, true),
      z: v.getFloat32(at + 12, true),
    };
  }

  plane(field: string): Plane {
    this.need(16, field);
    this.position -= 16;
    return { normal: this.vec3(field), d: this.f32(field) };
  }

  sphere(field: string): Sphere {
    this.need(16, field);
    this.position -= 16;
    return { center: this.vec3(field), radius: this.f32(field) };
  }

  frame(field: string): Frame {
    this.need(28, field);
    this.position -= 28;
    return { origin: this.vec3(field), orientation: this.quaternion(field) };
  }
}

/**
 * Entries in ascending key order, a repeated key keeping the last value: how the converter's maps
 * hold what they read. Stored data is nearly always ascending already.
 */
export function sortedByKey<T>(entries: T[], key: (entry: T) => number): T[] {
  let ascending = true;
  for (let i = 1; i < entries.length && ascending; i++) ascending = key(entries[i - 1]!) < key(entries[i]!);
  if (ascending) return entries;
  const sorted = entries.map((entry, order) => ({ entry, order }));
  sorted.sort((a, b) => key(a.entry) - key(b.entry) || a.order - b.order);
  const out: T[] = [];
  for (let i = 0; i < sorted.length; i++) {
    const next = sorted[i + 1];
    if (next === undefined || key(next.entry) !== key(sorted[i]!.entry)) out.push(sorted[i]!.entry);
  }
  return out;
}
