// Archive entries of textures and textured models: a RenderSurface in every decodable format behind
// a SurfaceTexture and a Surface; surfaces that override a palette, alpha-test, blend, are a solid
// colour or name a texture the archive lacks; cubes, a setup and a room that use them; and a
// high-resolution namespace holding a larger version of one texture.

import type { BspTree, CellStruct, GfxObj, Polygon, SetupModel, Vertex } from '../../src/records';
import {
  frameAt,
  polygon,
  sphereOf,
  v3,
  writeEnvCell,
  writeEnvironment,
  writeGfxObj,
  writePalette,
  writeRenderSurface,
  writeSetup,
  writeSurface,
  writeSurfaceTexture,
} from './recordWriter';
import { FORMATS, craftedDxt, randomPalette, randomTexture, type TextureFixture } from './textureFixtures';
import type { TestEntry } from './zepWriter';

export const PORTAL = 'eor/portal';
export const HIGHRES = 'eor/highres';
export const DEFAULT_PALETTE = 0x04000101;
export const OVERRIDE_PALETTE = 0x04000102;

/** Non-JPEG formats in a fixed order: RenderSurface 0x06000100 + i, SurfaceTexture 0x05000100 + i, Surface 0x08000100 + i. */
export const GRID_FORMATS = Object.values(FORMATS).filter((f) => f !== FORMATS.JPEG);
export const renderSurfaceId = (i: number) => 0x06000100 + i;
export const textureId = (i: number) => 0x05000100 + i;
export const surfaceId = (i: number) => 0x08000100 + i;

/** P8 texture drawn through the override palette. */
export const OVERRIDE_SURFACE = 0x08000200;
/** Alpha-tested DXT1 of three-colour blocks (a quarter of each block transparent). */
export const CLIP_SURFACE = 0x08000201;
export const CLIP_TEXTURE = 0x05000201;
export const CLIP_RENDER_SURFACE = 0x06000201;
export const TRANSLUCENT_SURFACE = 0x08000202;
export const SOLID_SURFACE = 0x08000203;
export const SOLID_COLOUR = 0xff3080e0;
/** Names SurfaceTexture 0x05000999, which no namespace holds. */
export const BROKEN_SURFACE = 0x08000204;
export const ABSENT_TEXTURE = 0x05000999;

export const TEXTURED_CUBE = 0x01000100;
export const MIXED_CUBE = 0x01000101;
export const TEXTURED_SETUP = 0x02000100;
export const TEXTURED_ENVIRONMENT = 0x0d000100;
export const TEXTURED_CELL = 0xa9b40120;

export const PALETTE_SIZE = 200;
export const defaultPalette = randomPalette(PALETTE_SIZE, 11);
export const overridePalette = randomPalette(PALETTE_SIZE, 12);

/** The texture of each grid format: 16 x 16, but odd sizes for DXT1 (5 x 3) and P8 (7 x 9). */
export function gridTexture(i: number): TextureFixture {
  const format = GRID_FORMATS[i]!;
  if (format === FORMATS.P8) return { ...randomTexture(format, 7, 9, 5), palette: defaultPalette };
  if (format === FORMATS.DXT1) return randomTexture(format, 5, 3, 5);
  const t = randomTexture(format, 16, 16, 5);
  if (format !== FORMATS.INDEX16) return t;
  const data = t.data.slice();
  const view = new DataView(data.buffer);
  for (let i = 0; i < data.length; i += 2) view.setUint16(i, view.getUint16(i, true) % PALETTE_SIZE, true);
  return { ...t, data, palette: defaultPalette };
}

/** The high-resolution namespace's version of RenderSurface 0 (A8R8G8B8 at 32 x 32 instead of R8G8B8 at 16 x 16). */
export const highresTexture = randomTexture(FORMATS.A8R8G8B8, 32, 32, 6);

export const clipTexture: TextureFixture = (() => {
  const block = craftedDxt()[0]!.data;
  const data = new Uint8Array(16 * block.length);
  for (let i = 0; i < 16; i++) data.set(block, i * block.length);
  return { name: 'clip map', format: FORMATS.DXT1, width: 16, height: 16, data };
})();

const none = new Uint16Array(0);
const leafTree = (flavour: BspTree['flavour']): BspTree => ({
  flavour,
  nodes: [flavour === 'physics' ? { type: 'leaf', leafIndex: 0, solid: 1, sphere: sphereOf(1), polygons: none } : { type: 'leaf', leafIndex: 0, solid: 0, sphere: null, polygons: none }],
});

/**
 * A cube of half-size h whose vertices carry three texture coordinates, one per axis-aligned
 * projection; each face picks the one across it, so every face shows a whole texture.
 */
export function uvCube(h: number, surfaceOf: (face: number) => number = (face) => face): { vertices: Vertex[]; drawing: Polygon[]; physics: Polygon[] } {
  const vertices: Vertex[] = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => {
    const [x, y, z] = [i & 1 ? 1 : 0, i & 2 ? 1 : 0, i & 4 ? 1 : 0];
    return {
      id: i,
      numUvs: 3,
      origin: v3((2 * x - 1) * h, (2 * y - 1) * h, (2 * z - 1) * h),
      normal: v3(2 * x - 1, 2 * y - 1, 2 * z - 1),
      uvs: [
        { u: y, v: 1 - z },
        { u: x, v: 1 - z },
        { u: x, v: 1 - y },
      ],
    };
  });
  // Faces with the axis they face: 2 = z, 1 = y, 0 = x.
  const faces: [number[], number][] = [
    [[0, 2, 3, 1], 2],
    [[4, 5, 7, 6], 2],
    [[0, 1, 5, 4], 1],
    [[2, 6, 7, 3], 1],
    [[0, 4, 6, 2], 0],
    [[1, 3, 7, 5], 0],
  ];
  return {
    vertices,
    drawing: faces.map(([f, axis], i) => polygon(i, f, { posSurface: surfaceOf(i), posUvIndices: new Uint8Array(4).fill(axis) })),
    physics: faces.map(([f], i) => polygon(i, f, { uvFlags: 0x04 })),
  };
}

function texturedGfx(id: number, surfaces: number[]): GfxObj {
  const c = uvCube(1);
  return {
    id,
    flags: 0x03,
    surfaces,
    vertexType: 1,
    vertices: c.vertices,
    physicsPolygons: c.physics,
    physicsBsp: leafTree('physics'),
    sortCenter: v3(0, 0, 0),
    drawingPolygons: c.drawing,
    drawingBsp: leafTree('drawing'),
    degradeId: null,
  };
}

const setup: SetupModel = {
  id: TEXTURED_SETUP,
  flags: 0,
  partIds: [TEXTURED_CUBE, MIXED_CUBE],
  parentIndices: [],
  defaultScales: [],
  holdingLocations: [],
  connectionPoints: [],
  placementFrames: [{ key: 0x65, frames: [frameAt(-1.5), frameAt(1.5)], hooks: [] }],
  cylSpheres: [],
  spheres: [],
  height: 2,
  radius: 3,
  stepUpHeight: 0,
  stepDownHeight: 0,
  sortingSphere: sphereOf(3),
  selectionSphere: sphereOf(3),
  lights: [],
  defaultAnimation: null,
  defaultScript: null,
  defaultMotionTable: null,
  defaultSoundTable: null,
  defaultScriptTable: null,
};

function room(): CellStruct {
  const c = uvCube(2);
  return {
    key: 0,
    vertexType: 1,
    vertices: c.vertices,
    polygons: c.drawing,
    portals: none,
    cellBsp: leafTree('splitOnly'),
    physicsPolygons: c.physics,
    physicsBsp: leafTree('physics'),
    drawingBsp: leafTree('drawing'),
  };
}

export const TEXTURED_CUBE_SURFACES = [0, 1, 2, 3, 4, 5].map(surfaceId);
export const MIXED_CUBE_SURFACES = [OVERRIDE_SURFACE, CLIP_SURFACE, TRANSLUCENT_SURFACE, SOLID_SURFACE, BROKEN_SURFACE, surfaceId(GRID_FORMATS.indexOf(FORMATS.DXT5))];

export function textureEntries(): TestEntry[] {
  const portal = (fileId: number, fileType: number, payload: Uint8Array): TestEntry => ({ namespace: PORTAL, fileId, fileType, payload });
  const entries: TestEntry[] = [
    portal(DEFAULT_PALETTE, 0x04, writePalette({ id: DEFAULT_PALETTE, colours: defaultPalette })),
    portal(OVERRIDE_PALETTE, 0x04, writePalette({ id: OVERRIDE_PALETTE, colours: overridePalette })),
  ];
  GRID_FORMATS.forEach((_, i) => {
    const t = gridTexture(i);
    entries.push(portal(renderSurfaceId(i), 0x06, writeRenderSurface({ id: renderSurfaceId(i), width: t.width, height: t.height, format: t.format, data: t.data, defaultPalette: DEFAULT_PALETTE })));
    entries.push(portal(textureId(i), 0x05, writeSurfaceTexture({ id: textureId(i), renderSurfaces: [renderSurfaceId(i)] })));
    entries.push(portal(surfaceId(i), 0x08, writeSurface({ flags: 0x2, textureId: textureId(i) })));
  });
  const p8 = GRID_FORMATS.indexOf(FORMATS.P8);
  entries.push(
    { namespace: HIGHRES, fileId: renderSurfaceId(0), fileType: 0x06, payload: writeRenderSurface({ id: renderSurfaceId(0), width: 32, height: 32, format: highresTexture.format, data: highresTexture.data }) },
    portal(OVERRIDE_SURFACE, 0x08, writeSurface({ flags: 0x2, textureId: textureId(p8), paletteId: OVERRIDE_PALETTE })),
    portal(CLIP_RENDER_SURFACE, 0x06, writeRenderSurface({ id: CLIP_RENDER_SURFACE, width: 16, height: 16, format: clipTexture.format, data: clipTexture.data })),
    portal(CLIP_TEXTURE, 0x05, writeSurfaceTexture({ id: CLIP_TEXTURE, renderSurfaces: [CLIP_RENDER_SURFACE] })),
    portal(CLIP_SURFACE, 0x08, writeSurface({ flags: 0x4, textureId: CLIP_TEXTURE })),
    portal(TRANSLUCENT_SURFACE, 0x08, writeSurface({ flags: 0x2 | 0x10, textureId: textureId(0), translucency: 0.5 })),
    portal(SOLID_SURFACE, 0x08, writeSurface({ flags: 0x1, colour: SOLID_COLOUR })),
    portal(BROKEN_SURFACE, 0x08, writeSurface({ flags: 0x2, textureId: ABSENT_TEXTURE })),
    portal(TEXTURED_CUBE, 0x01, writeGfxObj(texturedGfx(TEXTURED_CUBE, TEXTURED_CUBE_SURFACES))),
    portal(MIXED_CUBE, 0x01, writeGfxObj(texturedGfx(MIXED_CUBE, MIXED_CUBE_SURFACES))),
    portal(TEXTURED_SETUP, 0x02, writeSetup(setup)),
    portal(TEXTURED_ENVIRONMENT, 0x0d, writeEnvironment({ id: TEXTURED_ENVIRONMENT, cells: [room()] })),
    {
      namespace: 'eor/cell',
      fileId: TEXTURED_CELL,
      fileType: 0xfd,
      payload: writeEnvCell({
        id: TEXTURED_CELL,
        flags: 0,
        secondId: TEXTURED_CELL,
        // Low 16 bits of the cube's six surfaces.
        surfaces: Uint16Array.from(TEXTURED_CUBE_SURFACES, (s) => s & 0xffff),
        environmentId: TEXTURED_ENVIRONMENT & 0xffff,
        cellStructure: 0,
        cellPosition: frameAt(0),
        cellPortals: [],
        visibleCells: none,
        stabs: [],
        restrictionId: null,
      }),
    },
  );
  return entries;
}
