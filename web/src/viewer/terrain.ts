// Landblocks as shaded heightmaps: terrain types coloured, relief lit from the north-west. One
// painter serves the single landblock picture and every tile of the world map.

import { LANDBLOCK_SIDE, type Landblock } from '../zep';

/** A terrain word holds road bits (0-1), the terrain type (2-6) and scenery (11-15). */
export function terrainType(word: number): number {
  return (word >> 2) & 0x1f;
}

export function isRoad(word: number): boolean {
  return (word & 0x3) !== 0;
}

/**
 * Distinct, stable colours for the 32 terrain types: hues a golden angle apart, three lightnesses.
 * A table rather than a colour library: three's Color alone would triple the viewer's first load.
 */
const PALETTE = [
  0xd68282, 0x92e2af, 0xd0aae7, 0xd6ce82, 0x92d7e2, 0xe7aace, 0x9dd682, 0x9792e2, 0xe7c1aa, 0x82d6bd, 0xdd92e2,
  0xdce7aa, 0x82b3d6, 0xe292a7, 0xaae7b0, 0xa982d6, 0xe2cc92, 0xaae7e5, 0xd682c5, 0xbce292, 0xaab6e7, 0xd69182,
  0x92e2b9, 0xd8aae7, 0xd6d682, 0x92cfe2, 0xe7aac6, 0x90d682, 0xa392e2, 0xe7c9aa, 0x82d6c6, 0xe292df,
];
export const TERRAIN_COLOURS: readonly (readonly [number, number, number])[] = PALETTE.map((hex) => [hex >> 16, (hex >> 8) & 0xff, hex & 0xff] as const);

/** Grid spacing in world units against one step of the stored height byte: relief for shading only. */
const UNITS_PER_CELL = 24;
const UNITS_PER_HEIGHT_STEP = 4;
const ROAD = [150, 130, 105] as const;
const LIGHT = (() => {
  const v = [-1, 1, 1.4];
  const n = Math.hypot(...v);
  return v.map((c) => c / n) as [number, number, number];
})();

/**
 * Paints `landblock` into `image` as a `size` by `size` square whose top-left pixel is (left, top):
 * west on the left, north at the top. Heights and colours are interpolated between grid points.
 */
export function paintLandblock(image: ImageData, landblock: Landblock, left: number, top: number, size: number): void {
  const n = LANDBLOCK_SIDE;
  const last = n - 1;
  const h = (x: number, y: number) => landblock.heights[x * n + y]!;
  const data = image.data;
  for (let py = 0; py < size; py++) {
    const fy = size === 1 ? 0 : last * (1 - py / (size - 1));
    const y0 = Math.min(Math.floor(fy), last - 1);
    const ty = fy - y0;
    for (let px = 0; px < size; px++) {
      const fx = size === 1 ? 0 : (last * px) / (size - 1);
      const x0 = Math.min(Math.floor(fx), last - 1);
      const tx = fx - x0;
      const h00 = h(x0, y0);
      const h10 = h(x0 + 1, y0);
      const h01 = h(x0, y0 + 1);
      const h11 = h(x0 + 1, y0 + 1);
      // Slopes of the bilinear patch at this point, in height per world unit.
      const dx = (((h10 - h00) * (1 - ty) + (h11 - h01) * ty) * UNITS_PER_HEIGHT_STEP) / UNITS_PER_CELL;
      const dy = (((h01 - h00) * (1 - tx) + (h11 - h10) * tx) * UNITS_PER_HEIGHT_STEP) / UNITS_PER_CELL;
      const length = Math.hypot(dx, dy, 1);
      const lit = (-dx * LIGHT[0] - dy * LIGHT[1] + LIGHT[2]) / length;
      const shade = 0.35 + 0.75 * Math.max(0, lit);
      // Colours blend between the four corners' terrain types, so that borders follow the grid smoothly.
      let r = 0, g = 0, b = 0;
      for (const [cx, cy, weight] of [[x0, y0, (1 - tx) * (1 - ty)], [x0 + 1, y0, tx * (1 - ty)], [x0, y0 + 1, (1 - tx) * ty], [x0 + 1, y0 + 1, tx * ty]] as const) {
        const word = landblock.terrain[cx * n + cy]!;
        const colour = isRoad(word) ? ROAD : TERRAIN_COLOURS[terrainType(word)]!;
        r += weight * colour[0];
        g += weight * colour[1];
        b += weight * colour[2];
      }
      const x = left + px;
      const y = top + py;
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      const at = 4 * (y * image.width + x);
      data[at] = Math.min(255, r * shade);
      data[at + 1] = Math.min(255, g * shade);
      data[at + 2] = Math.min(255, b * shade);
      data[at + 3] = 255;
    }
  }
}

/** Terrain types present in a landblock, most frequent first, with their grid point counts. */
export function terrainCounts(landblock: Landblock): [type: number, points: number][] {
  const counts = new Map<number, number>();
  for (const word of landblock.terrain) counts.set(terrainType(word), (counts.get(terrainType(word)) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1] || a[0] - b[0]);
}
