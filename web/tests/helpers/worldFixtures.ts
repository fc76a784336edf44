// World and motion records for the decoder tests: every optional part present in one, none in another.

import type { Animation, LandblockInfo, MotionTable, Region, Scene, SceneObject } from '../../src/records';
import { frameAt, v3 } from './recordWriter';

const turned = { origin: v3(10, 20, 30), orientation: { w: 0.5, x: 0.5, y: 0.5, z: 0.5 } };

export const landblockInfo: LandblockInfo = {
  id: 0xa9b4fffe,
  numCells: 3,
  objects: [
    { stabId: 0x01000010, position: frameAt(12, 34, 5) },
    { stabId: 0x00000020, position: turned },
  ],
  packMask: 1,
  buildings: [
    {
      modelId: 0x01000030,
      frame: frameAt(100, 100, 10),
      numLeaves: 2,
      // Cell lists of odd and even length: the padding after each portal differs.
      portals: [
        { flags: 1, otherCellId: 0x100, otherPortalId: 2, stabList: Uint16Array.of(0x100, 0x101, 0x102) },
        { flags: 0, otherCellId: 0x101, otherPortalId: 0xffff, stabList: Uint16Array.of(0x101, 0x102) },
      ],
    },
    { modelId: 0x02000031, frame: turned, numLeaves: 0, portals: [] },
  ],
  restrictionBuckets: 7,
  restrictions: [{ cellId: 0xa9b40100, objectId: 0x7000001 }],
};

export const bareLandblockInfo: LandblockInfo = {
  id: 0x0102fffe,
  numCells: 0,
  objects: [],
  packMask: 0,
  buildings: [],
  restrictionBuckets: 0,
  restrictions: [],
};

export function sceneObject(fields: Partial<SceneObject> = {}): SceneObject {
  return {
    objectId: 0x01000040,
    baseLocation: frameAt(0),
    frequency: 1,
    displaceX: 0,
    displaceY: 0,
    minScale: 1,
    maxScale: 1,
    maxRotation: 0,
    minSlope: 0,
    maxSlope: 1,
    align: 0,
    orient: 0,
    weenieObject: 0,
    ...fields,
  };
}

export const scene: Scene = {
  id: 0x12000001,
  objects: [
    sceneObject({ displaceX: 3, displaceY: 4, minScale: 0.5, maxScale: 2, maxRotation: 360, minSlope: 0.5 }),
    sceneObject({ objectId: 0x02000041, baseLocation: turned, frequency: 0.25, align: 1, orient: 2, weenieObject: 9 }),
  ],
};

const heights = Float32Array.from({ length: 256 }, (_, i) => i * 2);

export const region: Region = {
  id: 0x13000000,
  regionNumber: 1,
  version: 3,
  name: 'Dereth',
  landDefs: {
    numBlockLength: 255,
    numBlockWidth: 255,
    squareLength: 24,
    lblockLength: 192,
    vertexPerCell: 1,
    maxObjHeight: 200,
    skyHeight: 1000,
    roadWidth: 5,
    landHeightTable: heights,
  },
  gameTime: {
    zeroTimeOfYear: 3932.1234567,
    zeroYear: 10,
    dayLength: 7620,
    daysPerYear: 360,
    yearSpec: 'P.Y.',
    timesOfDay: [
      { start: 0, isNight: 1, name: 'Darktide' },
      { start: 0.25, isNight: 0, name: 'Dawnsong' },
    ],
    dayNames: ['Snowreap', 'Coldeve', 'Wintersebb'],
    seasons: [{ startDate: 0, name: 'Winter' }, { startDate: 90, name: 'Spring' }],
  },
  partsMask: 0x213,
  sky: {
    tickSize: 1.5,
    lightTickSize: 0.25,
    dayGroups: [
      {
        chance: 0.5,
        name: 'Clear',
        skyObjects: [{ values: [0, 1, 2, 3, 0.5, -0.5], ids: [0x01000001, 0x33000002, 4] }],
        skyTimes: [
          {
            begin: 0.125,
            dirBright: 1,
            dirHeading: 90,
            dirPitch: 45,
            dirColour: 0xffeeddcc,
            ambientBright: 0.5,
            ambientColour: 0xff112233,
            minFog: 10,
            maxFog: 200,
            fogColour: 0xff808080,
            fogMode: 1,
            replacements: [{ ids: [1, 0x01000002], values: [0.5, 1, 1.5, 2] }],
          },
        ],
      },
    ],
  },
  sound: [{ tableId: 0x20000001, sounds: [[1, 2, 3, 4, 5]] }],
  sceneTypes: [
    { tableIndex: 0, scenes: [0x12000001] },
    { tableIndex: 1, scenes: [0x12000001, 0x12000002, 0x12000003] },
  ],
  terrain: {
    terrainTypes: [
      { name: 'Grass', colour: 0xff00ff00, sceneTypes: [0, 1] },
      { name: 'Sand', colour: 0xffffff00, sceneTypes: [] },
    ],
    landSurfaceType: 0,
    baseTextureSize: 512,
    cornerAlphaMaps: [{ code: 8, textureId: 0x05000101 }],
    sideAlphaMaps: [{ code: 9, textureId: 0x05000102 }],
    roadAlphaMaps: [],
    textures: [
      {
        terrainType: 0,
        textureId: 0x05000201,
        texTiling: 1,
        maxVertBright: 2,
        minVertBright: 3,
        maxVertSaturate: 4,
        minVertSaturate: 5,
        maxVertHue: 6,
        minVertHue: 7,
        detailTexTiling: 8,
        detailTextureId: 0x05000202,
      },
    ],
  },
  misc: [1, 2, 3, 4, 5, 6],
};

/** No optional part: the terrain description follows the parts mask directly. */
export const bareRegion: Region = { ...region, name: 'Odd', partsMask: 0, sky: null, sound: null, sceneTypes: null, misc: null };

export const animation: Animation = {
  id: 0x03000001,
  hasPositionFrames: true,
  numParts: 2,
  numFrames: 2,
  positionFrames: [frameAt(0, 1), frameAt(0, 2)],
  partFrames: [
    { frames: [frameAt(1), turned], hooks: [] },
    // Hook type 5 of the short form: no padding follows, so what comes next is off a 4-byte boundary.
    {
      frames: [frameAt(2), frameAt(3)],
      hooks: [
        { hookType: 5, direction: 1, payload: Uint8Array.of(1, 0, 0x34, 0x12) },
        { hookType: 1, direction: 0, payload: Uint8Array.of(9, 9, 9, 9) },
      ],
    },
  ],
};

export const motionTable: MotionTable = {
  id: 0x09000001,
  defaultStyle: 0x8000003d,
  styleDefaults: [{ style: 0x8000003d, substate: 0x41000003 }],
  cycles: [
    { key: 0x003d0003, data: { anims: [{ animId: 0x03000001, lowFrame: 0, highFrame: -1, framerate: 30 }], bitfield: 1, flags: 0, velocity: null, omega: null } },
    {
      key: 0x803d0007,
      data: {
        anims: [
          { animId: 0x03000001, lowFrame: 2, highFrame: 5, framerate: -10 },
          { animId: 0x03000002, lowFrame: 0, highFrame: -1, framerate: 15 },
        ],
        bitfield: 2,
        flags: 3,
        velocity: v3(0, 4, 0),
        omega: v3(0, 0, 1.5),
      },
    },
  ],
  modifiers: [{ key: 5, data: { anims: [], bitfield: 0, flags: 2, velocity: null, omega: v3(0, 0, -1) } }],
  links: [
    { key: 0x003d0003, targets: [{ key: 0x41000004, data: { anims: [], bitfield: 0, flags: 1, velocity: v3(1, 0, 0), omega: null } }] },
    { key: 0x803d0007, targets: [] },
  ],
};
