// Render surfaces (0x06; also under id prefix 0x07, and in a high-resolution DAT): one image of a
// texture, as pixel data in one of the formats of pixelFormat.ts. Any format value and size decode
// here; whether the pixels do is for textureToRgba to say.

import { Cursor } from './cursor';
import type { Decoded } from './gfxObj';
import { hasPalette } from './pixelFormat';

export interface RenderSurface {
  readonly id: number;
  /** Kept as stored. */
  readonly category: number;
  readonly width: number;
  readonly height: number;
  readonly pixelFormat: number;
  readonly data: Uint8Array;
  /** A Palette (0x04); present exactly for the indexed formats P8 and INDEX16. */
  readonly defaultPalette: number | null;
}

/** Byte offsets of the fixed fields, which errors about the pixels name. */
export const RENDER_SURFACE_FIELDS = { width: 8, height: 12, pixelFormat: 16, dataLength: 20, data: 24 } as const;

export function decodeRenderSurfaceFrom(bytes: Uint8Array, recordId: number): Decoded<RenderSurface> {
  const c = new Cursor(bytes, 'RenderSurface', recordId);
  const id = c.u32('id');
  const category = c.u32('category');
  const width = c.u32('width');
  const height = c.u32('height');
  const pixelFormat = c.u32('pixelFormat');
  const length = c.u32('dataLength');
  // The cursor refuses a length past the payload's end before anything of that size is made.
  const data = c.bytesCopy(length, 'data');
  const defaultPalette = hasPalette(pixelFormat) ? c.u32('defaultPalette') : null;
  return { record: { id, category, width, height, pixelFormat, data, defaultPalette }, bytesRead: c.position };
}

export function decodeRenderSurface(bytes: Uint8Array, recordId: number): RenderSurface {
  return decodeRenderSurfaceFrom(bytes, recordId).record;
}
