// Display names of the file type codes stored in the index.

import { KINEMATICS_FILE_TYPE } from './layout';

const NAMED: ReadonlyMap<number, string> = new Map([
  [0x00, 'Unclassified'],
  [0x01, 'GfxObj'],
  [0x02, 'SetupModel'],
  [0x03, 'Animation'],
  [0x04, 'Palette'],
  [0x05, 'SurfaceTexture'],
  [0x06, 'RenderSurface'],
  [0x08, 'Surface'],
  [0x09, 'MotionTable'],
  [0x0d, 'Environment'],
  [0xfd, 'EnvCell'],
  [0xfe, 'Landblock'],
  [0xff, 'LandblockInfo'],
  [0xfe01, 'SpecialRecord'],
  [KINEMATICS_FILE_TYPE, 'MotionKinematics'],
]);

export function fileTypeName(code: number): string {
  return NAMED.get(code >>> 0) ?? `0x${(code >>> 0).toString(16).toUpperCase().padStart(2, '0')}`;
}
