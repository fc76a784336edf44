// buildLandblockScene against placements worked out apart from it (tests/helpers/placementReference.ts)
// from the same records: every landblock of the sample archive, and seeded hand-made landblocks whose
// hills, roads, buildings and scenes exercise every rule at once. Position within 1 mm, rotation
// within 1e-4.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  buildLandblockScene,
  decodeEnvCell,
  decodeLandblock,
  decodeLandblockInfo,
  decodeRegion,
  decodeScene,
  ZepArchive,
  type EnvCell,
  type Frame,
  type LandblockInfo,
  type LandblockScene,
  type Region,
  type Scene,
  type SceneObject,
} from '../../../src';
import { referencePlacement, type RefFrame, type RefLandblock, type RefPlaced, type RefSceneObject } from '../../helpers/placementReference';
import { frameAt, writeEnvCell, writeLandblock } from '../../helpers/recordWriter';
import { bareCell } from '../../helpers/recordFixtures';
import * as wf from '../../helpers/worldFixtures';
import { writeLandblockInfo, writeRegion, writeScene } from '../../helpers/worldRecords';
import { writeArchive, type TestEntry } from '../../helpers/zepWriter';

const refFrame = (f: Frame): RefFrame => ({
  origin: [f.origin.x, f.origin.y, f.origin.z],
  orientation: [f.orientation.w, f.orientation.x, f.orientation.y, f.orientation.z],
});

const refObject = (o: SceneObject): RefSceneObject => ({ ...o, base: refFrame(o.baseLocation) });

/** The reference's input, read from the archive with the record decoders alone. */
async function referenceInput(archive: ZepArchive, landblockId: number, cellNs: string, portalNs: string): Promise<RefLandblock> {
  const terrain = decodeLandblock(await archive.readFile(cellNs, landblockId), landblockId);
  const region = decodeRegion(await archive.readFile(portalNs, 0x13000000), 0x13000000);
  const infoId = (landblockId - 1) >>> 0;
  const info = terrain.hasObjects !== 0 ? decodeLandblockInfo(await archive.readFile(cellNs, infoId), infoId) : undefined;
  const scenes = new Map<number, RefSceneObject[]>();
  for (const type of region.sceneTypes ?? []) {
    for (const id of type.scenes) {
      if (!scenes.has(id) && (await archive.locate(portalNs, id)) >= 0) {
        scenes.set(id, decodeScene(await archive.readFile(portalNs, id), id).objects.map(refObject));
      }
    }
  }
  const cells = [];
  for (let k = 0; k < (info?.numCells ?? 0); k++) {
    const id = ((landblockId & 0xffff0000) >>> 0) + 0x100 + k;
    let cell: EnvCell;
    try {
      cell = decodeEnvCell(await archive.readFile(cellNs, id), id);
    } catch {
      continue; // a damaged cell: the scene lists it as a problem and places nothing of it
    }
    cells.push({ id, environmentId: cell.environmentId, frame: refFrame(cell.cellPosition), stabs: cell.stabs.map((s) => ({ id: s.stabId, frame: refFrame(s.position) })) });
  }
  return {
    landblockId,
    terrain: terrain.terrain,
    heights: terrain.heights,
    heightTable: region.landDefs.landHeightTable,
    roadWidth: region.landDefs.roadWidth,
    terrainSceneTypes: region.terrain.terrainTypes.map((t) => t.sceneTypes),
    sceneTypes: (region.sceneTypes ?? []).map((t) => t.scenes),
    scenes,
    stabs: (info?.objects ?? []).map((s) => ({ id: s.stabId, frame: refFrame(s.position) })),
    buildings: (info?.buildings ?? []).map((b) => ({ id: b.modelId, frame: refFrame(b.frame) })),
    cells,
  };
}

function expectSamePlacement(scene: LandblockScene, expected: readonly RefPlaced[], what: string): void {
  const describe = (o: { source: string; modelId: number; cellId?: number | undefined }) => `${o.source} 0x${o.modelId.toString(16)} ${o.cellId?.toString(16) ?? ''}`;
  expect(scene.objects.map(describe), what).toEqual(expected.map(describe));
  scene.objects.forEach((o, i) => {
    const e = expected[i]!;
    const at = `${what}: object ${i} (${describe(o)})`;
    o.position.forEach((v, k) => expect(Math.abs(v - e.position[k]!), `${at} position ${k}: ${v} against ${e.position[k]}`).toBeLessThan(1e-3));
    o.rotation.forEach((v, k) => expect(Math.abs(v - e.rotation[k]!), `${at} rotation ${k}: ${v} against ${e.rotation[k]}`).toBeLessThan(1e-4));
    expect(Math.abs(o.scale - e.scale), `${at} scale`).toBeLessThan(1e-6 * Math.max(1, e.scale));
  });
}

const sampleDir = process.env.ZEP_SAMPLE_DIR;

describe.skipIf(sampleDir === undefined)('the sample archive', () => {
  it('places every object of every landblock where the rules put it', async () => {
    const archive = await ZepArchive.open(new Uint8Array(readFileSync(`${sampleDir}/full.zep`)));
    const landblocks = [...archive.entries()].filter((e) => e.fileType === 0xfe).map((e) => e.fileId);
    let scenery = 0;
    for (const id of landblocks) {
      const scene = await buildLandblockScene(archive, id);
      const expected = referencePlacement(await referenceInput(archive, id, 'eor/cell', 'eor/portal'));
      expectSamePlacement(scene, expected, `landblock 0x${id.toString(16)}`);
      scenery += expected.filter((o) => o.source === 'scenery').length;
    }
    expect(scenery, 'the sample grows scenery').toBeGreaterThan(0);
  });
});

// ---- Seeded hand-made landblocks.

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function upright(degrees: number): Frame['orientation'] {
  const half = (degrees * Math.PI) / 360;
  return { w: Math.cos(half), x: 0, y: 0, z: Math.sin(half) };
}

const SCENES = [0x12000001, 0x12000002, 0x12000003, 0x12000004];

function handMadeRegion(): Region {
  const types = Array.from({ length: 32 }, (_, t) => ({
    name: `Type ${t}`,
    colour: 0,
    sceneTypes: Array.from({ length: 32 }, (_, s) => (s === 0 ? 0 : 1 + ((s + t) % 3))),
  }));
  return {
    ...wf.bareRegion,
    partsMask: 0x02,
    landDefs: { ...wf.bareRegion.landDefs, roadWidth: 5, landHeightTable: Float32Array.from({ length: 256 }, (_, i) => i * 0.75 + (i > 100 ? (i - 100) * 2 : 0)) },
    sceneTypes: [
      { tableIndex: 0, scenes: [] },
      { tableIndex: 1, scenes: [SCENES[0]!] },
      { tableIndex: 2, scenes: [SCENES[1]!, SCENES[2]!] },
      { tableIndex: 3, scenes: [SCENES[0]!, SCENES[2]!, SCENES[3]!] },
    ],
    terrain: { ...wf.bareRegion.terrain, terrainTypes: types },
  };
}

function handMadeScene(id: number, random: () => number): Scene {
  const objects = Array.from({ length: 3 + Math.floor(random() * 5) }, (_, j): SceneObject => {
    const minScale = 0.5 + random();
    return wf.sceneObject({
      objectId: [0x01000040, 0x02000041, 0x00000042, 0x01000043][j % 4]!,
      baseLocation: { origin: { x: random() * 30 - 15, y: random() * 30 - 15, z: 0 }, orientation: upright(random() * 360) },
      frequency: random(),
      displaceX: random() < 0.7 ? random() * 12 : 0,
      displaceY: random() < 0.7 ? random() * 12 : 0,
      minScale,
      maxScale: random() < 0.3 ? minScale : minScale * (1 + random()),
      maxRotation: random() < 0.6 ? random() * 360 : 0,
      minSlope: random() < 0.5 ? 0 : 0.9,
      maxSlope: random() < 0.8 ? 1 : 0.97,
      align: random() < 0.2 ? 1 : 0,
      weenieObject: random() < 0.1 ? 0x7000001 : 0,
    });
  });
  return { id, objects };
}

async function handMadeArchive(seed: number, landblockId: number): Promise<ZepArchive> {
  const random = rng(seed);
  const base = (landblockId & 0xffff0000) >>> 0;
  // Hills: a few smooth bumps; roads along a line of vertices and a diagonal.
  const bumps = Array.from({ length: 3 }, () => [random() * 8, random() * 8, 20 + random() * 120] as const);
  const heights = Uint8Array.from({ length: 81 }, (_, i) => {
    const [x, y] = [Math.floor(i / 9), i % 9];
    const h = bumps.reduce((sum, [bx, by, top]) => sum + top * Math.exp(-((x - bx) ** 2 + (y - by) ** 2) / 6), 0);
    return Math.min(255, Math.round(h));
  });
  const roadRow = Math.floor(random() * 9);
  const terrain = Uint16Array.from({ length: 81 }, (_, i) => {
    const [x, y] = [Math.floor(i / 9), i % 9];
    const road = y === roadRow || x === y ? 1 + Math.floor(random() * 3) : 0;
    return road | (Math.floor(random() * 32) << 2) | (Math.floor(random() * 32) << 11);
  });
  const cellCount = 3;
  const buildingAt = () => ({ origin: { x: 12 + Math.floor(random() * 7) * 24, y: 12 + Math.floor(random() * 7) * 24, z: 30 }, orientation: upright(90 * Math.floor(random() * 4)) });
  const info: LandblockInfo = {
    ...wf.bareLandblockInfo,
    id: base | 0xfffe,
    numCells: cellCount,
    objects: [
      { stabId: 0x01000050, position: { origin: { x: random() * 192, y: random() * 192, z: 12 }, orientation: upright(33) } },
      { stabId: 0x00000051, position: frameAt(40, 50, 7) },
      { stabId: 0x03000052, position: frameAt(1, 2, 3) },
    ],
    buildings: [0, 1, 2].map((k) => ({ modelId: 0x01000060 + k, frame: buildingAt(), numLeaves: 1, portals: [] })),
  };
  const cells = Array.from({ length: cellCount }, (_, k): EnvCell => ({
    ...bareCell,
    id: base + 0x100 + k,
    secondId: base + 0x100 + k,
    environmentId: 0x0001 + k,
    cellPosition: { origin: { x: 20 + k * 30, y: 60, z: -20 - k }, orientation: upright(k * 45) },
    flags: 0x02,
    stabs: [{ stabId: 0x01000070 + k, position: { origin: { x: 21 + k * 30, y: 61, z: -19 }, orientation: upright(10) } }],
  }));
  const entries: TestEntry[] = [];
  const cell = (fileId: number, fileType: number, payload: Uint8Array) => entries.push({ namespace: 'eor/cell', fileId, fileType, payload });
  cell(base | 0xffff, 0xfe, writeLandblock({ id: base | 0xffff, hasObjects: 1, terrain, heights }));
  cell(base | 0xfffe, 0xff, writeLandblockInfo(info));
  cells.forEach((c) => cell(c.id, 0xfd, writeEnvCell(c)));
  entries.push({ namespace: 'eor/portal', fileId: 0x13000000, fileType: 0x13, payload: writeRegion(handMadeRegion()) });
  for (const id of SCENES) entries.push({ namespace: 'eor/portal', fileId: id, fileType: 0x12, payload: writeScene(handMadeScene(id, random)) });
  return ZepArchive.open(writeArchive(entries));
}

describe('hand-made landblocks', () => {
  it.each([
    [1, 0xa9b4ffff],
    [2, 0x0000ffff],
    [3, 0xfefeffff],
    [4, 0x7f12ffff],
    [5, 0x12c3ffff],
    [6, 0xa9b5ffff],
  ])('seed %i, landblock 0x%s: every object where the rules put it', async (seed, landblockId) => {
    const archive = await handMadeArchive(seed, landblockId);
    const scene = await buildLandblockScene(archive, landblockId);
    const expected = referencePlacement(await referenceInput(archive, landblockId, 'eor/cell', 'eor/portal'));
    expect(expected.filter((o) => o.source === 'scenery').length, 'the seed grows scenery').toBeGreaterThan(0);
    expectSamePlacement(scene, expected, `seed ${seed}`);
  });
});
