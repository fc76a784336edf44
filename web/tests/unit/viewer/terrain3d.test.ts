// The terrain mesh: squares cut along the game's diagonal, corners where the heights put them, and
// each triangle carrying its own corners' terrain types and roads.

import { describe, expect, it } from 'vitest';
import type { LandblockTerrain } from '../../../src/scene/types';
import { splitsSouthWestToNorthEast } from '../../../src/scene/terrainSplit';
import { LAYER_SIZE, resampleRgba, TerrainTextures, terrainGeometry } from '../../../src/viewer/terrain3d';
import { TERRAIN_COLOURS } from '../../../src/viewer/terrain';
import type { TextureLibrary } from '../../../src/viewer/textureLibrary';

function terrain(landblockId: number): LandblockTerrain {
  const heights = new Float32Array(81);
  const terrainTypes = new Uint8Array(81);
  const roads = new Uint8Array(81);
  for (let i = 0; i < 81; i++) {
    heights[i] = 10 + i * 0.5;
    terrainTypes[i] = i % 7;
    roads[i] = i % 5 === 0 ? 1 : 0;
  }
  return { landblockId, origin: [(landblockId >>> 24) * 192, ((landblockId >>> 16) & 0xff) * 192], heights, terrainTypes, roads, roadWidth: 5, textures: [] };
}

describe('terrainGeometry', () => {
  it.each(['a9b4ffff', '0000ffff', 'fe01ffff'])('cuts every square of 0x%s as the game does', (hex) => {
    const id = parseInt(hex, 16);
    const t = terrain(id);
    const g = terrainGeometry(t);
    const p = g.getAttribute('position');
    const types = g.getAttribute('terrainTypes');
    const roads = g.getAttribute('roads');
    const squareRoads = g.getAttribute('squareRoads');
    const squareCorner = g.getAttribute('squareCorner');
    expect(p.count).toBe(8 * 8 * 6);
    const both = { sw: 0, ne: 0 };
    for (let square = 0; square < 64; square++) {
      const corners = new Set<string>();
      const counts = new Map<string, number>();
      for (let v = square * 6; v < square * 6 + 6; v++) {
        const x = p.getX(v) / 24;
        const y = p.getY(v) / 24;
        const i = x * 9 + y;
        expect(p.getZ(v)).toBe(t.heights[i]);
        const key = `${x},${y}`;
        corners.add(key);
        counts.set(key, (counts.get(key) ?? 0) + 1);
        // The triangle's three corner types and roads, in vertex order, on each of its vertices.
        const first = v - ((v - square * 6) % 3);
        expect(types.getComponent(v, v - first)).toBe(t.terrainTypes[i]);
        expect(roads.getComponent(v, v - first)).toBe(t.roads[i]);
      }
      expect(corners.size).toBe(4);
      const x0 = Math.min(...[...corners].map((c) => Number(c.split(',')[0])));
      const y0 = Math.min(...[...corners].map((c) => Number(c.split(',')[1])));
      // Every vertex knows its square and the roads of all four corners, for the road's width.
      const road = (x: number, y: number) => t.roads[x * 9 + y];
      for (let v = square * 6; v < square * 6 + 6; v++) {
        expect([squareCorner.getX(v), squareCorner.getY(v)]).toEqual([x0, y0]);
        expect([0, 1, 2, 3].map((k) => squareRoads.getComponent(v, k))).toEqual([road(x0, y0), road(x0 + 1, y0), road(x0, y0 + 1), road(x0 + 1, y0 + 1)]);
      }
      // The diagonal's ends are the corners both triangles use.
      const shared = [...counts].filter(([, n]) => n === 2).map(([c]) => c).sort();
      const southWestToNorthEast = splitsSouthWestToNorthEast((id >>> 24) * 8 + x0, ((id >>> 16) & 0xff) * 8 + y0);
      expect(shared).toEqual(southWestToNorthEast ? [`${x0},${y0}`, `${x0 + 1},${y0 + 1}`].sort() : [`${x0 + 1},${y0}`, `${x0},${y0 + 1}`].sort());
      both[southWestToNorthEast ? 'sw' : 'ne']++;
    }
    // The fixture exercises both diagonals.
    expect(both.sw).toBeGreaterThan(0);
    expect(both.ne).toBeGreaterThan(0);
  });

  it('faces every triangle up', () => {
    const p = terrainGeometry(terrain(0xa9b4ffff)).getAttribute('position');
    for (let v = 0; v < p.count; v += 3) {
      const ax = p.getX(v + 1) - p.getX(v), ay = p.getY(v + 1) - p.getY(v);
      const bx = p.getX(v + 2) - p.getX(v), by = p.getY(v + 2) - p.getY(v);
      expect(ax * by - ay * bx).toBeGreaterThan(0);
    }
  });
});

describe('resampleRgba', () => {
  it('keeps a picture of the size, and averages neighbours when halving', () => {
    const two = Uint8Array.of(0, 0, 0, 255, 200, 100, 50, 255, 0, 0, 0, 255, 200, 100, 50, 255);
    expect(resampleRgba(two, 2, 2, 2)).toEqual(two);
    const wide = new Uint8Array(4 * 4 * 4).map((_, i) => (Math.floor(i / 4) % 2 === 0 ? 0 : 200));
    // Each output pixel lies between a dark and a light column.
    expect([...resampleRgba(wide, 4, 4, 2).subarray(0, 4)]).toEqual([100, 100, 100, 100]);
  });
});

describe('TerrainTextures', () => {
  it('starts every layer, to its last pixel, as its terrain type\'s map colour', () => {
    const textures = new TerrainTextures({} as TextureLibrary, () => {});
    const data = (textures.material.uniforms.layers!.value as { image: { data: Uint8Array } }).image.data;
    const layer = LAYER_SIZE * LAYER_SIZE;
    expect(data.length).toBe(layer * 4 * TERRAIN_COLOURS.length);
    TERRAIN_COLOURS.forEach(([r, g, b], type) => {
      const pixels = new Set<string>();
      for (let i = 0; i < layer; i++) pixels.add(data.subarray((type * layer + i) * 4, (type * layer + i) * 4 + 4).join());
      expect([...pixels], `layer ${type}`).toEqual([`${r},${g},${b},255`]);
    });
  });
});
