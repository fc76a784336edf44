// An archive whose records have known shapes, for the viewer's pictures: a cube, a setup of two
// placed cubes, an Environment with a cube-shaped room and cells that use it, and a 3 x 3 block
// of landblocks whose terrain types and heights say which way is north and east.

import type { BspTree, CellStruct, GfxObj, Landblock, SetupModel } from '../../src/records';
import { frameAt, polygon, sphereOf, v3, vertex, writeEnvCell, writeEnvironment, writeGfxObj, writeLandblock, writeSetup, writeSurface } from './recordWriter';
import { textureEntries } from './textureArchive';
import { writeArchive, type Compressor, type TestEntry } from './zepWriter';

const none = new Uint16Array(0);
const leafTree = (flavour: BspTree['flavour']): BspTree => ({
  flavour,
  nodes: [
    flavour === 'physics'
      ? { type: 'leaf', leafIndex: 0, solid: 1, sphere: sphereOf(1), polygons: none }
      : { type: 'leaf', leafIndex: 0, solid: 0, sphere: null, polygons: none },
  ],
});

/** A cube of half-size `h` about the origin: six quads, one surface each. */
function cube(h: number) {
  const vertices = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => vertex(i, i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
  const faces = [
    [0, 2, 3, 1],
    [4, 5, 7, 6],
    [0, 1, 5, 4],
    [2, 6, 7, 3],
    [0, 4, 6, 2],
    [1, 3, 7, 5],
  ];
  return {
    vertices,
    drawing: faces.map((f, i) => polygon(i, f, { posSurface: i })),
    physics: faces.map((f, i) => polygon(i, f, { uvFlags: 0x04 })),
  };
}

export const CUBE_ID = 0x01000001;
export const CUBE_COLOURS = [0xffd04040, 0xffd0a040, 0xff80c040, 0xff40c0a0, 0xff4080d0, 0xffa050d0];
/** Physics polygons only, like a pruned graphics object. */
export const PHYSICS_CUBE_ID = 0x01000002;
export const SETUP_ID = 0x02000001;
export const MISSING_PART_ID = 0x01000099;
export const ENVIRONMENT_ID = 0x0d000001;
export const CELL_ID = 0xa9b40100;
/** A cell whose Environment the archive lacks. */
export const ORPHAN_CELL_ID = 0xa9b40101;
export const ORPHAN_ENVIRONMENT_ID = 0x0d000077;

function gfxObj(id: number, h: number, drawing: boolean): GfxObj {
  const c = cube(h);
  return {
    id,
    flags: drawing ? 0x03 : 0x01,
    surfaces: [1, 2, 3, 4, 5, 6].map((s) => 0x08000000 + s),
    vertexType: 1,
    vertices: c.vertices,
    physicsPolygons: c.physics,
    physicsBsp: leafTree('physics'),
    sortCenter: v3(0, 0, 0),
    drawingPolygons: drawing ? c.drawing : [],
    drawingBsp: drawing ? leafTree('drawing') : null,
    degradeId: null,
  };
}

/**
 * Parts: the cube at x = -3; the cube at x = +3 scaled by 2; a part the archive lacks. The default
 * placement (key 0x65) comes second, after a placement that would pile everything at the origin.
 */
const setup: SetupModel = {
  id: SETUP_ID,
  flags: 0x02,
  partIds: [CUBE_ID, CUBE_ID, MISSING_PART_ID],
  parentIndices: [],
  defaultScales: [v3(1, 1, 1), v3(2, 2, 2), v3(1, 1, 1)],
  holdingLocations: [],
  connectionPoints: [],
  placementFrames: [
    { key: 0, frames: [frameAt(0), frameAt(0), frameAt(0)], hooks: [] },
    { key: 0x65, frames: [frameAt(-3), frameAt(3), frameAt(0)], hooks: [] },
  ],
  cylSpheres: [],
  spheres: [],
  height: 2,
  radius: 1,
  stepUpHeight: 0,
  stepDownHeight: 0,
  sortingSphere: sphereOf(1),
  selectionSphere: sphereOf(1),
  lights: [],
  defaultAnimation: null,
  defaultScript: null,
  defaultMotionTable: null,
  defaultSoundTable: null,
  defaultScriptTable: null,
};

const room = (key: number, h: number): CellStruct => {
  const c = cube(h);
  return {
    key,
    vertexType: 1,
    vertices: c.vertices,
    polygons: c.drawing,
    portals: none,
    cellBsp: leafTree('splitOnly'),
    physicsPolygons: c.physics,
    physicsBsp: leafTree('physics'),
    drawingBsp: leafTree('drawing'),
  };
};

const cell = (id: number, environmentId: number, x: number) => ({
  id,
  flags: 0,
  secondId: id,
  surfaces: none,
  environmentId: environmentId & 0xffff,
  cellStructure: 2,
  cellPosition: frameAt(x, 0, 0),
  cellPortals: [],
  visibleCells: none,
  stabs: [],
  restrictionId: null,
});

export const TERRAIN_WEST = 3;
export const TERRAIN_EAST = 17;
/** Terrain types of the map's landblocks, by (x - 0xA8, y - 0xB3); (0, 2) is the north-west. */
export const MAP_TYPES = [
  [5, 6, 7],
  [8, 9, 10],
  [11, 12, 13],
];

/** The centre landblock: flat, one terrain type west of the middle column, another east of it. */
function centreLandblock(): Landblock {
  return {
    id: 0xa9b4ffff,
    hasObjects: 0,
    terrain: Uint16Array.from({ length: 81 }, (_, i) => (Math.floor(i / 9) < 4 ? TERRAIN_WEST : TERRAIN_EAST) << 2),
    heights: new Uint8Array(81).fill(40),
  };
}

/** A landblock of one terrain type on a ridge running north to south. */
function mapLandblock(x: number, y: number): Landblock {
  const type = MAP_TYPES[x - 0xa8]![y - 0xb3]!;
  return {
    id: ((x << 24) | (y << 16) | 0xffff) >>> 0,
    hasObjects: 0,
    terrain: new Uint16Array(81).fill(type << 2),
    heights: Uint8Array.from({ length: 81 }, (_, i) => 40 + 6 * (4 - Math.abs(Math.floor(i / 9) - 4))),
  };
}

export function pictureEntries(): TestEntry[] {
  const portal = (fileId: number, fileType: number, payload: Uint8Array): TestEntry => ({ namespace: 'eor/portal', fileId, fileType, payload });
  const entries: TestEntry[] = [
    portal(CUBE_ID, 0x01, writeGfxObj(gfxObj(CUBE_ID, 1, true))),
    portal(PHYSICS_CUBE_ID, 0x01, writeGfxObj(gfxObj(PHYSICS_CUBE_ID, 1, false))),
    portal(SETUP_ID, 0x02, writeSetup(setup)),
    portal(ENVIRONMENT_ID, 0x0d, writeEnvironment({ id: ENVIRONMENT_ID, cells: [room(0, 1), room(2, 2)] })),
    // The plain cube's six surfaces: solid colours around the hue circle.
    ...CUBE_COLOURS.map((colour, i) => portal(0x08000001 + i, 0x08, writeSurface({ flags: 0x1, colour }))),
    ...textureEntries(),
  ];
  for (let x = 0xa8; x <= 0xaa; x++) {
    for (let y = 0xb3; y <= 0xb5; y++) {
      const base = ((x << 24) | (y << 16)) >>> 0;
      if (x === 0xa9 && y === 0xb4) {
        entries.push({ namespace: 'eor/cell', fileId: CELL_ID, fileType: 0xfd, payload: writeEnvCell(cell(CELL_ID, ENVIRONMENT_ID, 10)) });
        entries.push({ namespace: 'eor/cell', fileId: ORPHAN_CELL_ID, fileType: 0xfd, payload: writeEnvCell(cell(ORPHAN_CELL_ID, ORPHAN_ENVIRONMENT_ID, 0)) });
      }
      entries.push({ namespace: 'eor/cell', fileId: (base | 0xfffe) >>> 0, fileType: 0xff, payload: new Uint8Array(12) });
      const landblock = x === 0xa9 && y === 0xb4 ? centreLandblock() : mapLandblock(x, y);
      entries.push({ namespace: 'eor/cell', fileId: landblock.id, fileType: 0xfe, payload: writeLandblock(landblock) });
    }
  }
  return entries;
}

export function pictureArchive(compressor?: Compressor): Uint8Array {
  return writeArchive(pictureEntries(), compressor);
}
