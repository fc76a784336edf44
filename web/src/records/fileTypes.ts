// Every file type code an archive's index holds, by the name `zep` prints for it.

/** Codes by name. A RenderSurface's id may have prefix 0x06 or 0x07; its type is 0x06 either way. */
export const FILE_TYPES = {
  Unclassified: 0x00,
  GfxObj: 0x01,
  SetupModel: 0x02,
  Animation: 0x03,
  Palette: 0x04,
  SurfaceTexture: 0x05,
  RenderSurface: 0x06,
  Surface: 0x08,
  MotionTable: 0x09,
  Environment: 0x0d,
  Scene: 0x12,
  Region: 0x13,
  EnvCell: 0xfd,
  Landblock: 0xfe,
  LandblockInfo: 0xff,
  SpecialRecord: 0xfe01,
  /** The motion kinematics asset the converter derives (not a file of the DAT). */
  MotionKinematics: 0xffffff01,
} as const;

export type FileTypeName = keyof typeof FILE_TYPES;

const BY_CODE: ReadonlyMap<number, FileTypeName> = new Map(
  (Object.entries(FILE_TYPES) as [FileTypeName, number][]).map(([name, code]) => [code, name]),
);

/** The name of a known code, undefined for any other. */
export function fileTypeOf(code: number): FileTypeName | undefined {
  return BY_CODE.get(code >>> 0);
}

/** The name of a known code, else the code in hex (at least two digits). */
export function fileTypeName(code: number): string {
  return fileTypeOf(code) ?? `0x${(code >>> 0).toString(16).toUpperCase().padStart(2, '0')}`;
}
