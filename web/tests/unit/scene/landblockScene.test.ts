// buildLandblockScene on hand-made landblocks, one rule at a time: model ids, world offsets, the
// order of sources, scenery's choices, turns, drops, heights, headings and scales, damaged and missing
// records ending in problems, and aborts; each with the records decoded on the calling thread and in
// a decode pool. The pseudo-random numbers are computed here in BigInt from
// their definitions, apart from the module's 32-bit arithmetic.

import { beforeAll, describe, expect, it } from 'vitest';
import {
  buildLandblockScene,
  ZepArchive,
  type EnvCell,
  type Frame,
  type LandblockInfo,
  type LandblockScene,
  type OpenOptions,
  type PlacedObject,
  type Region,
  type Scene,
  type SceneObject,
} from '../../../src';
import * as fx from '../../helpers/recordFixtures';
import { frameAt, writeEnvCell, writeLandblock } from '../../helpers/recordWriter';
import * as wf from '../../helpers/worldFixtures';
import { writeLandblockInfo, writeRegion, writeScene } from '../../helpers/worldRecords';
import { CountingSource } from '../../helpers/countingSource';
import { FakeWorker } from '../../helpers/fakeWorker';
import { writeArchive, type TestEntry } from '../../helpers/zepWriter';

const LB = 0xa9b4ffff;
const INFO = 0xa9b4fffe;
const [BX, BY] = [0xa9, 0xb4];
const [OX, OY] = [BX * 192, BY * 192];
const SCENE_A = 0x12000001;
const SCENE_B = 0x12000002;
const SCENE_C = 0x12000003;

// ---- The definitions, in BigInt.
const M = 1n << 32n;
const frac = (v: bigint) => Number(((v % M) + M) % M) / 2 ** 32;
const r = (gx: bigint, gy: bigint, s: number) => frac(1813693831n * gy - BigInt(s) * (1360117743n * gx * gy + 1888038839n) - 1109124029n * gx);
const u = (gx: bigint, gy: bigint) => frac((712977289n * gx + 1813693831n) * gy - 1109124029n * gx + 2139937281n);
const q = (gx: bigint, gy: bigint) => frac(1813693831n * gy - gx * (1870387557n * gy + 1109124029n) - 402451965n);
const splitsSwNe = (x: bigint, y: bigint) => ((((y * (214614067n * x + 1813693831n) - 1109124029n * x - 1369149221n) % M) + M) % M) >= 1n << 31n;
const global = (vertex: number): [bigint, bigint] => [BigInt(BX * 8 + Math.floor(vertex / 9)), BigInt(BY * 8 + (vertex % 9))];
const quadrant = (vertex: number) => Math.floor(q(...global(vertex)) * 4);
/** The base offset that the vertex's turn brings to (dx, dy). */
function unturned(vertex: number, [dx, dy]: readonly [number, number]): [number, number] {
  switch (quadrant(vertex)) {
    case 3: return [-dy, dx];
    case 2: return [-dx, -dy];
    case 1: return [dy, -dx];
    default: return [dx, dy];
  }
}
/** Inner vertices (1 to 7 on both axes), one per quarter turn. */
const byQuadrant = [0, 1, 2, 3].map((k) => {
  for (let i = 0; i < 81; i++) if (Math.floor(i / 9) % 8 !== 0 && i % 9 % 8 !== 0 && quadrant(i) === k) return i;
  throw new Error(`no inner vertex turns ${k} quarters`);
});
const V = byQuadrant[0]!;
const corner = (vertex: number): [number, number] => [Math.floor(vertex / 9) * 24, (vertex % 9) * 24];
const turnZ = (degrees: number) => [Math.cos((-degrees * Math.PI) / 360), 0, 0, Math.sin((-degrees * Math.PI) / 360)];

// ---- Terrain words: type 0 grows nothing; type 1 grows scene type 0 (scene A) with scenery bits 1,
// scene type 1 (scenes A, B, C) with bits 2; bits 0 name a scene type the Region lacks.
const GROWS = (1 << 2) | (1 << 11);
const GROWS_ONE_OF_THREE = (1 << 2) | (2 << 11);
const ROAD = 1;

const region: Region = {
  ...wf.bareRegion,
  partsMask: 0x02,
  landDefs: { ...wf.bareRegion.landDefs, roadWidth: 5, landHeightTable: Float32Array.from({ length: 256 }, (_, i) => i) },
  sceneTypes: [
    { tableIndex: 0, scenes: [SCENE_A] },
    { tableIndex: 1, scenes: [SCENE_A, SCENE_B, SCENE_C] },
  ],
  terrain: {
    ...wf.bareRegion.terrain,
    terrainTypes: [
      { name: 'Barren', colour: 0, sceneTypes: [] },
      { name: 'Grass', colour: 0, sceneTypes: [0xff, 0, 1] },
    ],
    textures: [{ ...wf.region.terrain.textures[0]!, terrainType: 1, textureId: 0x05000777, texTiling: 3, detailTextureId: 0x05000778, detailTexTiling: 5 }],
  },
};

const tree = (fields: Partial<SceneObject> = {}) => wf.sceneObject({ objectId: 0x01000040, frequency: 1, ...fields });

interface Block {
  terrain?: (words: number[]) => void;
  /** Height bytes (metres, through the Region's table) by vertex x and y. */
  heights?: (x: number, y: number) => number;
  hasObjects?: number;
  info?: LandblockInfo | Uint8Array | null;
  scenes?: Record<number, Scene | Uint8Array>;
  cells?: Record<number, EnvCell | Uint8Array>;
  region?: Region | Uint8Array | null;
  labels?: [cell: string, portal: string];
  omitTerrain?: boolean;
}

const bytesOf = <T>(value: T | Uint8Array, write: (v: T) => Uint8Array) => (value instanceof Uint8Array ? value : write(value));

function archiveBytes(block: Block = {}): Uint8Array {
  const [cellNs, portalNs] = block.labels ?? ['eor/cell', 'eor/portal'];
  const words = new Array<number>(81).fill(0);
  block.terrain?.(words);
  const entries: TestEntry[] = [];
  const cell = (fileId: number, fileType: number, payload: Uint8Array) => entries.push({ namespace: cellNs, fileId, fileType, payload });
  const portal = (fileId: number, payload: Uint8Array) => entries.push({ namespace: portalNs, fileId, fileType: fileId >>> 24, payload });
  if (!block.omitTerrain) {
    const heights = Uint8Array.from({ length: 81 }, (_, i) => block.heights?.(Math.floor(i / 9), i % 9) ?? 0);
    cell(LB, 0xfe, writeLandblock({ id: LB, hasObjects: block.hasObjects ?? 1, terrain: Uint16Array.from(words), heights }));
  }
  if (block.info !== null) cell(INFO, 0xff, bytesOf(block.info ?? wf.bareLandblockInfo, writeLandblockInfo));
  for (const [id, c] of Object.entries(block.cells ?? {})) cell(Number(id), 0xfd, bytesOf(c, writeEnvCell));
  if (block.region !== null) portal(0x13000000, bytesOf(block.region ?? region, writeRegion));
  const scenes = block.scenes ?? { [SCENE_A]: { id: SCENE_A, objects: [tree()] } };
  for (const [id, s] of Object.entries(scenes)) portal(Number(id), bytesOf(s, writeScene));
  entries.push({ namespace: portalNs, fileId: 0x01000040, fileType: 1, payload: new Uint8Array(8) });
  return writeArchive(entries);
}

/** How the archives of the tests under way decode: set by the mode each suite runs in. */
let decoding: OpenOptions = {};
const open = (block: Block = {}) => ZepArchive.open(archiveBytes(block), decoding);

const build = async (block: Block = {}, options = {}) => buildLandblockScene(await open(block), LB, options);
const scenery = (scene: LandblockScene) => scene.objects.filter((o) => o.source === 'scenery');
const growing = (vertex: number, word = GROWS) => (words: number[]) => {
  words[vertex] = word;
};
const near = (actual: readonly number[], expected: readonly number[]) => {
  expect(actual.length).toBe(expected.length);
  actual.forEach((v, i) => expect(v, `component ${i} of [${actual.join(', ')}]`).toBeCloseTo(expected[i]!, 9));
};

/** One object of scene A, placed `offset` metres from vertex `vertex` after its turn. */
async function growOne(vertex: number, offset: readonly [number, number], fields: Partial<SceneObject> = {}, block: Block = {}): Promise<LandblockScene> {
  const [bx, by] = unturned(vertex, offset);
  const object = tree({ baseLocation: frameAt(bx, by), ...fields });
  return build({ terrain: growing(vertex), scenes: { [SCENE_A]: { id: SCENE_A, objects: [object] } }, ...block });
}

const modes: [string, OpenOptions][] = [
  ['on the calling thread', { workers: 0 }],
  ['in a pool of two workers', { workers: 2, createWorker: () => new FakeWorker(), inlineBytes: 0 }],
];

describe.each(modes)('records decoded %s', (_, options) => {
  beforeAll(() => {
    decoding = options;
  });

  describe('stabs, buildings and cells', () => {
    const turned: Frame = { origin: { x: 10, y: 20, z: 30 }, orientation: { w: 0.5, x: 0.5, y: 0.5, z: 0.5 } };
    const info: LandblockInfo = {
      ...wf.bareLandblockInfo,
      id: INFO,
      numCells: 2,
      objects: [
        { stabId: 0x00000020, position: frameAt(12, 34, 5) },
        { stabId: 0x05000001, position: frameAt(1) },
        { stabId: 0x01000010, position: turned },
      ],
      buildings: [{ modelId: 0x01000030, frame: frameAt(100, 150, -10), numLeaves: 0, portals: [] }],
    };
    const cells = {
      0xa9b40100: { ...fx.bareCell, id: 0xa9b40100, flags: 2, environmentId: 0x0123, cellPosition: frameAt(50, 60, -20), stabs: [{ stabId: 0x02000050, position: turned }, { stabId: 0x7f000001, position: turned }] },
      0xa9b40101: { ...fx.bareCell, id: 0xa9b40101, environmentId: 0x0124, cellPosition: turned },
    };

    it('places each in world metres, sources in order, bare ids as setups, other types left out with a problem', async () => {
      const scene = await build({ info, cells });
      const at = (x: number, y: number, z: number): [number, number, number] => [x + OX, y + OY, z];
      const still: [number, number, number, number] = [1, 0, 0, 0];
      const turnedRotation: [number, number, number, number] = [0.5, 0.5, 0.5, 0.5];
      expect(scene.objects).toEqual<PlacedObject[]>([
        { source: 'stab', modelId: 0x02000020, position: at(12, 34, 5), rotation: still, scale: 1 },
        { source: 'stab', modelId: 0x01000010, position: at(10, 20, 30), rotation: turnedRotation, scale: 1 },
        { source: 'building', modelId: 0x01000030, position: at(100, 150, -10), rotation: still, scale: 1 },
        { source: 'cell', modelId: 0x0d000123, cellId: 0xa9b40100, position: at(50, 60, -20), rotation: still, scale: 1 },
        { source: 'cell', modelId: 0x0d000124, cellId: 0xa9b40101, position: at(10, 20, 30), rotation: turnedRotation, scale: 1 },
        { source: 'cell-stab', modelId: 0x02000050, cellId: 0xa9b40100, position: at(10, 20, 30), rotation: turnedRotation, scale: 1 },
      ]);
      expect(scene.problems.map((p) => p.recordId)).toEqual([INFO, 0xa9b40100]);
      expect(scene.problems[0]!.message).toContain('0x05000001');
      expect(scene.problems[1]!.message).toContain('0x7F000001');
    });

    it('leaves the cells out when asked, and reads no LandblockInfo when the terrain says it has no objects', async () => {
      expect((await build({ info, cells }, { cells: false })).objects.map((o) => o.source)).toEqual(['stab', 'stab', 'building']);
      const none = await build({ info, cells, hasObjects: 0 });
      expect([none.objects, none.problems]).toEqual([[], []]);
    });

    it('uses the LandblockInfo of a landblock whose terrain record is missing', async () => {
      const scene = await build({ info, cells, omitTerrain: true });
      expect(scene.terrain).toBeUndefined();
      expect(scene.objects.filter((o) => o.source === 'stab').length).toBe(2);
      expect(scene.problems[0]).toEqual({ recordId: LB, message: 'Landblock 0xA9B4FFFF is not in the archive' });
    });
  });

  describe('terrain', () => {
    it('takes heights in metres from the Region\'s table, types and roads from the terrain words, textures by type', async () => {
      const scene = await build({
        terrain: (w) => {
          w[10] = (1 << 2) | ROAD;
          w[80] = (31 << 2) | 3 | (5 << 11);
        },
        heights: (x, y) => x * 10 + y,
        region: { ...region, landDefs: { ...region.landDefs, landHeightTable: Float32Array.from({ length: 256 }, (_, i) => i * 0.5) } },
      });
      const t = scene.terrain!;
      expect(t.origin).toEqual([OX, OY]);
      expect([t.heights[0], t.heights[10], t.heights[80]]).toEqual([0, 5.5, 44]);
      expect([t.terrainTypes[10], t.roads[10], t.terrainTypes[80], t.roads[80], t.terrainTypes[0], t.roads[0]]).toEqual([1, 1, 31, 3, 0, 0]);
      expect(t.textures.length).toBe(32);
      expect(t.textures[1]).toEqual({ terrainType: 1, textureId: 0x05000777, tiling: 3, detailTextureId: 0x05000778, detailTiling: 5 });
      expect(t.textures[0]).toBeUndefined();
    });
  });

  describe('scenery', () => {
    it.each([0, 1, 2, 3])('turns a vertex\'s offsets by its quarter turns (%i)', async (k) => {
      const vertex = byQuadrant[k]!;
      const [bx, by] = [3, 1];
      const expected = [[bx, by], [-by, bx], [-bx, -by], [by, -bx]][k]!;
      const scene = await build({ terrain: growing(vertex), scenes: { [SCENE_A]: { id: SCENE_A, objects: [tree({ baseLocation: frameAt(bx, by) })] } } });
      const [cx, cy] = corner(vertex);
      expect(scenery(scene).map((o) => o.position)).toEqual([[OX + cx + expected[0]!, OY + cy + expected[1]!, 0]]);
    });

    it('grows an object only where its odds allow and never a weenie object', async () => {
      const odds = r(...global(V), 23399);
      const placed = async (fields: Partial<SceneObject>) => scenery(await growOne(V, [3, 1], fields)).length;
      expect(await placed({ frequency: Math.fround(odds + 1e-3) })).toBe(1);
      expect(await placed({ frequency: Math.fround(odds - 1e-3) })).toBe(0);
      expect(await placed({ weenieObject: 1 })).toBe(0);
      // Object j of a scene draws its own odds (seed 23399 + j).
      const [second, third] = [r(...global(V), 23400), r(...global(V), 23401)];
      const objects = [tree(), tree({ objectId: 0x01000041, frequency: Math.fround(second + 1e-3) }), tree({ objectId: 0x01000042, frequency: Math.fround(third - 1e-3) })];
      const scene = await build({ terrain: growing(V), scenes: { [SCENE_A]: { id: SCENE_A, objects } } });
      expect(scenery(scene).map((o) => o.modelId)).toEqual([0x01000040, 0x01000041]);
    });

    it('picks the vertex\'s scene among its scene type\'s by the choice fraction', async () => {
      const objects = (id: number) => ({ id, objects: [tree({ objectId: 0x01000000 + (id & 0xff), baseLocation: frameAt(...unturned(V, [2, 2])) })] });
      const scene = await build({ terrain: growing(V, GROWS_ONE_OF_THREE), scenes: { [SCENE_A]: objects(SCENE_A), [SCENE_B]: objects(SCENE_B), [SCENE_C]: objects(SCENE_C) } });
      expect(scenery(scene).map((o) => o.modelId)).toEqual([0x01000001 + Math.floor(3 * u(...global(V)))]);
    });

    it('displaces, turns, scales and sets the heading by the object\'s own fractions', async () => {
      const [gx, gy] = global(V);
      const object = tree({ baseLocation: frameAt(1, 2), displaceX: 2, displaceY: 3, maxRotation: 90, minScale: 0.5, maxScale: 2 });
      const scene = await build({ terrain: growing(V), scenes: { [SCENE_A]: { id: SCENE_A, objects: [object] } } });
      const [o] = scenery(scene);
      const [cx, cy] = corner(V);
      near(o!.position, [OX + cx + 1 + 2 * r(gx, gy, 45773), OY + cy + 2 + 3 * r(gx, gy, 72719), 0]);
      near(o!.rotation, turnZ(90 * r(gx, gy, 63127)));
      expect(o!.scale).toBeCloseTo(0.5 * 4 ** r(gx, gy, 32593), 12);
      // Displacement of 0 or less leaves the base offset; equal scales need no fraction.
      const plain = scenery(await growOne(V, [3, 1], { displaceX: -4, displaceY: 0, minScale: 1.5, maxScale: 1.5 }))[0]!;
      expect([plain.position[0] - OX - cx, plain.position[1] - OY - cy, plain.scale]).toEqual([3, 1, 1.5]);
    });

    it('turns an aligned object to face down its slope, and stands it at the slope\'s height', async () => {
      // Heights rise 4 m a square eastward: the normal leans west, so the negated one heads east (90).
      const scene = await growOne(V, [6, 3], { align: 1, maxRotation: 360 }, { heights: (x) => 4 * x });
      const [o] = scenery(scene);
      const x = corner(V)[0] + 6;
      expect(o!.position[2]).toBeCloseTo(x / 6, 9);
      near(o!.rotation, turnZ(90));
    });

    it('takes the height from the triangle the game cuts the square into', async () => {
      // Only the square's north-east corner is raised: the two cuts give different heights 3/4 east, 1/2 north.
      const [vx, vy] = [Math.floor(V / 9), V % 9];
      const scene = await growOne(V, [18, 12], {}, { heights: (x, y) => (x === vx + 1 && y === vy + 1 ? 24 : 0) });
      const expected = splitsSwNe(BigInt(BX * 8 + vx), BigInt(BY * 8 + vy)) ? 12 : 6;
      expect(scenery(scene)[0]!.position[2]).toBeCloseTo(expected, 9);
    });

    const cases: [string, Partial<SceneObject>, Block, [number, number]?][] = [
      ['on a road at its vertex', {}, { terrain: growing(V, GROWS | ROAD) }],
      // Midway along the south side of the square south of the vertex, 4 m in: 12 m from either road corner.
      ['on a road along a square\'s side', {}, { terrain: (w) => { w[V] = GROWS; w[V - 1] = ROAD; w[V + 8] = ROAD; } }, [12, -20]],
      ['in a square holding a building', {}, { info: { ...wf.bareLandblockInfo, buildings: [{ modelId: 0x01000030, frame: frameAt(corner(V)[0] + 20, corner(V)[1] + 20), numLeaves: 0, portals: [] }] } }],
      ['on a slope steeper than its least normal z allows', { minSlope: 0.8 }, { heights: (x) => 24 * x }],
      ['on flat ground above its greatest normal z', { maxSlope: 0.99 }, {}],
    ];
    it.each(cases)('drops an object %s', async (_, fields, block, offset = [3, 1]) => {
      expect(scenery(await growOne(V, offset, fields, block))).toEqual([]);
    });

    it('keeps what the dropping cases would drop, once the cause is away', async () => {
      // The same offsets beside a road two squares off, a building in the next square, a gentler slope.
      const besides: [Partial<SceneObject>, Block, [number, number]][] = [
        [{}, { terrain: (w) => { w[V] = GROWS; w[V + 18] = ROAD; } }, [3, 1]],
        [{}, { terrain: (w) => { w[V] = GROWS; w[V + 8] = ROAD; } }, [12, -20]],
        [{}, { info: { ...wf.bareLandblockInfo, buildings: [{ modelId: 0x01000030, frame: frameAt(corner(V)[0] + 30, corner(V)[1] + 20), numLeaves: 0, portals: [] }] } }, [3, 1]],
        [{ minSlope: 0.7 }, { heights: (x) => 24 * x }, [3, 1]],
        [{ maxSlope: 1 }, {}, [3, 1]],
      ];
      for (const [fields, block, offset] of besides) expect(scenery(await growOne(V, offset, fields, block)).length).toBe(1);
    });

    it('drops what falls outside the landblock: an east-edge vertex\'s own point belongs to the next one', async () => {
      const edge = [0, 1, 2, 3].map((k) => 72 + k).find((i) => i % 9 !== 0)!;
      expect(scenery(await growOne(edge, [0, 0]))).toEqual([]);
      expect(scenery(await growOne(edge, [-0.5, 0])).length).toBe(1);
      const west = 1;
      expect(scenery(await growOne(west, [-0.5, 3]))).toEqual([]);
    });

    it('grows nothing where the scenery bits name no scene type, or with scenery turned off', async () => {
      expect(scenery(await build({ terrain: growing(V, 1 << 2) }))).toEqual([]);
      expect(scenery(await build({ terrain: growing(V) }, { scenery: false }))).toEqual([]);
    });
  });

  describe('missing and damaged records', () => {
    const cut = (bytes: Uint8Array, n: number) => bytes.subarray(0, bytes.length - n);
    const info: LandblockInfo = { ...wf.bareLandblockInfo, id: INFO, numCells: 3, objects: [{ stabId: 0x01000010, position: frameAt(1) }] };
    const cells = {
      0xa9b40100: { ...fx.bareCell, id: 0xa9b40100, environmentId: 1 },
      0xa9b40101: cut(writeEnvCell({ ...fx.bareCell, id: 0xa9b40101 }), 10),
    };
    const sound: Block = { info, cells, terrain: growing(V) };

    it.each<[string, Block, number, (s: LandblockScene) => unknown, unknown]>([
      ['a cell that does not decode, and one not in the archive', {}, 0xa9b40101, (s) => s.objects.map((o) => o.cellId ?? o.source), ['stab', 'scenery', 0xa9b40100]],
      ['a LandblockInfo that does not decode', { info: cut(writeLandblockInfo(info), 4) }, INFO, (s) => s.objects.map((o) => o.source), ['scenery']],
      ['a LandblockInfo the terrain promises but the archive lacks', { info: null }, INFO, (s) => s.objects.map((o) => o.source), ['scenery']],
      ['a Scene that does not decode', { scenes: { [SCENE_A]: cut(writeScene({ id: SCENE_A, objects: [tree()] }), 1) } }, SCENE_A, (s) => s.objects.map((o) => o.source), ['stab', 'cell']],
      ['a Scene not in the archive', { scenes: {} }, SCENE_A, (s) => s.terrain !== undefined, true],
      ['a scenery object of no placeable type', { scenes: { [SCENE_A]: { id: SCENE_A, objects: [tree({ objectId: 0x06000001 })] } } }, SCENE_A, (s) => scenery(s), []],
      ['a Region that does not decode', { region: cut(writeRegion(region), 8) }, 0x13000000, (s) => [s.terrain, s.objects.map((o) => o.source)], [undefined, ['stab', 'cell']]],
      ['a Region with a land surface type no reader knows', { region: { ...region, terrain: { ...region.terrain, landSurfaceType: 1 } } }, 0x13000000, (s) => s.terrain, undefined],
      ['a Region not in the archive', { region: null }, 0x13000000, (s) => s.objects.length, 2],
    ])('%s: listed as a problem, the rest built', async (_, change, recordId, pick, expected) => {
      const scene = await build({ ...sound, ...change });
      expect(scene.problems.map((p) => p.recordId)).toContain(recordId);
      expect(pick(scene)).toEqual(expected);
    });

    it('words problems with the decoder\'s error or the archive\'s absence', async () => {
      const scene = await build(sound);
      expect(scene.problems).toEqual([
        { recordId: 0xa9b40101, message: expect.stringMatching(/^Truncated: EnvCell 0xA9B40101, field /) },
        { recordId: 0xa9b40102, message: 'EnvCell 0xA9B40102 is not in the archive' },
      ]);
    });
  });

  describe('namespaces', () => {
    it('finds the landblock\'s and the Region\'s namespaces under any labels, or takes them as given', async () => {
      const block: Block = { labels: ['dereth/cells', 'dereth/portal'], info: { ...wf.bareLandblockInfo, objects: [{ stabId: 0x01000010, position: frameAt(1) }] }, terrain: growing(V) };
      const found = await build(block);
      expect([found.problems, found.objects.map((o) => o.source)]).toEqual([[], ['stab', 'scenery']]);
      const given = await build(block, { namespaces: { cell: 'dereth/cells', portal: 'nowhere' } });
      expect([given.problems.map((p) => p.recordId), given.objects.map((o) => o.source), given.terrain]).toEqual([[0x13000000], ['stab'], undefined]);
    });
  });

  describe('reads', () => {
    it('go out in batches that the archive merges, not one request per record', async () => {
      const cells = Object.fromEntries(Array.from({ length: 30 }, (_, k) => [0xa9b40100 + k, { ...fx.bareCell, id: 0xa9b40100 + k }]));
      const source = new CountingSource(archiveBytes({ info: { ...wf.bareLandblockInfo, numCells: 30 }, cells, terrain: growing(V) }));
      const archive = await ZepArchive.open(source, { index: 'whole', ...decoding });
      const before = source.reads;
      const scene = await buildLandblockScene(archive, LB);
      expect(scene.objects.length).toBe(31);
    expect(archive.workers).toBe(options.workers);
      // Terrain, LandblockInfo and Region together, then the Scene and 30 cells together.
      expect(source.reads - before).toBeLessThanOrEqual(2);
    });
  });

  describe('abort', () => {
    it('rejects with the signal\'s reason, before or while reading, and never as a problem', async () => {
      const archive = await open({ terrain: growing(V) });
      const reason = new Error('left the landblock');
      await expect(buildLandblockScene(archive, LB, { signal: AbortSignal.abort(reason) })).rejects.toBe(reason);
      const controller = new AbortController();
      const pending = buildLandblockScene(archive, LB, { signal: controller.signal });
      controller.abort(reason);
      await expect(pending).rejects.toBe(reason);
      // A read the abort fails midway (after the namespaces are known) rejects too.
      for (let ticks = 0; ticks < 12; ticks++) {
        const later = new AbortController();
        const run = buildLandblockScene(archive, LB, { signal: later.signal });
        for (let t = 0; t < ticks; t++) await Promise.resolve();
        later.abort(reason);
        const outcome = await run.then((s) => s, (e: unknown) => e);
        if (outcome !== reason) expect((outcome as LandblockScene).problems).toEqual([]);
      }
    });
  });

  describe('a neighbourhood', () => {
    /** The 3 x 3 landblocks around (BX, BY), each growing scene A at one vertex and scene B at another. */
    const neighbourhood = () => {
      const ids = [-1, 0, 1].flatMap((dx) => [-1, 0, 1].map((dy) => (((BX + dx) << 24) | ((BY + dy) << 16) | 0xffff) >>> 0));
      const words = new Array<number>(81).fill(0);
      words[V] = GROWS;
      words[byQuadrant[1]!] = GROWS_ONE_OF_THREE;
      const entries: TestEntry[] = ids.map((id) => ({
        namespace: 'eor/cell',
        fileId: id,
        fileType: 0xfe,
        payload: writeLandblock({ id, hasObjects: 0, terrain: Uint16Array.from(words), heights: new Uint8Array(81) }),
      }));
      entries.push({ namespace: 'eor/portal', fileId: 0x13000000, fileType: 0x13, payload: writeRegion(region) });
      for (const sceneId of [SCENE_A, SCENE_B, SCENE_C]) entries.push({ namespace: 'eor/portal', fileId: sceneId, fileType: 0x12, payload: writeScene({ id: sceneId, objects: [tree()] }) });
      return { ids, bytes: writeArchive(entries) };
    };

    /** Counts the records the archive is asked to decode, by kind and id. */
    function counted(archive: ZepArchive, onRead?: (kind: string) => void): Map<string, number> {
      const asked = new Map<string, number>();
      const readRecord = archive.readRecord.bind(archive);
      archive.readRecord = (namespace, fileId, kind, readOptions) => {
        const key = `${kind} ${fileId.toString(16)}`;
        asked.set(key, (asked.get(key) ?? 0) + 1);
        const read = readRecord(namespace, fileId, kind, readOptions);
        onRead?.(kind);
        return read;
      };
      return asked;
    }

    it('decodes the Region and each Scene once for nine landblocks built together, and again after', async () => {
      const { ids, bytes } = neighbourhood();
      const archive = await ZepArchive.open(bytes, decoding);
      const asked = counted(archive);
      const scenes = await Promise.all(ids.map((id) => buildLandblockScene(archive, id)));
      const again = await Promise.all(ids.map((id) => buildLandblockScene(archive, id)));
      for (const scene of [...scenes, ...again]) {
        expect(scene.problems).toEqual([]);
        expect(scene.terrain).toBeDefined();
      }
      expect(again).toEqual(scenes);
      expect(scenes.every((s) => s.objects.some((o) => o.source === 'scenery'))).toBe(true);
      const sceneIds = [...asked.keys()].filter((k) => k.startsWith('Scene '));
      expect(sceneIds.length).toBeGreaterThan(1);
      for (const key of sceneIds) expect(asked.get(key), key).toBe(1);
      expect(asked.get('Region 13000000')).toBe(1);
      expect(asked.get('Landblock ' + ids[4]!.toString(16))).toBe(2);
    });

    it('fails only the scene that walked away; a Region abandoned by all is read again by the next', async () => {
      const { ids, bytes } = neighbourhood();
      const archive = await ZepArchive.open(bytes, decoding);
      const reason = new Error('walked away');
      const leaving = new AbortController();
      // Aborted once the Region's read is under way, shared with the scene that stays.
      const asked = counted(archive, (kind) => kind === 'Region' && queueMicrotask(() => leaving.abort(reason)));
      const [left, stayed] = await Promise.allSettled([
        buildLandblockScene(archive, ids[0]!, { signal: leaving.signal }),
        buildLandblockScene(archive, ids[1]!),
      ]);
      expect(left).toEqual({ status: 'rejected', reason });
      expect(stayed).toMatchObject({ status: 'fulfilled', value: { problems: [], terrain: expect.anything() } });
      expect(asked.get('Region 13000000')).toBe(1);

      const alone = new AbortController();
      const fresh = await ZepArchive.open(bytes, decoding);
      const freshAsked = counted(fresh, (kind) => kind === 'Region' && queueMicrotask(() => alone.abort(reason)));
      await expect(buildLandblockScene(fresh, ids[0]!, { signal: alone.signal })).rejects.toBe(reason);
      const next = await buildLandblockScene(fresh, ids[0]!);
      expect([next.problems, next.terrain !== undefined]).toEqual([[], true]);
      expect(freshAsked.get('Region 13000000')).toBe(2);
    });
  });
});
