// Public entry of the ZEP reader library: the archive reader, and the record decoders it builds on.

export { ZepArchive } from './archive';
export type { ArchiveInput, EntryRef, OpenOptions } from './archive';
export {
  parseHeader,
  encodeLabel,
  HEADER_SIZE,
  NAMESPACE_RECORD_SIZE,
  INDEX_RECORD_SIZE,
  FORMAT_VERSION,
  COMPRESSED_FLAG,
  PRUNED_FLAG,
  KINEMATICS_NAMESPACE,
  KINEMATICS_FILE_ID,
  KINEMATICS_FILE_TYPE,
} from './layout';
export type { ZepEntry, ZepHeader, ZepNamespace } from './layout';
export type { IndexMode } from './entryIndex';
export { PAGE_RECORDS, PAGE_BYTES, DEFAULT_PAGE_CACHE_BYTES } from './pagedIndex';
export { planSpans, DEFAULT_MERGE_GAP } from './rangePlan';
export type { ByteRange, Span } from './rangePlan';
export { ZepError, isZepError, formatKey } from './errors';
export type { EntryKey, ZepErrorCode } from './errors';
export { decodeFrame, parseFrameHeader } from './frame';
export { decodeMotionKinematics } from './kinematics';
export { BlobSource, MemorySource } from './source';
export type { ByteSource } from './source';
export { HttpRangeSource } from './httpSource';
export type { FetchLike } from './httpSource';
export * from '../records';
