// The motion kinematics asset as the archive reports it: the records decoder on the shared cursor,
// its faults as CorruptKinematics errors that name the entry when one is given.

import { Cursor } from '../records/cursor';
import { readMotionKinematics, type MotionKinematics } from '../records/kinematics';
import { isRecordError } from '../records/recordError';
import { ZepError, type EntryKey } from './errors';
import { KINEMATICS_FILE_ID } from './layout';

export function decodeMotionKinematics(bytes: Uint8Array, entry?: EntryKey, entryIndex?: number): MotionKinematics {
  try {
    return readMotionKinematics(new Cursor(bytes, 'MotionKinematics', KINEMATICS_FILE_ID));
  } catch (error) {
    if (!isRecordError(error)) throw error;
    const detail = error.code === 'Truncated' ? `asset ends inside ${error.field}` : error.detail;
    throw new ZepError('CorruptKinematics', `${detail} at byte ${error.offset} of ${bytes.length}`, entry, entryIndex);
  }
}
