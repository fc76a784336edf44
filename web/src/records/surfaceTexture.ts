// Surface textures (0x05): a texture as the list of its RenderSurfaces, the first the one drawn.

import { Cursor } from './cursor';
import type { Decoded } from './gfxObj';

/** The usual texture kind: a two-dimensional image. */
export const TEXTURE_2D = 2;

export interface SurfaceTexture {
  readonly id: number;
  /** Kept as stored. */
  readonly category: number;
  readonly textureKind: number;
  /** Ids of RenderSurfaces (0x06). */
  readonly renderSurfaces: readonly number[];
}

export function decodeSurfaceTextureFrom(bytes: Uint8Array, recordId: number): Decoded<SurfaceTexture> {
  const c = new Cursor(bytes, 'SurfaceTexture', recordId);
  const id = c.u32('id');
  const category = c.u32('category');
  const textureKind = c.u8('textureKind');
  const count = c.count('count', 4);
  const renderSurfaces = Array.from(c.u32Array(count, 'renderSurfaces'));
  return { record: { id, category, textureKind, renderSurfaces }, bytesRead: c.position };
}

export function decodeSurfaceTexture(bytes: Uint8Array, recordId: number): SurfaceTexture {
  return decodeSurfaceTextureFrom(bytes, recordId).record;
}
