// Which decoder an archive entry needs, by its file type: the pruned forms share the full layouts.

import { decodeEnvCellFrom, type EnvCell } from './envCell';
import { decodeEnvironmentFrom, type Environment } from './environment';
import { decodeGfxObjFrom, type Decoded, type GfxObj } from './gfxObj';
import { decodeLandblockFrom, type Landblock } from './landblock';
import { decodePaletteFrom, type Palette } from './palette';
import { decodeRenderSurfaceFrom, type RenderSurface } from './renderSurface';
import { decodeSetupFrom, type SetupModel } from './setup';
import { decodeSurfaceFrom, type Surface } from './surface';
import { decodeSurfaceTextureFrom, type SurfaceTexture } from './surfaceTexture';

export type RecordKind =
  | 'GfxObj'
  | 'SetupModel'
  | 'EnvCell'
  | 'Environment'
  | 'Landblock'
  | 'Palette'
  | 'SurfaceTexture'
  | 'RenderSurface'
  | 'Surface';

export type DecodedRecord =
  | { readonly kind: 'GfxObj'; readonly record: GfxObj; readonly bytesRead: number }
  | { readonly kind: 'SetupModel'; readonly record: SetupModel; readonly bytesRead: number }
  | { readonly kind: 'EnvCell'; readonly record: EnvCell; readonly bytesRead: number }
  | { readonly kind: 'Environment'; readonly record: Environment; readonly bytesRead: number }
  | { readonly kind: 'Landblock'; readonly record: Landblock; readonly bytesRead: number }
  | { readonly kind: 'Palette'; readonly record: Palette; readonly bytesRead: number }
  | { readonly kind: 'SurfaceTexture'; readonly record: SurfaceTexture; readonly bytesRead: number }
  | { readonly kind: 'RenderSurface'; readonly record: RenderSurface; readonly bytesRead: number }
  | { readonly kind: 'Surface'; readonly record: Surface; readonly bytesRead: number };

/** Undefined for the types no decoder here reads. */
export function recordKind(fileType: number): RecordKind | undefined {
  switch (fileType >>> 0) {
    case 0x01:
      return 'GfxObj';
    case 0x02:
      return 'SetupModel';
    case 0x04:
      return 'Palette';
    case 0x05:
      return 'SurfaceTexture';
    case 0x06:
      return 'RenderSurface';
    case 0x08:
      return 'Surface';
    case 0x0d:
      return 'Environment';
    case 0xfd:
      return 'EnvCell';
    case 0xfe:
      return 'Landblock';
    default:
      return undefined;
  }
}

function tagged<K extends RecordKind, T>(kind: K, decoded: Decoded<T>) {
  return { kind, record: decoded.record, bytesRead: decoded.bytesRead };
}

/** Decodes an entry's payload as its kind; throws RecordError when it does not decode. */
export function decodeRecord(kind: RecordKind, bytes: Uint8Array, fileId: number): DecodedRecord {
  switch (kind) {
    case 'GfxObj':
      return tagged(kind, decodeGfxObjFrom(bytes, fileId));
    case 'SetupModel':
      return tagged(kind, decodeSetupFrom(bytes, fileId));
    case 'EnvCell':
      return tagged(kind, decodeEnvCellFrom(bytes, fileId));
    case 'Environment':
      return tagged(kind, decodeEnvironmentFrom(bytes, fileId));
    case 'Landblock':
      return tagged(kind, decodeLandblockFrom(bytes, fileId));
    case 'Palette':
      return tagged(kind, decodePaletteFrom(bytes, fileId));
    case 'SurfaceTexture':
      return tagged(kind, decodeSurfaceTextureFrom(bytes, fileId));
    case 'RenderSurface':
      return tagged(kind, decodeRenderSurfaceFrom(bytes, fileId));
    case 'Surface':
      return tagged(kind, decodeSurfaceFrom(bytes, fileId));
  }
}
