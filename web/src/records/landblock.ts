// Landblock terrain records (0xXXYYFFFF): a 9 x 9 grid of terrain words and heights.

import { Cursor, type Decoded } from './cursor';

export const LANDBLOCK_SIDE = 9;
export const LANDBLOCK_POINTS = LANDBLOCK_SIDE * LANDBLOCK_SIDE;
/** id, has-objects, the terrain words, the heights, padding to a multiple of 4. */
export const LANDBLOCK_SIZE = 252;

export interface Landblock {
  readonly id: number;
  /** Non-zero when the landblock has placed objects. */
  readonly hasObjects: number;
  /** Both grids are indexed x * 9 + y: x runs west to east, y south to north. */
  readonly terrain: Uint16Array;
  readonly heights: Uint8Array;
}

export function landblockHeight(landblock: Landblock, x: number, y: number): number {
  return landblock.heights[x * LANDBLOCK_SIDE + y]!;
}

export function decodeLandblockFrom(bytes: Uint8Array, recordId: number): Decoded<Landblock> {
  const c = new Cursor(bytes, 'Landblock', recordId);
  const id = c.u32('id');
  const hasObjects = c.u32('hasObjects');
  const terrain = c.u16Array(LANDBLOCK_POINTS, 'terrain');
  const heights = c.bytesCopy(LANDBLOCK_POINTS, 'heights');
  c.align(4, 'padding');
  return { record: { id, hasObjects, terrain, heights }, bytesRead: c.position };
}

export function decodeLandblock(bytes: Uint8Array, recordId: number): Landblock {
  return decodeLandblockFrom(bytes, recordId).record;
}
