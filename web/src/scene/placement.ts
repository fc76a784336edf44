// The game's placement arithmetic: the pseudo-random numbers scenery grows from (u32, wrapping, as the
// game computes them), terrain heights and normals on the split triangles, the road test, headings.

import { splitsSouthWestToNorthEast } from './terrainSplit';

export const SQUARE_METRES = 24;
export const LANDBLOCK_METRES = 192;
const SIDE = 9;
const TWO_32 = 0x100000000;

/** The fraction scenery object `seed` of vertex (gx, gy) draws, in [0, 1). */
export function sceneryFraction(gx: number, gy: number, seed: number): number {
  const inner = (Math.imul(Math.imul(1360117743, gx), gy) + 1888038839) | 0;
  return ((Math.imul(1813693831, gy) - Math.imul(seed, inner) - Math.imul(1109124029, gx)) >>> 0) / TWO_32;
}

/** The fraction that picks a vertex's scene among its scene type's scenes. */
export function sceneChoiceFraction(gx: number, gy: number): number {
  const inner = (Math.imul(712977289, gx) + 1813693831) | 0;
  return ((Math.imul(inner, gy) - Math.imul(1109124029, gx) + 2139937281) >>> 0) / TWO_32;
}

/** The fraction that turns a vertex's scenery offsets by a quarter turn or more. */
export function sceneryTurnFraction(gx: number, gy: number): number {
  const inner = (Math.imul(1870387557, gy) + 1109124029) | 0;
  return ((Math.imul(1813693831, gy) - Math.imul(gx, inner) - 402451965) >>> 0) / TWO_32;
}

/** (dx, dy) turned by the quarter turns the fraction selects. */
export function turnOffset(dx: number, dy: number, q: number): [number, number] {
  if (q >= 0.75) return [dy, -dx];
  if (q >= 0.5) return [-dx, -dy];
  if (q >= 0.25) return [-dy, dx];
  return [dx, dy];
}

export interface TerrainPoint {
  /** Metres. */
  readonly z: number;
  /** The unit upward normal of the triangle the point lies in. */
  readonly normal: readonly [number, number, number];
}

/**
 * Height and normal at a landblock-local point in [0, 192) on both axes, from the triangle of its
 * square that holds it. `heights` are metres, indexed x * 9 + y.
 */
export function terrainAt(heights: ArrayLike<number>, landblockId: number, x: number, y: number): TerrainPoint {
  const sx = Math.min(Math.floor(x / SQUARE_METRES), 7);
  const sy = Math.min(Math.floor(y / SQUARE_METRES), 7);
  const fx = x / SQUARE_METRES - sx;
  const fy = y / SQUARE_METRES - sy;
  const h = (dx: number, dy: number) => heights[(sx + dx) * SIDE + sy + dy]!;
  const [sw, se, nw, ne] = [h(0, 0), h(1, 0), h(0, 1), h(1, 1)];
  // Slopes per square along x and y of the plane through the triangle, and its height at the square's corner.
  let gx: number;
  let gy: number;
  let z: number;
  if (splitsSouthWestToNorthEast((landblockId >>> 24) * 8 + sx, ((landblockId >>> 16) & 0xff) * 8 + sy)) {
    if (fx >= fy) [gx, gy] = [se - sw, ne - se];
    else [gx, gy] = [ne - nw, nw - sw];
    z = sw + fx * gx + fy * gy;
  } else if (fx + fy <= 1) {
    [gx, gy] = [se - sw, nw - sw];
    z = sw + fx * gx + fy * gy;
  } else {
    [gx, gy] = [ne - nw, ne - se];
    z = ne - (1 - fx) * gx - (1 - fy) * gy;
  }
  const nx = -gx / SQUARE_METRES;
  const ny = -gy / SQUARE_METRES;
  const length = Math.hypot(nx, ny, 1);
  return { z, normal: [nx / length, ny / length, 1 / length] };
}

/**
 * Whether a landblock-local point lies on a road: within the road width of a corner of its square
 * that carries road bits, or of the line joining two such corners (a road runs along a square's side,
 * or across it between opposite corners). `roads` holds each vertex's road bits, indexed x * 9 + y.
 */
export function onRoad(roads: ArrayLike<number>, roadWidth: number, x: number, y: number): boolean {
  const sx = Math.min(Math.floor(x / SQUARE_METRES), 7);
  const sy = Math.min(Math.floor(y / SQUARE_METRES), 7);
  const px = x - sx * SQUARE_METRES;
  const py = y - sy * SQUARE_METRES;
  const corners: [number, number][] = [];
  for (const [dx, dy] of [[0, 0], [1, 0], [1, 1], [0, 1]] as const) {
    if (roads[(sx + dx) * SIDE + sy + dy]! !== 0) corners.push([dx * SQUARE_METRES, dy * SQUARE_METRES]);
  }
  for (let i = 0; i < corners.length; i++) {
    const [ax, ay] = corners[i]!;
    if (Math.hypot(px - ax, py - ay) < roadWidth) return true;
    for (let k = i + 1; k < corners.length; k++) {
      const [bx, by] = corners[k]!;
      const t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2);
      const u = Math.min(Math.max(t, 0), 1);
      if (Math.hypot(px - ax - u * (bx - ax), py - ay - u * (by - ay)) < roadWidth) return true;
    }
  }
  return false;
}

export type Rotation = readonly [number, number, number, number];

/** Degrees clockwise from north (+y) seen from above, in [0, 360); 0 for a vertical vector. */
export function headingOf(x: number, y: number): number {
  if (x === 0 && y === 0) return 0;
  const degrees = (Math.atan2(x, y) * 180) / Math.PI;
  return degrees < 0 ? degrees + 360 : degrees;
}

/** Turning about +z by -h degrees: headings turn clockwise seen from above. */
export function headingRotation(h: number): Rotation {
  const half = (-h * Math.PI) / 360;
  // + 0: no negative zero for a heading of 0.
  return [Math.cos(half), 0, 0, Math.sin(half) + 0];
}

function multiply(a: Rotation, b: Rotation): Rotation {
  const [aw, ax, ay, az] = a;
  const [bw, bx, by, bz] = b;
  return [
    aw * bw - ax * bx - ay * by - az * bz,
    aw * bx + ax * bw + ay * bz - az * by,
    aw * by - ax * bz + ay * bw + az * bx,
    aw * bz + ax * by - ay * bx + az * bw,
  ];
}

/**
 * An orientation with its heading replaced by `h`. An upright one becomes the plain turn about +z;
 * a tilted one keeps its tilt, turned about +z from its own heading (that of its +y axis) to `h`.
 */
export function withHeading(base: Rotation, h: number): Rotation {
  const [w, x, y, z] = base;
  if (x === 0 && y === 0) return headingRotation(h);
  // The base's +y axis, rotated: its heading is the one replaced.
  const forwardX = 2 * (x * y - w * z);
  const forwardY = 1 - 2 * (x * x + z * z);
  return multiply(headingRotation(h - headingOf(forwardX, forwardY)), base);
}
