// How the game cuts each 24 m terrain square into two triangles. Scenery heights and every terrain
// mesh must agree on it, or objects float or sink on slopes.

/**
 * True when the square at global cell coordinates (X, Y) (landblock x * 8 + square x, likewise y)
 * is split along its south-west to north-east diagonal; false for north-west to south-east.
 */
export function splitsSouthWestToNorthEast(cellX: number, cellY: number): boolean {
  const x = cellX >>> 0;
  const y = cellY >>> 0;
  const v = (Math.imul(y, (Math.imul(214614067, x) + 1813693831) >>> 0) - Math.imul(1109124029, x) - 1369149221) >>> 0;
  return v >= 0x80000000;
}
