// What the record decoders' table tests share: a case, and a record with bytes after its end.

import type { Decoded } from '../../src/records';

export interface DecoderCase {
  name: string;
  bytes: Uint8Array;
  decode: (bytes: Uint8Array, id: number) => Decoded<unknown>;
  expected: unknown;
}

/** The record followed by five bytes that are not its own: a decoder must stop at its end. */
export function withTail(bytes: Uint8Array): Uint8Array {
  const out = new Uint8Array(bytes.length + 5);
  out.set(bytes);
  out.fill(0xab, bytes.length);
  return out;
}
