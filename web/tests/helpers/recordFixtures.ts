// Sample records for the decoder tests, in the decoders' shapes: every optional part present
// somewhere, and trees that use every node kind and tag family.

import type { BspNode, BspTree, CellStruct, EnvCell, Environment, GfxObj, Landblock, SetupModel } from '../../src/records';
import { frameAt, polygon, sphereOf, v3, vertex } from './recordWriter';

const none = new Uint16Array(0);
const plane = (d: number) => ({ normal: v3(0, 0, 1), d });
const ids = (...values: number[]) => Uint16Array.from(values);

function leaf(flavour: BspTree['flavour'], leafIndex: number, polygons: Uint16Array = none): BspNode {
  return flavour === 'physics'
    ? { type: 'leaf', leafIndex, solid: 1, sphere: sphereOf(leafIndex + 1), polygons }
    : { type: 'leaf', leafIndex, solid: 0, sphere: null, polygons: none };
}

function internal(flavour: BspTree['flavour'], tag: string, pos: number, neg: number, polygons: Uint16Array = none): BspNode {
  return {
    type: 'internal',
    tag,
    plane: plane(pos + neg),
    pos,
    neg,
    sphere: flavour === 'splitOnly' ? null : sphereOf(2),
    polygons: flavour === 'drawing' ? polygons : none,
  };
}

export const physicsTree: BspTree = {
  flavour: 'physics',
  nodes: [
    internal('physics', 'BPIN', 1, 2),
    leaf('physics', 0, ids(0, 1)),
    internal('physics', 'BpnN', -1, 3),
    leaf('physics', 1),
  ],
};

export const drawingTree: BspTree = {
  flavour: 'drawing',
  nodes: [
    internal('drawing', 'BPnN', 1, 4, ids(0)),
    {
      type: 'portal',
      plane: plane(-1),
      pos: 2,
      neg: 3,
      sphere: sphereOf(3),
      polygons: ids(1, 2),
      portals: [{ portalIndex: 0, polyId: 1 }, { portalIndex: 1, polyId: 2 }],
    },
    leaf('drawing', 0),
    leaf('drawing', 1),
    internal('drawing', 'BPnn', 5, -1),
    internal('drawing', 'QQQQ', -1, -1, ids(2)), // an unknown tag announces no children
  ],
};

export const splitTree: BspTree = {
  flavour: 'splitOnly',
  nodes: [
    internal('splitOnly', 'BPIN', 1, 2),
    leaf('splitOnly', 0),
    { type: 'portal', plane: plane(4), pos: 3, neg: 4, sphere: null, polygons: none, portals: [] },
    leaf('splitOnly', 1),
    leaf('splitOnly', 2),
  ],
};

/** A quad and a triangle drawn, the quad also physical; vertex 4 only drawn. */
export const fullGfx: GfxObj = {
  id: 0x01000123,
  flags: 0x01 | 0x02 | 0x08 | 0x100,
  surfaces: [0x08000001, 0x08000002],
  vertexType: 1,
  vertices: [vertex(0, 0, 0, 0, 2), vertex(1, 2, 0, 0), vertex(2, 2, 2, 1), vertex(3, 0, 2, 1), vertex(4, 4, 4, 0, 0)],
  physicsPolygons: [polygon(0, [0, 1, 2, 3], { uvFlags: 0x04 })],
  physicsBsp: physicsTree,
  sortCenter: v3(1, 1, 0.5),
  drawingPolygons: [
    polygon(0, [0, 1, 2, 3], { posUvIndices: Uint8Array.of(1, 0, 0, 0) }),
    polygon(1, [2, 4, 3], { sidesType: 2, posSurface: 1, negSurface: 0, negUvIndices: Uint8Array.of(0, 0, 0) }),
  ],
  drawingBsp: drawingTree,
  degradeId: 0x11000010,
};

/** What the converter keeps of fullGfx. */
export const prunedGfx: GfxObj = {
  ...fullGfx,
  flags: 0x01 | 0x08 | 0x100,
  vertices: fullGfx.vertices
    .filter((v) => v.id < 4)
    .map((v) => ({ ...v, numUvs: 0, uvs: [], normal: v3(0, 0, 0) })),
  drawingPolygons: [],
  drawingBsp: null,
};

export const bareGfx: GfxObj = {
  id: 0x01000001,
  flags: 0,
  surfaces: [],
  vertexType: 1,
  vertices: [],
  physicsPolygons: [],
  physicsBsp: null,
  sortCenter: v3(0, 0, 0),
  drawingPolygons: [],
  drawingBsp: null,
  degradeId: null,
};

export const fullSetup: SetupModel = {
  id: 0x02000042,
  flags: 0x3 | 0x10,
  partIds: [0x01000123, 0x01000124],
  parentIndices: [0xffffffff, 0],
  defaultScales: [v3(1, 1, 1), v3(0.5, 0.5, 0.5)],
  holdingLocations: [{ key: -1, partId: 1, frame: frameAt(1) }, { key: 2, partId: 0, frame: frameAt(2) }],
  connectionPoints: [{ key: 0, partId: 0, frame: frameAt(3) }],
  placementFrames: [
    {
      key: 0,
      frames: [frameAt(0), frameAt(1)],
      hooks: [
        // Object replacement: part index 1, then a packed id of one u16, or of two when bit 15 is set.
        { hookType: 5, direction: 1, payload: Uint8Array.of(1, 0, 0x34, 0x12) },
        { hookType: 5, direction: 0, payload: Uint8Array.of(2, 0, 0x23, 0x81, 5, 6) },
        { hookType: 17, direction: 2, payload: new Uint8Array(0) },
        { hookType: 3, direction: 0, payload: new Uint8Array(28).fill(9) },
      ],
    },
    { key: 5, frames: [frameAt(4), frameAt(5)], hooks: [] },
  ],
  cylSpheres: [{ origin: v3(0, 0, 1), radius: 0.5, height: 2 }],
  spheres: [sphereOf(1), sphereOf(2)],
  height: 1.75,
  radius: 0.5,
  stepUpHeight: 0.25,
  stepDownHeight: 0.75,
  sortingSphere: sphereOf(3),
  selectionSphere: sphereOf(4),
  lights: [
    { key: 0, viewerSpaceLocation: frameAt(6), color: 0xffffcc00, intensity: 1.5, falloff: 4, coneAngle: 0 },
    { key: 1, viewerSpaceLocation: frameAt(7), color: 0xff0000ff, intensity: 0.5, falloff: 2, coneAngle: 1 },
  ],
  defaultAnimation: 0x03000001,
  defaultScript: null,
  defaultMotionTable: 0x09000001,
  defaultSoundTable: 0x20000001,
  defaultScriptTable: null,
};

export const prunedSetup: SetupModel = { ...fullSetup, lights: [] };

export const bareSetup: SetupModel = {
  ...fullSetup,
  flags: 0,
  partIds: [],
  parentIndices: [],
  defaultScales: [],
  holdingLocations: [],
  connectionPoints: [],
  placementFrames: [{ key: 3, frames: [], hooks: [] }],
  cylSpheres: [],
  spheres: [],
  lights: [],
  defaultAnimation: null,
  defaultMotionTable: null,
  defaultSoundTable: null,
};

export const fullCell: EnvCell = {
  id: 0xa9b40103,
  flags: 0x02 | 0x08 | 0x101,
  secondId: 0xa9b40103,
  surfaces: ids(0x0100, 0x0101),
  environmentId: 0x0321,
  cellStructure: 4,
  cellPosition: frameAt(10, 20, 30),
  cellPortals: [{ flags: 2, polygonId: 7, otherCellId: 0x0105, otherPortalId: 1 }],
  visibleCells: ids(0x0102, 0x0105),
  stabs: [{ stabId: 0x01000abc, position: frameAt(5) }],
  restrictionId: 0x7f000001,
};

export const prunedCell: EnvCell = { ...fullCell, surfaces: none };

export const bareCell: EnvCell = {
  ...fullCell,
  flags: 0,
  surfaces: none,
  cellPortals: [],
  visibleCells: none,
  stabs: [],
  restrictionId: null,
};

export const landblock: Landblock = {
  id: 0xa9b4ffff,
  hasObjects: 1,
  terrain: Uint16Array.from({ length: 81 }, (_, i) => 0x1000 + i),
  heights: Uint8Array.from({ length: 81 }, (_, i) => (i * 3) & 0xff),
};

const cellStruct = (key: number, drawing: boolean): CellStruct => ({
  key,
  vertexType: 1,
  vertices: [vertex(0, 0, 0, 0), vertex(1, 4, 0, 0), vertex(2, 4, 4, 0), vertex(3, 0, 4, 0), vertex(4, 0, 0, 4)],
  polygons: [polygon(0, [0, 1, 2, 3], { posSurface: 1 }), polygon(1, [0, 3, 4], { uvFlags: 0x04 })],
  // Three portal ids leave the position off a multiple of 4, so padding follows.
  portals: ids(1, 0, 1),
  cellBsp: splitTree,
  physicsPolygons: [polygon(0, [0, 1, 2, 3], { uvFlags: 0x04 })],
  physicsBsp: physicsTree,
  drawingBsp: drawing ? drawingTree : null,
});

export const environment: Environment = {
  id: 0x0d000321,
  cells: [cellStruct(0, true), cellStruct(4, false)],
};
