// Polygons of graphics objects and cell structures, and the vertex arrays they index.

import { Cursor } from './cursor';
import type { Vec3 } from './geometry';
import { sortedByKey } from './sortedByKey';

/** uv_flags bits that drop a UV index list from the record. */
export const NO_POS_UVS = 0x04;
export const NO_NEG_UVS = 0x08;
/** sides_type of a two-sided polygon, the only kind with negative-side UV indices. */
export const BOTH_SIDES = 2;
/** The vertex_type whose vertex records are stored. */
export const SOFTWARE_VERTICES = 1;

export interface Polygon {
  readonly id: number;
  readonly pointCount: number;
  readonly uvFlags: number;
  readonly sidesType: number;
  readonly posSurface: number;
  readonly negSurface: number;
  /** Negative entries reference no vertex. */
  readonly vertexIds: Int16Array;
  readonly posUvIndices: Uint8Array;
  readonly negUvIndices: Uint8Array;
}

export interface Uv {
  readonly u: number;
  readonly v: number;
}

export interface Vertex {
  readonly id: number;
  readonly numUvs: number;
  readonly origin: Vec3;
  readonly normal: Vec3;
  readonly uvs: readonly Uv[];
}

export interface VertexArray {
  readonly vertexType: number;
  /** In ascending id order; a repeated id keeps the later vertex. */
  readonly vertices: readonly Vertex[];
}

const POLYGON_MIN_SIZE = 10;
const VERTEX_MIN_SIZE = 2 + 2 + 24;
const EMPTY_U8 = new Uint8Array(0);

export function readPolygon(c: Cursor, id: number): Polygon {
  const pointCount = c.u8('pointCount');
  const uvFlags = c.u8('uvFlags');
  const sidesType = c.i32('sidesType');
  const posSurface = c.i16('posSurface');
  const negSurface = c.i16('negSurface');
  const vertexIds = c.i16Array(pointCount, 'vertexIds');
  const hasPos = pointCount > 0 && (uvFlags & NO_POS_UVS) === 0;
  const hasNeg = pointCount > 0 && sidesType === BOTH_SIDES && (uvFlags & NO_NEG_UVS) === 0;
  const posUvIndices = hasPos ? c.bytesCopy(pointCount, 'posUvIndices') : EMPTY_U8;
  const negUvIndices = hasNeg ? c.bytesCopy(pointCount, 'negUvIndices') : EMPTY_U8;
  return { id, pointCount, uvFlags, sidesType, posSurface, negSurface, vertexIds, posUvIndices, negUvIndices };
}

/** `count` records of a u16 id and a polygon. */
export function readPolygonList(c: Cursor, count: number): Polygon[] {
  const out: Polygon[] = [];
  for (let i = 0; i < count; i++) {
    out.push(c.within(i, () => readPolygon(c, c.u16('id'))));
  }
  return sortedByKey(out, (p) => p.id);
}

/** A compressed count, then the polygon records. */
export function readCountedPolygons(c: Cursor, field: string): Polygon[] {
  return c.within(field, () => {
    const at = c.position;
    const count = c.bound(c.compressedU32('count'), 2 + POLYGON_MIN_SIZE, 'count', at);
    return readPolygonList(c, count);
  });
}

/** vertex_type, a u32 count, and the records when the type stores them. */
export function readVertexArray(c: Cursor): VertexArray {
  const vertexType = c.u32('vertexType');
  const at = c.position;
  const count = c.u32('vertexCount');
  if (vertexType !== SOFTWARE_VERTICES) return { vertexType, vertices: [] };
  c.bound(count, VERTEX_MIN_SIZE, 'vertexCount', at);
  const vertices: Vertex[] = [];
  c.within('vertices', () => {
    for (let i = 0; i < count; i++) {
      vertices.push(
        c.within(i, () => {
          const id = c.u16('id');
          const numUvs = c.u16('numUvs');
          const origin = c.vec3('origin');
          const normal = c.vec3('normal');
          const uvs: Uv[] = [];
          c.within('uvs', () => {
            for (let k = 0; k < numUvs; k++) uvs.push(c.within(k, () => ({ u: c.f32('u'), v: c.f32('v') })));
          });
          return { id, numUvs, origin, normal, uvs };
        }),
      );
    }
  });
  return { vertexType, vertices: sortedByKey(vertices, (v) => v.id) };
}
