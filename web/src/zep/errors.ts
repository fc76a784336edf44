// Typed failures of the ZEP reader, each naming the archive region or entry at fault.

import { hex8 } from '../records/hex';

export type ZepErrorCode =
  /** The first four bytes are not "ZEP\0". */
  | 'BadMagic'
  /** The header names a format version this reader does not know. */
  | 'UnsupportedVersion'
  /** The header still holds the writer's placeholder: the archive was never finished. */
  | 'Unfinished'
  /** The archive ends before a region the header points to, or runs on after the index. */
  | 'Truncated'
  /** Header fields contradict each other. */
  | 'CorruptHeader'
  /** The namespace table is malformed or disagrees with the index. */
  | 'CorruptNamespaceTable'
  /** An index record is out of order or does not belong to its namespace group. */
  | 'CorruptIndex'
  /** One entry's record or stored bytes are inconsistent; the rest of the archive is usable. */
  | 'CorruptEntry'
  /** The stored bytes of an entry are not a decodable zstd frame of the recorded size. */
  | 'DecompressionFailed'
  /** No entry with that namespace and id. */
  | 'NotFound'
  /** A label that no archive can hold (empty, over 32 bytes, or with a NUL byte). */
  | 'InvalidNamespace'
  /** The motion kinematics asset does not follow its byte format. */
  | 'CorruptKinematics'
  /** The server answered a request with an error status or a network failure. */
  | 'Http'
  /** The server ignored a range request; the reader refuses to download the whole archive. */
  | 'RangeNotSupported'
  /** The archive behind the URL was replaced since it was opened (validator, length or a full answer). */
  | 'ArchiveChanged'
  /** A synchronous lookup was asked of an archive whose index is read in pages on demand. */
  | 'IndexNotLoaded';

/** The (namespace, id) pair of the entry an error is about. */
export interface EntryKey {
  readonly namespace: string;
  readonly fileId: number;
}

export function formatKey(key: EntryKey): string {
  return `${key.namespace}:0x${hex8(key.fileId)}`;
}

export class ZepError extends Error {
  readonly code: ZepErrorCode;
  /** The entry concerned, when the fault belongs to one entry. */
  readonly entry: EntryKey | undefined;
  /** The position in the index of that entry, when known. */
  readonly entryIndex: number | undefined;

  constructor(code: ZepErrorCode, detail: string, entry?: EntryKey, entryIndex?: number) {
    const where =
      entry !== undefined
        ? `entry ${formatKey(entry)}${entryIndex !== undefined ? ` (index record ${entryIndex})` : ''}: `
        : entryIndex !== undefined
          ? `index record ${entryIndex}: `
          : '';
    super(`${code}: ${where}${detail}`);
    this.name = 'ZepError';
    this.code = code;
    this.entry = entry;
    this.entryIndex = entryIndex;
  }
}

export function isZepError(value: unknown, code?: ZepErrorCode): value is ZepError {
  return value instanceof ZepError && (code === undefined || value.code === code);
}
