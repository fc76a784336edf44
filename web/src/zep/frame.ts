// Decoding of one stored zstd frame into exactly the payload length the index records.

import { Decompress } from 'fzstd';
import type { ContentChecksum } from './checksum';
import { ZepError, type EntryKey } from './errors';
import { decodeWithWasm } from './zstd';

/** The reference decoder's default window limit; larger windows are refused before allocating. */
export const MAX_WINDOW_SIZE = 1 << 27;

/**
 * A compressed block yields at most 128 KiB and costs at least 4 bytes (an RLE block),
 * so a frame can never decode to more than this many bytes per stored byte.
 */
const MAX_BYTES_PER_STORED_BYTE = 131072 / 4;

export interface FrameHeader {
  /** Bytes taken by magic, descriptor, window, dictionary id and content size. */
  readonly headerSize: number;
  readonly contentSize: number | undefined;
  readonly windowSize: number;
  readonly dictionaryId: number;
  readonly hasChecksum: boolean;
}

/** Parses a zstd frame header; returns a reason string when it is not one this reader accepts. */
export function parseFrameHeader(bytes: Uint8Array): FrameHeader | string {
  if (bytes.length < 5) return `${bytes.length} stored bytes are too short for a zstd frame`;
  if (bytes[0] !== 0x28 || bytes[1] !== 0xb5 || bytes[2] !== 0x2f || bytes[3] !== 0xfd) {
    return 'stored bytes do not start with the zstd frame magic';
  }
  const descriptor = bytes[4]!;
  if (descriptor & 0x08) return 'zstd frame descriptor has its reserved bit set';
  const contentSizeFlag = descriptor >> 6;
  const singleSegment = (descriptor >> 5) & 1;
  const dictionaryIdSize = [0, 1, 2, 4][descriptor & 3]!;
  const contentSizeSize = contentSizeFlag === 0 ? singleSegment : 1 << contentSizeFlag;
  let position = 5;
  let windowSize = 0;
  if (!singleSegment) {
    if (position >= bytes.length) return 'zstd frame header is cut short';
    const windowDescriptor = bytes[position++]!;
    const base = 2 ** (10 + (windowDescriptor >> 3));
    windowSize = base + (base / 8) * (windowDescriptor & 7);
  }
  const headerSize = position + dictionaryIdSize + contentSizeSize;
  if (headerSize > bytes.length) return 'zstd frame header is cut short';
  let dictionaryId = 0;
  for (let i = 0; i < dictionaryIdSize; i++) dictionaryId += bytes[position + i]! * 2 ** (8 * i);
  position += dictionaryIdSize;
  let contentSize: number | undefined;
  if (contentSizeSize > 0) {
    contentSize = 0;
    for (let i = 0; i < contentSizeSize; i++) contentSize += bytes[position + i]! * 2 ** (8 * i);
    if (contentSizeSize === 2) contentSize += 256;
  }
  if (singleSegment) windowSize = contentSize ?? 0;
  return { headerSize, contentSize, windowSize, dictionaryId, hasChecksum: (descriptor & 0x04) !== 0 };
}

/**
 * Decodes `stored` (one zstd frame) to exactly `size` bytes. Every claim the frame makes
 * about its size is checked against the index before anything that large is allocated, and the
 * output is a buffer of the index's size whether or not the frame declares its own. Once
 * `loadZstd` has loaded the WebAssembly decoder it does the work (and checks the content
 * checksum itself); a frame it refuses, and every frame before it is loaded, goes through the
 * JavaScript decoder, which words the fault. There, when the frame carries a content checksum
 * and `checksum` is given, the content must match it.
 */
export function decodeFrame(
  stored: Uint8Array,
  size: number,
  key: EntryKey,
  entryIndex?: number,
  checksum?: ContentChecksum,
): Uint8Array {
  const fail = (detail: string): ZepError => new ZepError('DecompressionFailed', detail, key, entryIndex);
  if (size > Math.ceil(stored.length * MAX_BYTES_PER_STORED_BYTE)) {
    throw fail(`${stored.length} stored bytes cannot decode to the recorded ${size} bytes`);
  }
  const header = parseFrameHeader(stored);
  if (typeof header === 'string') throw fail(header);
  if (header.dictionaryId !== 0) throw fail(`zstd frame needs dictionary ${header.dictionaryId}, which archives never use`);
  if (header.contentSize !== undefined && header.contentSize !== size) {
    throw fail(`zstd frame declares ${header.contentSize} bytes but the index records ${size}`);
  }
  if (header.windowSize > MAX_WINDOW_SIZE) {
    throw fail(`zstd frame window of ${header.windowSize} bytes exceeds the ${MAX_WINDOW_SIZE}-byte limit`);
  }
  const fast = size > 0 ? decodeWithWasm(stored, size) : undefined;
  if (fast !== undefined && fast.length === size) return fast;
  let output: Uint8Array;
  try {
    output = decodeBounded(stored, size, fail);
  } catch (cause) {
    if (cause instanceof ZepError) throw cause;
    throw fail(`zstd frame is damaged: ${cause instanceof Error ? cause.message : String(cause)}`);
  }
  if (output.length !== size) throw fail(`zstd frame decodes to ${output.length} bytes but the index records ${size}`);
  if (header.hasChecksum && checksum !== undefined) {
    const tail = stored.subarray(stored.length - 4);
    const expected = (tail[0]! | (tail[1]! << 8) | (tail[2]! << 16) | (tail[3]! << 24)) >>> 0;
    const actual = checksum(output) >>> 0;
    if (actual !== expected) {
      throw fail(`zstd frame checksum is 0x${expected.toString(16).padStart(8, '0')} but the content hashes to 0x${actual.toString(16).padStart(8, '0')}`);
    }
  }
  // The reference decoder refused a frame that the JavaScript one reads whole (a checksum, when
  // none was given to test it here).
  if (fast !== undefined) throw fail('zstd frame is damaged: the WebAssembly decoder refuses it');
  return output;
}

/**
 * Streams the frame into a buffer of `size` bytes, counting what the blocks really produce:
 * the one-shot decoder sizes its output by the frame header and would hide a frame that
 * yields fewer bytes than it declares.
 */
function decodeBounded(stored: Uint8Array, size: number, fail: (detail: string) => ZepError): Uint8Array {
  const output = new Uint8Array(size);
  let written = 0;
  const stream = new Decompress((chunk) => {
    if (written + chunk.length > size) throw fail(`zstd frame decodes to more than the recorded ${size} bytes`);
    output.set(chunk, written);
    written += chunk.length;
  });
  stream.push(stored, true);
  return written === size ? output : output.subarray(0, written);
}
