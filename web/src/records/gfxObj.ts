// Graphics objects (meshes), full and pruned: the pruned form has the same layout, without the
// drawing section, texture coordinates, normals or the vertices only drawing used.

import { readBsp, type BspTree } from './bsp';
import { Cursor, type Decoded } from './cursor';
import type { Vec3 } from './geometry';
import { readCountedPolygons, readVertexArray, type Polygon, type Vertex } from './polygon';

export const HAS_PHYSICS = 0x01;
export const HAS_DRAWING = 0x02;
export const HAS_DEGRADE_ID = 0x08;

export interface GfxObj {
  readonly id: number;
  /** As stored; bits other than the section bits are carried through. */
  readonly flags: number;
  readonly surfaces: readonly number[];
  readonly vertexType: number;
  readonly vertices: readonly Vertex[];
  readonly physicsPolygons: readonly Polygon[];
  readonly physicsBsp: BspTree | null;
  readonly sortCenter: Vec3;
  readonly drawingPolygons: readonly Polygon[];
  readonly drawingBsp: BspTree | null;
  readonly degradeId: number | null;
}

export function decodeGfxObjFrom(bytes: Uint8Array, recordId: number): Decoded<GfxObj> {
  const c = new Cursor(bytes, 'GfxObj', recordId);
  const id = c.u32('id');
  const flags = c.u32('flags');
  const surfaces = c.within('surfaces', () => {
    const at = c.position;
    const count = c.bound(c.compressedU32('count'), 4, 'count', at);
    const out: number[] = [];
    for (let i = 0; i < count; i++) out.push(c.u32(`[${i}]`));
    return out;
  });
  const { vertexType, vertices } = readVertexArray(c);
  let physicsPolygons: Polygon[] = [];
  let physicsBsp: BspTree | null = null;
  if (flags & HAS_PHYSICS) {
    physicsPolygons = readCountedPolygons(c, 'physicsPolygons');
    physicsBsp = readBsp(c, 'physics', 'physicsBsp');
  }
  const sortCenter = c.vec3('sortCenter');
  let drawingPolygons: Polygon[] = [];
  let drawingBsp: BspTree | null = null;
  if (flags & HAS_DRAWING) {
    drawingPolygons = readCountedPolygons(c, 'drawingPolygons');
    drawingBsp = readBsp(c, 'drawing', 'drawingBsp');
  }
  const degradeId = flags & HAS_DEGRADE_ID ? c.u32('degradeId') : null;
  return {
    record: { id, flags, surfaces, vertexType, vertices, physicsPolygons, physicsBsp, sortCenter, drawingPolygons, drawingBsp, degradeId },
    bytesRead: c.position,
  };
}

/** `recordId` is the entry's id, named by errors (the payload's own id may be damaged). */
export function decodeGfxObj(bytes: Uint8Array, recordId: number): GfxObj {
  return decodeGfxObjFrom(bytes, recordId).record;
}
