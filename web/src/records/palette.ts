// Palettes (0x04): the colours that indexed textures (P8, INDEX16) look up.

import { Cursor } from './cursor';
import type { Decoded } from './gfxObj';

export interface Palette {
  readonly id: number;
  /** 0xAARRGGBB each, stored as the bytes B, G, R, A. */
  readonly colours: Uint32Array;
}

export function decodePaletteFrom(bytes: Uint8Array, recordId: number): Decoded<Palette> {
  const c = new Cursor(bytes, 'Palette', recordId);
  const id = c.u32('id');
  const count = c.count('count', 4);
  const colours = c.u32Array(count, 'colours');
  return { record: { id, colours }, bytesRead: c.position };
}

export function decodePalette(bytes: Uint8Array, recordId: number): Palette {
  return decodePaletteFrom(bytes, recordId).record;
}
