// The work the decode pool does, run the same on the calling thread or in a worker: zstd frames
// (with their checks), records, graphics-object meshes and textures; and errors made to cross a
// worker's boundary with their type and fields.

import { gfxObjMesh, type RecordMesh } from '../records/mesh';
import { decodeRecord, type DecodedRecord, type RecordKind } from '../records/kind';
import { decodeGfxObj } from '../records/gfxObj';
import { decodePalette } from '../records/palette';
import { decodeRenderSurface } from '../records/renderSurface';
import { RecordError } from '../records/recordError';
import { textureToRgba, type RgbaImage } from '../records/textureRgba';
import { contentChecksum } from './checksum';
import { ZepError, type EntryKey } from './errors';
import { decodeFrame, parseFrameHeader } from './frame';
import { loadZstd } from './zstd';

/** One entry's stored bytes and what the index says of them. */
export interface StoredEntry {
  readonly stored: Uint8Array;
  readonly compressed: boolean;
  readonly size: number;
  readonly key: EntryKey;
  readonly entryIndex: number;
}

/** Columns of a 'frames' task's `slots`, one row per entry. */
export const SLOT_AT = 0;
export const SLOT_LENGTH = 1;
export const SLOT_SIZE = 2;
export const SLOT_FILE_ID = 3;
export const SLOT_ENTRY_INDEX = 4;
/** Index into the task's `labels`. */
export const SLOT_NAMESPACE = 5;
export const SLOT_COLUMNS = 6;

/**
 * The payloads of a 'frames' task, one after another in one buffer, each taking its entry's
 * recorded size; `errors[i]` is set for an entry that failed, whose room is left empty.
 */
export interface FramesResult {
  readonly output: Uint8Array;
  readonly errors: readonly (Error | null)[];
}

export type DecodeTask =
  /** Payloads of several entries (a merged read's), decoded in order. */
  | { readonly kind: 'payloads'; readonly entries: readonly StoredEntry[] }
  /**
   * The same, their frames packed in one buffer, where each lies and what the index says of it in
   * `slots` (SLOT_COLUMNS per entry), and their payloads answered in one buffer: a worker's
   * messages then carry a few buffers and no object per entry.
   */
  | { readonly kind: 'frames'; readonly stored: Uint8Array; readonly slots: Uint32Array; readonly labels: readonly string[] }
  | { readonly kind: 'record'; readonly record: RecordKind; readonly entry: StoredEntry }
  | { readonly kind: 'mesh'; readonly entry: StoredEntry }
  | { readonly kind: 'texture'; readonly surface: StoredEntry; readonly palette?: StoredEntry | undefined };

/**
 * Bytes a task reads and writes: what decides whether it is worth a trip to a worker. A 'frames'
 * task's output is its entries' recorded sizes; a texture's is counted as its stored size, which
 * bounds how long its decoding takes within a small factor.
 */
export function taskBytes(task: DecodeTask): number {
  switch (task.kind) {
    case 'payloads':
      return task.entries.reduce((sum, e) => sum + e.stored.length + e.size, 0);
    case 'frames': {
      let size = 0;
      for (let row = 0; row < task.slots.length; row += SLOT_COLUMNS) size += task.slots[row + SLOT_SIZE]!;
      return task.stored.length + size;
    }
    case 'record':
    case 'mesh':
      return task.entry.stored.length + task.entry.size;
    case 'texture':
      return task.surface.stored.length + task.surface.size + (task.palette ? task.palette.stored.length + task.palette.size : 0);
  }
}

/** What each task kind settles on: one result per entry of a payloads task, each a payload or an error. */
export type TaskResult<T extends DecodeTask> = T extends { kind: 'payloads' }
  ? (Uint8Array | Error)[]
  : T extends { kind: 'frames' }
    ? FramesResult
    : T extends { kind: 'record' }
    ? DecodedRecord
    : T extends { kind: 'mesh' }
      ? RecordMesh
      : RgbaImage;

/** An entry's payload: its frame decoded and checked, or its stored bytes as they are. */
export async function payloadOf(entry: StoredEntry): Promise<Uint8Array> {
  if (!entry.compressed) return entry.stored;
  await loadZstd();
  try {
    return decodeFrame(entry.stored, entry.size, entry.key, entry.entryIndex);
  } catch (error) {
    // A checksum mismatch is worded only with the hasher, loaded for the frames that fail.
    const header = parseFrameHeader(entry.stored);
    if (typeof header === 'string' || !header.hasChecksum) throw error;
    return decodeFrame(entry.stored, entry.size, entry.key, entry.entryIndex, await contentChecksum());
  }
}

export async function runTask(task: DecodeTask): Promise<unknown> {
  switch (task.kind) {
    case 'payloads': {
      const out: (Uint8Array | Error)[] = [];
      for (const entry of task.entries) out.push(await payloadOf(entry).catch((error: unknown) => asError(error)));
      return out;
    }
    case 'frames':
      return decodeFrames(task.stored, task.slots, task.labels);
    case 'record':
      return decodeRecord(task.record, await payloadOf(task.entry), task.entry.key.fileId);
    case 'mesh':
      return gfxObjMesh(decodeGfxObj(await payloadOf(task.entry), task.entry.key.fileId));
    case 'texture': {
      const surface = decodeRenderSurface(await payloadOf(task.surface), task.surface.key.fileId);
      const palette = task.palette === undefined ? undefined : decodePalette(await payloadOf(task.palette), task.palette.key.fileId);
      return textureToRgba(surface, palette);
    }
  }
}

async function decodeFrames(stored: Uint8Array, slots: Uint32Array, labels: readonly string[]): Promise<FramesResult> {
  const count = slots.length / SLOT_COLUMNS;
  const payloads: (Uint8Array | undefined)[] = [];
  const errors: (Error | null)[] = [];
  let total = 0;
  for (let i = 0; i < count; i++) {
    const row = slots.subarray(i * SLOT_COLUMNS, (i + 1) * SLOT_COLUMNS);
    const at = row[SLOT_AT]!;
    const entry: StoredEntry = {
      stored: stored.subarray(at, at + row[SLOT_LENGTH]!),
      compressed: true,
      size: row[SLOT_SIZE]!,
      key: { namespace: labels[row[SLOT_NAMESPACE]!]!, fileId: row[SLOT_FILE_ID]! },
      entryIndex: row[SLOT_ENTRY_INDEX]!,
    };
    total += entry.size;
    try {
      payloads.push(await payloadOf(entry));
      errors.push(null);
    } catch (error) {
      payloads.push(undefined);
      errors.push(asError(error));
    }
  }
  // One entry's payload is the answer as it is: a large payload is not copied again.
  if (count === 1) return { output: payloads[0] ?? new Uint8Array(0), errors };
  const output = new Uint8Array(total);
  let at = 0;
  for (let i = 0; i < count; i++) {
    if (payloads[i] !== undefined) output.set(payloads[i]!, at);
    at += slots[i * SLOT_COLUMNS + SLOT_SIZE]!;
  }
  return { output, errors };
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

/** The buffers of typed arrays anywhere in a result, to transfer instead of copying. */
export function transferables(value: unknown, found = new Set<ArrayBuffer>(), depth = 0): ArrayBuffer[] {
  if (depth > 8 || value === null || typeof value !== 'object') return [...found];
  if (ArrayBuffer.isView(value)) {
    // Empty arrays are often one constant the decoders share: moving its buffer would detach it for every later record.
    if (value.buffer instanceof ArrayBuffer && value.buffer.byteLength > 0) found.add(value.buffer);
  } else if (Array.isArray(value)) {
    for (const item of value) transferables(item, found, depth + 1);
  } else if (!(value instanceof Error)) {
    for (const item of Object.values(value)) transferables(item, found, depth + 1);
  }
  return [...found];
}

/** An error as plain data that survives structured cloning. */
export type WireError =
  | { readonly type: 'ZepError'; readonly code: string; readonly message: string; readonly entry: EntryKey | undefined; readonly entryIndex: number | undefined }
  | { readonly type: 'RecordError'; readonly fields: readonly [string, string, number, string, number, string] }
  | { readonly type: 'Error'; readonly name: string; readonly message: string };

export function toWire(error: unknown): WireError {
  if (error instanceof ZepError) {
    return { type: 'ZepError', code: error.code, message: error.message, entry: error.entry, entryIndex: error.entryIndex };
  }
  if (error instanceof RecordError) {
    return { type: 'RecordError', fields: [error.code, error.kind, error.recordId, error.field, error.offset, error.detail] };
  }
  const e = asError(error);
  return { type: 'Error', name: e.name, message: e.message };
}

export function fromWire(wire: WireError): Error {
  switch (wire.type) {
    case 'ZepError': {
      const error = new ZepError(wire.code as ZepError['code'], '', wire.entry, wire.entryIndex);
      error.message = wire.message;
      return error;
    }
    case 'RecordError':
      return new RecordError(...(wire.fields as ConstructorParameters<typeof RecordError>));
    case 'Error': {
      const error = new Error(wire.message);
      error.name = wire.name;
      return error;
    }
  }
}

/** A worker's answer to one task: its result with the buffers to transfer, or its error as plain data. */
export async function handleRequest(
  id: number,
  task: DecodeTask,
  post: (reply: { id: number; ok: true; result: unknown } | { id: number; ok: false; error: WireError }, transfer: Transferable[]) => void,
): Promise<void> {
  try {
    const wired = resultToWire(await runTask(task));
    post({ id, ok: true, result: wired }, transferables(wired));
  } catch (error) {
    post({ id, ok: false, error: toWire(error) }, []);
  }
}

function isFramesResult(result: unknown): result is { output: Uint8Array; errors: unknown[] } {
  return result !== null && typeof result === 'object' && 'output' in result && 'errors' in result && Array.isArray(result.errors);
}

/** Errors of single entries of a payloads or frames task travel as plain data beside the payloads. */
function resultToWire(result: unknown): unknown {
  const wire = (r: unknown) => (r instanceof Error ? toWire(r) : r);
  if (Array.isArray(result)) return result.map(wire);
  if (isFramesResult(result)) return { output: result.output, errors: result.errors.map(wire) };
  return result;
}

/** A worker's answer with the errors of single entries rebuilt. */
export function resultFromWire(result: unknown): unknown {
  const revive = (item: unknown) =>
    item !== null && typeof item === 'object' && !ArrayBuffer.isView(item) && 'type' in item ? fromWire(item as WireError) : item;
  if (Array.isArray(result)) return result.map(revive);
  if (isFramesResult(result)) return { output: result.output, errors: result.errors.map(revive) };
  return result;
}
