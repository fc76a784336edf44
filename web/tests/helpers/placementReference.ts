// Where the game puts every object of a landblock, worked out again from the rules alone, apart from
// the module's scene builder, so that the two can be compared. Plain inputs, so that a test can
// feed it records read by any means; slow and direct on purpose.

export interface RefFrame {
  readonly origin: readonly [number, number, number];
  readonly orientation: readonly [number, number, number, number]; // w, x, y, z
}

export interface RefSceneObject {
  readonly objectId: number;
  readonly base: RefFrame;
  readonly frequency: number;
  readonly displaceX: number;
  readonly displaceY: number;
  readonly minScale: number;
  readonly maxScale: number;
  readonly maxRotation: number;
  readonly minSlope: number;
  readonly maxSlope: number;
  readonly align: number;
  readonly weenieObject: number;
}

export interface RefCell {
  readonly id: number;
  readonly environmentId: number; // low 16 bits
  readonly frame: RefFrame;
  readonly stabs: readonly { readonly id: number; readonly frame: RefFrame }[];
}

export interface RefLandblock {
  readonly landblockId: number; // 0xXXYYFFFF
  readonly terrain: ArrayLike<number>; // 81 words, x * 9 + y
  readonly heights: ArrayLike<number>; // 81 bytes
  readonly heightTable: ArrayLike<number>; // 256 metres
  readonly roadWidth: number;
  readonly terrainSceneTypes: readonly (readonly number[])[]; // per terrain type, per scenery bits
  readonly sceneTypes: readonly (readonly number[])[]; // per scene type, its scene ids
  readonly scenes: ReadonlyMap<number, readonly RefSceneObject[]>;
  readonly stabs: readonly { readonly id: number; readonly frame: RefFrame }[];
  readonly buildings: readonly { readonly id: number; readonly frame: RefFrame }[];
  readonly cells: readonly RefCell[];
}

export interface RefPlaced {
  readonly source: 'stab' | 'building' | 'scenery' | 'cell' | 'cell-stab';
  readonly modelId: number;
  readonly cellId?: number;
  readonly position: readonly [number, number, number];
  readonly rotation: readonly [number, number, number, number];
  readonly scale: number;
}

const BLOCK = 192;
const SQUARE = 24;
const TWO32 = 4294967296;

// u32 arithmetic through BigInt: independent of the Math.imul tricks a fast version would use.
const U = (v: bigint) => BigInt.asUintN(32, v);
const frac = (v: bigint) => Number(U(v)) / TWO32;

function noise(gx: bigint, gy: bigint, s: bigint): number {
  return frac(1813693831n * gy - s * (1360117743n * gx * gy + 1888038839n) - 1109124029n * gx);
}

function sceneChoice(gx: bigint, gy: bigint): number {
  return frac((712977289n * gx + 1813693831n) * gy - 1109124029n * gx + 2139937281n);
}

function quarterTurn(gx: bigint, gy: bigint): number {
  return frac(1813693831n * gy - gx * (1870387557n * gy + 1109124029n) - 402451965n);
}

function splitsSwNe(X: bigint, Y: bigint): boolean {
  return U(Y * (214614067n * X + 1813693831n) - 1109124029n * X - 1369149221n) >= 2n ** 31n;
}

function modelOf(id: number): number | undefined {
  const type = id >>> 24;
  if (type === 0) return (0x02000000 | id) >>> 0;
  return type === 1 || type === 2 ? id : undefined;
}

type V3 = [number, number, number];
const sub = (a: V3, b: V3): V3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const cross = (a: V3, b: V3): V3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

/** The corner points (local metres) of the triangle of square (sx, sy) that holds (x, y). */
function triangleAt(lb: RefLandblock, x: number, y: number): [V3, V3, V3] {
  const sx = Math.min(Math.floor(x / SQUARE), 7);
  const sy = Math.min(Math.floor(y / SQUARE), 7);
  const bx = BigInt(lb.landblockId >>> 24);
  const by = BigInt((lb.landblockId >>> 16) & 0xff);
  const corner = (cx: number, cy: number): V3 => [cx * SQUARE, cy * SQUARE, lb.heightTable[lb.heights[cx * 9 + cy]!]!];
  const sw = corner(sx, sy);
  const se = corner(sx + 1, sy);
  const nw = corner(sx, sy + 1);
  const ne = corner(sx + 1, sy + 1);
  const u = x / SQUARE - sx; // 0..1 east within the square
  const v = y / SQUARE - sy; // 0..1 north
  if (splitsSwNe(bx * 8n + BigInt(sx), by * 8n + BigInt(sy))) {
    return v >= u ? [sw, ne, nw] : [sw, se, ne]; // north-west half, south-east half
  }
  return u + v <= 1 ? [sw, se, nw] : [se, ne, nw];
}

function heightAndNormal(lb: RefLandblock, x: number, y: number): { z: number; normal: V3 } {
  const [a, b, c] = triangleAt(lb, x, y);
  let n = cross(sub(b, a), sub(c, a));
  if (n[2] < 0) n = [-n[0], -n[1], -n[2]];
  const len = Math.hypot(...n);
  n = [n[0] / len, n[1] / len, n[2] / len];
  // The plane through a with normal n, solved for z.
  const z = a[2] - (n[0] * (x - a[0]) + n[1] * (y - a[1])) / n[2];
  return { z, normal: n };
}

function distanceToSegment(px: number, py: number, a: [number, number], b: [number, number]): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const t = Math.max(0, Math.min(1, ((px - a[0]) * dx + (py - a[1]) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

/** Within road width of a road corner of its square, or of a line joining two of them. */
function onRoad(lb: RefLandblock, x: number, y: number): boolean {
  const sx = Math.min(Math.floor(x / SQUARE), 7);
  const sy = Math.min(Math.floor(y / SQUARE), 7);
  const roads: [number, number][] = [];
  for (const [cx, cy] of [
    [sx, sy],
    [sx + 1, sy],
    [sx, sy + 1],
    [sx + 1, sy + 1],
  ] as const) {
    if ((lb.terrain[cx * 9 + cy]! & 3) !== 0) roads.push([cx * SQUARE, cy * SQUARE]);
  }
  for (let i = 0; i < roads.length; i++) {
    if (Math.hypot(x - roads[i]![0], y - roads[i]![1]) <= lb.roadWidth) return true;
    for (let k = i + 1; k < roads.length; k++) {
      if (distanceToSegment(x, y, roads[i]!, roads[k]!) <= lb.roadWidth) return true;
    }
  }
  return false;
}

/** Upright rotation for a heading in degrees: clockwise seen from above, 0 facing north (+y). */
function headingRotation(degrees: number): [number, number, number, number] {
  const half = (-degrees * Math.PI) / 360;
  return [Math.cos(half), 0, 0, Math.sin(half)];
}

export function referencePlacement(lb: RefLandblock): RefPlaced[] {
  const bx = lb.landblockId >>> 24;
  const by = (lb.landblockId >>> 16) & 0xff;
  const ox = bx * BLOCK;
  const oy = by * BLOCK;
  const world = (f: RefFrame): V3 => [f.origin[0] + ox, f.origin[1] + oy, f.origin[2]];
  const out: RefPlaced[] = [];
  for (const [source, list] of [
    ['stab', lb.stabs],
    ['building', lb.buildings],
  ] as const) {
    for (const s of list) {
      const modelId = modelOf(s.id);
      if (modelId !== undefined) out.push({ source, modelId, position: world(s.frame), rotation: [...s.frame.orientation], scale: 1 });
    }
  }
  const buildingSquares = new Set(lb.buildings.map((b) => `${Math.floor(b.frame.origin[0] / SQUARE)},${Math.floor(b.frame.origin[1] / SQUARE)}`));
  for (let i = 0; i < 81; i++) {
    const vx = Math.floor(i / 9);
    const vy = i % 9;
    const gx = BigInt(bx * 8 + vx);
    const gy = BigInt(by * 8 + vy);
    const word = lb.terrain[i]!;
    const typeIndex = lb.terrainSceneTypes[(word >> 2) & 0x1f]?.[(word >> 11) & 0x1f];
    const sceneIds = typeIndex === undefined ? undefined : lb.sceneTypes[typeIndex];
    if (!sceneIds || sceneIds.length === 0) continue;
    let pick = Math.floor(sceneIds.length * sceneChoice(gx, gy));
    if (pick >= sceneIds.length) pick = 0;
    const objects = lb.scenes.get(sceneIds[pick]!) ?? [];
    objects.forEach((o, j) => {
      const J = BigInt(j);
      if (!(noise(gx, gy, 23399n + J) < o.frequency) || o.weenieObject !== 0) return;
      const dx0 = o.displaceX > 0 ? o.base.origin[0] + o.displaceX * noise(gx, gy, 45773n + J) : o.base.origin[0];
      const dy0 = o.displaceY > 0 ? o.base.origin[1] + o.displaceY * noise(gx, gy, 72719n + J) : o.base.origin[1];
      const q = quarterTurn(gx, gy);
      const [dx, dy] = q >= 0.75 ? [dy0, -dx0] : q >= 0.5 ? [-dx0, -dy0] : q >= 0.25 ? [-dy0, dx0] : [dx0, dy0];
      const x = vx * SQUARE + dx;
      const y = vy * SQUARE + dy;
      if (x < 0 || y < 0 || x >= BLOCK || y >= BLOCK) return;
      if (onRoad(lb, x, y)) return;
      if (buildingSquares.has(`${Math.floor(x / SQUARE)},${Math.floor(y / SQUARE)}`)) return;
      const { z, normal } = heightAndNormal(lb, x, y);
      if (normal[2] < o.minSlope || normal[2] > o.maxSlope) return;
      let rotation: [number, number, number, number];
      if (o.align !== 0) {
        rotation = headingRotation(((Math.atan2(-normal[0], -normal[1]) * 180) / Math.PI + 360) % 360);
      } else if (o.maxRotation > 0) {
        rotation = headingRotation(noise(gx, gy, 63127n + J) * o.maxRotation);
      } else {
        rotation = [...o.base.orientation];
      }
      const scale = o.minScale === o.maxScale ? o.minScale : o.minScale * (o.maxScale / o.minScale) ** noise(gx, gy, 32593n + J);
      const modelId = modelOf(o.objectId);
      if (modelId !== undefined) out.push({ source: 'scenery', modelId, position: [x + ox, y + oy, z], rotation, scale });
    });
  }
  for (const c of lb.cells) {
    out.push({ source: 'cell', modelId: (0x0d000000 | c.environmentId) >>> 0, cellId: c.id, position: world(c.frame), rotation: [...c.frame.orientation], scale: 1 });
  }
  for (const c of lb.cells) {
    for (const s of c.stabs) {
      const modelId = modelOf(s.id);
      if (modelId !== undefined) out.push({ source: 'cell-stab', modelId, cellId: c.id, position: world(s.frame), rotation: [...s.frame.orientation], scale: 1 });
    }
  }
  return out;
}
