// Public entry of the ZEP reader library.

export {
  ZepArchive,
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
} from './archive';
export type { ArchiveInput, OpenOptions, ZepEntry, ZepHeader, ZepNamespace } from './archive';
export { ZepError, isZepError, formatKey, hex8 } from './errors';
export type { EntryKey, ZepErrorCode } from './errors';
export { decodeFrame, parseFrameHeader } from './frame';
export { decodeMotionKinematics, KINEMATICS_MAGIC, KINEMATICS_VERSION } from './kinematics';
export type { CycleKinematics, MotionKinematics, MotionKinematicsTable, SetupDefault, Vec3 } from './kinematics';
export { BlobSource, HttpRangeSource, MemorySource } from './source';
export type { ByteSource, FetchLike } from './source';
export { fileTypeName } from './types';
export * from '../records';
