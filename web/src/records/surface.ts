// Surfaces (0x08, no id field): how a polygon is drawn, as a solid colour or through a texture
// and a palette, with its translucency and lighting.

import { Cursor } from './cursor';
import type { Decoded } from './gfxObj';

export const SURFACE_SOLID_COLOUR = 0x1;
export const SURFACE_IMAGE = 0x2;
/** Alpha-tested: a pixel is drawn or not. */
export const SURFACE_CLIP_MAP = 0x4;
export const SURFACE_TRANSLUCENT = 0x10;
export const SURFACE_DIFFUSE = 0x20;
export const SURFACE_LUMINOUS = 0x40;
export const SURFACE_ALPHA = 0x100;
export const SURFACE_INVERTED_ALPHA = 0x200;
export const SURFACE_ADDITIVE = 0x10000;
export const SURFACE_DETAIL = 0x20000;

/** Surface ids name files of this type; an environment cell stores only their low 16 bits. */
export const SURFACE_ID_BASE = 0x08000000;

export interface Surface {
  readonly typeFlags: number;
  /** With SURFACE_IMAGE or SURFACE_CLIP_MAP: a SurfaceTexture (0x05); else 0. */
  readonly textureId: number;
  /** A Palette (0x04) overriding the texture's own; 0 = none. */
  readonly paletteId: number;
  /** Without a texture: 0xAARRGGBB; else 0. */
  readonly colour: number;
  readonly translucency: number;
  readonly luminosity: number;
  readonly diffuse: number;
}

export function surfaceHasTexture(surface: Surface): boolean {
  return (surface.typeFlags & (SURFACE_IMAGE | SURFACE_CLIP_MAP)) !== 0;
}

export function decodeSurfaceFrom(bytes: Uint8Array, recordId: number): Decoded<Surface> {
  const c = new Cursor(bytes, 'Surface', recordId);
  const typeFlags = c.u32('typeFlags');
  let textureId = 0;
  let paletteId = 0;
  let colour = 0;
  if (typeFlags & (SURFACE_IMAGE | SURFACE_CLIP_MAP)) {
    textureId = c.u32('textureId');
    paletteId = c.u32('paletteId');
  } else {
    colour = c.u32('colour');
  }
  const translucency = c.f32('translucency');
  const luminosity = c.f32('luminosity');
  const diffuse = c.f32('diffuse');
  return { record: { typeFlags, textureId, paletteId, colour, translucency, luminosity, diffuse }, bytesRead: c.position };
}

export function decodeSurface(bytes: Uint8Array, recordId: number): Surface {
  return decodeSurfaceFrom(bytes, recordId).record;
}
