// Which decoder an archive entry needs, by its file type: the pruned forms share the full layouts.

import { decodeAnimationFrom, type Animation } from './animation';
import type { Decoded } from './cursor';
import { decodeEnvCellFrom, type EnvCell } from './envCell';
import { decodeEnvironmentFrom, type Environment } from './environment';
import { FILE_TYPES, type FileTypeName } from './fileTypes';
import { decodeGfxObjFrom, type GfxObj } from './gfxObj';
import { decodeLandblockFrom, type Landblock } from './landblock';
import { decodeLandblockInfoFrom, type LandblockInfo } from './landblockInfo';
import { decodeMotionTableFrom, type MotionTable } from './motionTable';
import { decodePaletteFrom, type Palette } from './palette';
import { decodeRegionFrom, type Region } from './region';
import { decodeRenderSurfaceFrom, type RenderSurface } from './renderSurface';
import { decodeSceneFrom, type Scene } from './scene';
import { decodeSetupFrom, type SetupModel } from './setup';
import { decodeSurfaceFrom, type Surface } from './surface';
import { decodeSurfaceTextureFrom, type SurfaceTexture } from './surfaceTexture';

/** The record each decodable file type decodes into, by the type's name. */
interface Records {
  GfxObj: GfxObj;
  SetupModel: SetupModel;
  EnvCell: EnvCell;
  Environment: Environment;
  Landblock: Landblock;
  Palette: Palette;
  SurfaceTexture: SurfaceTexture;
  RenderSurface: RenderSurface;
  Surface: Surface;
  Animation: Animation;
  MotionTable: MotionTable;
  LandblockInfo: LandblockInfo;
  Scene: Scene;
  Region: Region;
}

export type RecordKind = keyof Records & FileTypeName;

export type DecodedRecord = {
  [K in RecordKind]: { readonly kind: K; readonly record: Records[K]; readonly bytesRead: number };
}[RecordKind];

const DECODERS: { readonly [K in RecordKind]: (bytes: Uint8Array, fileId: number) => Decoded<Records[K]> } = {
  GfxObj: decodeGfxObjFrom,
  SetupModel: decodeSetupFrom,
  EnvCell: decodeEnvCellFrom,
  Environment: decodeEnvironmentFrom,
  Landblock: decodeLandblockFrom,
  Palette: decodePaletteFrom,
  SurfaceTexture: decodeSurfaceTextureFrom,
  RenderSurface: decodeRenderSurfaceFrom,
  Surface: decodeSurfaceFrom,
  Animation: decodeAnimationFrom,
  MotionTable: decodeMotionTableFrom,
  LandblockInfo: decodeLandblockInfoFrom,
  Scene: decodeSceneFrom,
  Region: decodeRegionFrom,
};

const KIND_BY_CODE: ReadonlyMap<number, RecordKind> = new Map(
  (Object.keys(DECODERS) as RecordKind[]).map((kind) => [FILE_TYPES[kind], kind]),
);

/** Undefined for the types no decoder here reads. */
export function recordKind(fileType: number): RecordKind | undefined {
  return KIND_BY_CODE.get(fileType >>> 0);
}

/** Decodes an entry's payload as its kind; throws RecordError when it does not decode. */
export function decodeRecord(kind: RecordKind, bytes: Uint8Array, fileId: number): DecodedRecord {
  const { record, bytesRead } = (DECODERS[kind] as (bytes: Uint8Array, fileId: number) => Decoded<Records[RecordKind]>)(bytes, fileId);
  return { kind, record, bytesRead } as DecodedRecord;
}
