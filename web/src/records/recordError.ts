// The typed error of every decoder: which record, which field, which byte, and why.

import { hex8 } from './hex';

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
  /** The reason alone, without the record and place the message starts with. */
  readonly detail: string;

  constructor(code: RecordErrorCode, kind: string, recordId: number, field: string, offset: number, detail: string) {
    super(`${code}: ${kind} 0x${hex8(recordId)}, field ${field || '(record)'} at byte ${offset}: ${detail}`);
    this.name = 'RecordError';
    this.code = code;
    this.kind = kind;
    this.recordId = recordId;
    this.field = field;
    this.offset = offset;
    this.detail = detail;
  }
}

export function isRecordError(value: unknown, code?: RecordErrorCode): value is RecordError {
  return value instanceof RecordError && (code === undefined || value.code === code);
}
