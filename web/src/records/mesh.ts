// WebGL-ready meshes of graphics objects, cell structures and landblocks: flat typed arrays, polygons
// fanned into triangles, triangles grouped by surface, physics polygons apart from the drawing ones.

import type { CellStruct } from './environment';
import type { GfxObj } from './gfxObj';
import { LANDBLOCK_SIDE, type Landblock } from './landblock';
import { BOTH_SIDES, type Polygon, type Vertex } from './polygon';

/** A run of triangles drawn with one surface: a draw call, or a three.js geometry group. */
export interface SurfaceGroup {
  /** The polygons' surface index (into the record's surface list). */
  readonly surface: number;
  /** In index-array elements: 3 per triangle. */
  readonly start: number;
  readonly count: number;
}

export interface Mesh {
  /** x, y, z per vertex. */
  readonly positions: Float32Array;
  readonly normals: Float32Array;
  /** u, v per vertex. */
  readonly uvs: Float32Array;
  /** Three per triangle; 16-bit below 65,536 vertices. */
  readonly indices: Uint16Array | Uint32Array;
  /** The surface of each triangle. */
  readonly triangleSurfaces: Int32Array;
  /** Triangles in ascending surface order, one group per surface. */
  readonly groups: readonly SurfaceGroup[];
  /** Polygons left out: fewer than 3 points, or a point naming no vertex of the record. */
  readonly skippedPolygons: number;
}

export interface RecordMesh {
  readonly drawing: Mesh;
  /** Collision geometry, apart from what is drawn (the pruned forms keep only this). */
  readonly physics: Mesh;
}

class MeshBuilder {
  private readonly positions: number[] = [];
  private readonly normals: number[] = [];
  private readonly uvs: number[] = [];
  private readonly slots = new Map<number, number>();
  private readonly triangles = new Map<number, number[]>();
  skipped = 0;

  /** One output vertex per (vertex, texture coordinate, side): WebGL has one index for all attributes. */
  vertex(v: Vertex, uvIndex: number, back: boolean): number {
    const key = (v.id * 256 + uvIndex) * 2 + (back ? 1 : 0);
    let slot = this.slots.get(key);
    if (slot === undefined) {
      slot = this.positions.length / 3;
      this.slots.set(key, slot);
      const sign = back ? -1 : 1;
      this.positions.push(v.origin.x, v.origin.y, v.origin.z);
      this.normals.push(sign * v.normal.x, sign * v.normal.y, sign * v.normal.z);
      const uv = v.uvs[uvIndex];
      this.uvs.push(uv?.u ?? 0, uv?.v ?? 0);
    }
    return slot;
  }

  triangle(surface: number, a: number, b: number, c: number): void {
    let list = this.triangles.get(surface);
    if (list === undefined) this.triangles.set(surface, (list = []));
    list.push(a, b, c);
  }

  /** A fan from the first point; the negative side of a two-sided polygon is wound the other way. */
  polygon(p: Polygon, byId: ReadonlyMap<number, Vertex>, textured: boolean): void {
    const corners: Vertex[] = [];
    for (const id of p.vertexIds) {
      const v = id >= 0 ? byId.get(id) : undefined;
      if (v === undefined) break;
      corners.push(v);
    }
    if (corners.length < 3 || corners.length !== p.vertexIds.length) {
      this.skipped++;
      return;
    }
    const sides = p.sidesType === BOTH_SIDES ? [false, true] : [false];
    for (const back of sides) {
      const uvIndices = back && p.negUvIndices.length > 0 ? p.negUvIndices : p.posUvIndices;
      const slots = corners.map((v, i) => this.vertex(v, textured ? (uvIndices[i] ?? 0) : 0, back));
      const surface = back ? p.negSurface : p.posSurface;
      for (let i = 1; i + 1 < slots.length; i++) {
        if (back) this.triangle(surface, slots[0]!, slots[i + 1]!, slots[i]!);
        else this.triangle(surface, slots[0]!, slots[i]!, slots[i + 1]!);
      }
    }
  }

  build(): Mesh {
    const vertexCount = this.positions.length / 3;
    const surfaces = [...this.triangles.keys()].sort((a, b) => a - b);
    let total = 0;
    for (const s of surfaces) total += this.triangles.get(s)!.length;
    const indices = vertexCount < 65536 ? new Uint16Array(total) : new Uint32Array(total);
    const triangleSurfaces = new Int32Array(total / 3);
    const groups: SurfaceGroup[] = [];
    let at = 0;
    for (const surface of surfaces) {
      const list = this.triangles.get(surface)!;
      indices.set(list, at);
      triangleSurfaces.fill(surface, at / 3, (at + list.length) / 3);
      groups.push({ surface, start: at, count: list.length });
      at += list.length;
    }
    return {
      positions: new Float32Array(this.positions),
      normals: new Float32Array(this.normals),
      uvs: new Float32Array(this.uvs),
      indices,
      triangleSurfaces,
      groups,
      skippedPolygons: this.skipped,
    };
  }
}

export function buildMesh(vertices: readonly Vertex[], polygons: readonly Polygon[], textured: boolean): Mesh {
  const byId = new Map(vertices.map((v) => [v.id, v]));
  const builder = new MeshBuilder();
  for (const p of polygons) builder.polygon(p, byId, textured);
  return builder.build();
}

export function gfxObjMesh(obj: GfxObj): RecordMesh {
  return {
    drawing: buildMesh(obj.vertices, obj.drawingPolygons, true),
    physics: buildMesh(obj.vertices, obj.physicsPolygons, false),
  };
}

export function cellStructMesh(cell: CellStruct): RecordMesh {
  return {
    drawing: buildMesh(cell.vertices, cell.polygons, true),
    physics: buildMesh(cell.vertices, cell.physicsPolygons, false),
  };
}

export interface LandblockMeshOptions {
  /** Distance between grid points (default 24: a landblock spans 192 units). */
  readonly cellSize?: number;
  /** Maps a stored height byte to a vertical position (default: the byte itself). */
  readonly height?: (stored: number) => number;
}

/**
 * The terrain as a 9 x 9 grid of vertices, x east and y north from the landblock's south-west
 * corner, two triangles per cell, normals from the neighbouring heights. One surface (0): what the
 * terrain words mean for texturing is left to the caller, which gets them per vertex in `terrain`.
 */
export function landblockMesh(landblock: Landblock, options: LandblockMeshOptions = {}): Mesh {
  const size = options.cellSize ?? 24;
  const toHeight = options.height ?? ((h: number) => h);
  const n = LANDBLOCK_SIDE;
  const z = (x: number, y: number) => toHeight(landblock.heights[Math.min(Math.max(x, 0), n - 1) * n + Math.min(Math.max(y, 0), n - 1)]!);
  const positions = new Float32Array(n * n * 3);
  const normals = new Float32Array(n * n * 3);
  const uvs = new Float32Array(n * n * 2);
  // Vertex x * 9 + y, the grid's own index.
  for (let x = 0; x < n; x++) {
    for (let y = 0; y < n; y++) {
      const i = x * n + y;
      positions.set([x * size, y * size, z(x, y)], 3 * i);
      const dx = (z(x + 1, y) - z(x - 1, y)) / ((Math.min(x + 1, n - 1) - Math.max(x - 1, 0)) * size);
      const dy = (z(x, y + 1) - z(x, y - 1)) / ((Math.min(y + 1, n - 1) - Math.max(y - 1, 0)) * size);
      const length = Math.hypot(dx, dy, 1);
      normals.set([-dx / length, -dy / length, 1 / length], 3 * i);
      uvs.set([x / (n - 1), y / (n - 1)], 2 * i);
    }
  }
  const cells = n - 1;
  const indices = new Uint16Array(cells * cells * 6);
  let at = 0;
  for (let x = 0; x < cells; x++) {
    for (let y = 0; y < cells; y++) {
      const sw = x * n + y;
      const se = sw + n;
      // Counter-clockwise seen from above.
      indices.set([sw, se, se + 1, sw, se + 1, sw + 1], at);
      at += 6;
    }
  }
  return {
    positions,
    normals,
    uvs,
    indices,
    triangleSurfaces: new Int32Array(indices.length / 3),
    groups: [{ surface: 0, start: 0, count: indices.length }],
    skippedPolygons: 0,
  };
}
