// Meshes: fanned triangles grouped by surface, one vertex per texture coordinate and side, physics
// apart from drawing, the index width, and the landblock grid.

import { describe, expect, it } from 'vitest';
import { buildMesh, gfxObjMesh, landblockMesh, type Mesh } from '../../../src/records';
import { fullGfx, landblock, prunedGfx } from '../../helpers/recordFixtures';
import { polygon, vertex } from '../../helpers/recordWriter';

function triangles(mesh: Mesh): number[][] {
  const out: number[][] = [];
  for (let i = 0; i < mesh.indices.length; i += 3) {
    out.push([0, 1, 2].map((k) => mesh.positions[3 * mesh.indices[i + k]! + 0]! * 100 + mesh.positions[3 * mesh.indices[i + k]! + 1]!));
  }
  return out;
}

describe('gfxObjMesh', () => {
  const mesh = gfxObjMesh(fullGfx);

  it('fans each polygon and groups the triangles by surface', () => {
    const d = mesh.drawing;
    // Quad (surface 0) gives two triangles; the two-sided triangle gives a front (surface 1) and a
    // back (its negative surface, 0) wound the other way.
    expect(d.indices.length).toBe(3 * 4);
    expect([...d.triangleSurfaces]).toEqual([0, 0, 0, 1]);
    expect(d.groups).toEqual([{ surface: 0, start: 0, count: 9 }, { surface: 1, start: 9, count: 3 }]);
    // Positions as x * 100 + y: quad (0,0) (2,0) (2,2) (0,2), triangle (2,2) (4,4) (0,2).
    expect(triangles(d)).toEqual([[0, 200, 202], [0, 202, 2], [202, 2, 404], [202, 404, 2]]);
    expect(d.indices).toBeInstanceOf(Uint16Array);
    expect(d.skippedPolygons).toBe(0);
  });

  it('gives a vertex one output vertex per texture coordinate and side it is drawn with', () => {
    const d = mesh.drawing;
    // Vertex 0 with its second coordinate (quad), 1, 2, 3 (quad), 2, 4, 3 front and back (triangle).
    expect(d.positions.length / 3).toBe(4 + 3 + 3 - 2);
    const uvOf = (slot: number) => [d.uvs[2 * slot], d.uvs[2 * slot + 1]];
    expect(uvOf(d.indices[0]!)).toEqual([1, 0]); // the quad's first corner uses vertex 0's coordinate 1
    const back = d.indices[6]!; // the back of the two-sided triangle, filed under surface 0
    expect(d.normals[3 * back + 2]).toBe(-1);
  });

  it('keeps the physics polygons apart; a pruned object has only those', () => {
    expect(mesh.physics.indices.length).toBe(6);
    expect(mesh.physics.positions.length / 3).toBe(4);
    const pruned = gfxObjMesh(prunedGfx);
    expect(pruned.drawing.indices.length).toBe(0);
    expect(pruned.physics.positions).toEqual(mesh.physics.positions);
  });

  it('skips polygons that name missing vertices or have fewer than three points', () => {
    const vertices = [vertex(0, 0, 0, 0), vertex(1, 1, 0, 0), vertex(2, 1, 1, 0)];
    const m = buildMesh(vertices, [polygon(0, [0, 1, 2]), polygon(1, [0, 1, 9]), polygon(2, [0, -1, 2]), polygon(3, [0, 1])], true);
    expect([m.indices.length, m.skippedPolygons]).toEqual([3, 3]);
  });

  it('uses 32-bit indices from 65,536 vertices on', () => {
    // 300 vertices, each drawn with 256 texture coordinates: 76,800 output vertices.
    const vertices = Array.from({ length: 300 }, (_, i) => vertex(i, i, 0, 0, 256));
    const polygons = Array.from({ length: 100 * 256 }, (_, k) => {
      const base = 3 * (k % 100);
      const uv = Math.floor(k / 100);
      return polygon(k, [base, base + 1, base + 2], { posUvIndices: Uint8Array.of(uv, uv, uv) });
    });
    const m = buildMesh(vertices, polygons, true);
    expect(m.positions.length / 3).toBeGreaterThanOrEqual(65536);
    expect(m.indices).toBeInstanceOf(Uint32Array);
  });
});

describe('landblockMesh', () => {
  it('lays the grid x east, y north, index x * 9 + y, with the heights as z', () => {
    const m = landblockMesh(landblock, { cellSize: 24, height: (h) => h * 2 });
    expect(m.positions.length).toBe(81 * 3);
    const at = (x: number, y: number) => [...m.positions.subarray(3 * (x * 9 + y), 3 * (x * 9 + y) + 3)];
    expect(at(0, 0)).toEqual([0, 0, 0]);
    expect(at(1, 0)).toEqual([24, 0, 2 * 27]);
    expect(at(0, 8)).toEqual([0, 192, 2 * 24]);
    expect(m.indices.length).toBe(8 * 8 * 6);
    // Every triangle faces up.
    for (let i = 0; i < m.indices.length; i += 3) {
      const [a, b, c] = [0, 1, 2].map((k) => m.indices[i + k]!);
      const ax = m.positions[3 * b!]! - m.positions[3 * a!]!;
      const ay = m.positions[3 * b! + 1]! - m.positions[3 * a! + 1]!;
      const bx = m.positions[3 * c!]! - m.positions[3 * a!]!;
      const by = m.positions[3 * c! + 1]! - m.positions[3 * a! + 1]!;
      expect(ax * by - ay * bx).toBeGreaterThan(0);
    }
  });
});
