// The Region record (0x13000000): the world's land definitions, calendar, sky, sounds, scenery and terrain.

import { Cursor, type Decoded } from './cursor';

/** Parts of the parts mask. */
export const REGION_HAS_SOUND = 0x01;
export const REGION_HAS_SCENE = 0x02;
export const REGION_HAS_SKY = 0x10;
export const REGION_HAS_MISC = 0x200;

export interface LandDefs {
  readonly numBlockLength: number;
  readonly numBlockWidth: number;
  readonly squareLength: number;
  readonly lblockLength: number;
  readonly vertexPerCell: number;
  readonly maxObjHeight: number;
  readonly skyHeight: number;
  readonly roadWidth: number;
  /** Metres, by a landblock's height byte: 256 entries. */
  readonly landHeightTable: Float32Array;
}

export interface TimeOfDay {
  readonly start: number;
  readonly isNight: number;
  readonly name: string;
}

export interface Season {
  readonly startDate: number;
  readonly name: string;
}

export interface GameTime {
  readonly zeroTimeOfYear: number;
  readonly zeroYear: number;
  readonly dayLength: number;
  readonly daysPerYear: number;
  readonly yearSpec: string;
  readonly timesOfDay: readonly TimeOfDay[];
  readonly dayNames: readonly string[];
  readonly seasons: readonly Season[];
}

export interface SkyObject {
  /** Begin and end time, begin and end angle, texture velocity x and y. */
  readonly values: readonly number[];
  /** Default graphics object, default physics script, properties. */
  readonly ids: readonly number[];
}

export interface SkyReplacement {
  readonly ids: readonly number[];
  readonly values: readonly number[];
}

export interface SkyTimeOfDay {
  readonly begin: number;
  readonly dirBright: number;
  readonly dirHeading: number;
  readonly dirPitch: number;
  readonly dirColour: number;
  readonly ambientBright: number;
  readonly ambientColour: number;
  readonly minFog: number;
  readonly maxFog: number;
  readonly fogColour: number;
  readonly fogMode: number;
  readonly replacements: readonly SkyReplacement[];
}

export interface DayGroup {
  readonly chance: number;
  readonly name: string;
  readonly skyObjects: readonly SkyObject[];
  readonly skyTimes: readonly SkyTimeOfDay[];
}

export interface SkyDesc {
  readonly tickSize: number;
  readonly lightTickSize: number;
  readonly dayGroups: readonly DayGroup[];
}

export interface AmbientSoundTable {
  readonly tableId: number;
  /** 20-byte ambient sounds, five words each as stored. */
  readonly sounds: readonly (readonly number[])[];
}

export interface SceneType {
  readonly tableIndex: number;
  /** Scene ids (0x12…). */
  readonly scenes: readonly number[];
}

export interface TerrainType {
  readonly name: string;
  readonly colour: number;
  /** Indices into the Region's scene types, by a terrain word's scenery bits. */
  readonly sceneTypes: readonly number[];
}

export interface AlphaMap {
  readonly code: number;
  readonly textureId: number;
}

export interface TerrainTexture {
  readonly terrainType: number;
  /** A SurfaceTexture (0x05…). */
  readonly textureId: number;
  readonly texTiling: number;
  readonly maxVertBright: number;
  readonly minVertBright: number;
  readonly maxVertSaturate: number;
  readonly minVertSaturate: number;
  readonly maxVertHue: number;
  readonly minVertHue: number;
  readonly detailTexTiling: number;
  readonly detailTextureId: number;
}

export interface TerrainDesc {
  readonly terrainTypes: readonly TerrainType[];
  /** 0, the only kind known. */
  readonly landSurfaceType: number;
  readonly baseTextureSize: number;
  readonly cornerAlphaMaps: readonly AlphaMap[];
  readonly sideAlphaMaps: readonly AlphaMap[];
  readonly roadAlphaMaps: readonly AlphaMap[];
  readonly textures: readonly TerrainTexture[];
}

export interface Region {
  readonly id: number;
  readonly regionNumber: number;
  readonly version: number;
  readonly name: string;
  readonly landDefs: LandDefs;
  readonly gameTime: GameTime;
  readonly partsMask: number;
  /** Each optional part is null when the parts mask leaves it out. */
  readonly sky: SkyDesc | null;
  readonly sound: readonly AmbientSoundTable[] | null;
  readonly sceneTypes: readonly SceneType[] | null;
  readonly terrain: TerrainDesc;
  readonly misc: readonly number[] | null;
}

const utf8 = new TextDecoder();

/** A u16 length and its bytes, then padding to 4 from the record's start. */
function name(c: Cursor, field: string): string {
  const length = c.u16(field);
  const text = utf8.decode(c.bytesCopy(length, field));
  c.align(4, field);
  return text;
}

function f64(c: Cursor, field: string): number {
  const at = c.need(8, field);
  return new DataView(c.bytes.buffer, c.bytes.byteOffset + at, 8).getFloat64(0, true);
}

/** A u32 count bounded by the least one item takes, then the items, each under its index. */
function list<T>(c: Cursor, field: string, minSize: number, read: () => T): T[] {
  const count = c.count(`${field}Count`, minSize);
  return c.within(field, () => Array.from({ length: count }, (_, i) => c.within(i, read)));
}

function words(c: Cursor, count: number, field: string): number[] {
  return Array.from(c.u32Array(count, field));
}

function floats(c: Cursor, count: number, field: string): number[] {
  return c.within(field, () => Array.from({ length: count }, (_, i) => c.f32(`[${i}]`)));
}

function readLandDefs(c: Cursor): LandDefs {
  return {
    numBlockLength: c.i32('numBlockLength'),
    numBlockWidth: c.i32('numBlockWidth'),
    squareLength: c.f32('squareLength'),
    lblockLength: c.i32('lblockLength'),
    vertexPerCell: c.i32('vertexPerCell'),
    maxObjHeight: c.f32('maxObjHeight'),
    skyHeight: c.f32('skyHeight'),
    roadWidth: c.f32('roadWidth'),
    landHeightTable: Float32Array.from(floats(c, 256, 'landHeightTable')),
  };
}

function readGameTime(c: Cursor): GameTime {
  return {
    zeroTimeOfYear: f64(c, 'zeroTimeOfYear'),
    zeroYear: c.u32('zeroYear'),
    dayLength: c.f32('dayLength'),
    daysPerYear: c.u32('daysPerYear'),
    yearSpec: name(c, 'yearSpec'),
    timesOfDay: list(c, 'timesOfDay', 10, () => ({ start: c.f32('start'), isNight: c.u32('isNight'), name: name(c, 'name') })),
    dayNames: list(c, 'dayNames', 2, () => name(c, 'name')),
    seasons: list(c, 'seasons', 6, () => ({ startDate: c.u32('startDate'), name: name(c, 'name') })),
  };
}

function readSky(c: Cursor): SkyDesc {
  return {
    tickSize: f64(c, 'tickSize'),
    lightTickSize: f64(c, 'lightTickSize'),
    dayGroups: list(c, 'dayGroups', 14, () => ({
      chance: c.f32('chance'),
      name: name(c, 'name'),
      skyObjects: list(c, 'skyObjects', 36, () => ({ values: floats(c, 6, 'values'), ids: words(c, 3, 'ids') })),
      skyTimes: list(c, 'skyTimes', 48, () => ({
        begin: c.f32('begin'),
        dirBright: c.f32('dirBright'),
        dirHeading: c.f32('dirHeading'),
        dirPitch: c.f32('dirPitch'),
        dirColour: c.u32('dirColour'),
        ambientBright: c.f32('ambientBright'),
        ambientColour: c.u32('ambientColour'),
        minFog: c.f32('minFog'),
        maxFog: c.f32('maxFog'),
        fogColour: c.u32('fogColour'),
        fogMode: c.u32('fogMode'),
        replacements: list(c, 'replacements', 24, () => ({ ids: words(c, 2, 'ids'), values: floats(c, 4, 'values') })),
      })),
    })),
  };
}

function alphaMaps(c: Cursor, field: string): AlphaMap[] {
  return list(c, field, 8, () => ({ code: c.u32('code'), textureId: c.u32('textureId') }));
}

function readTerrain(c: Cursor): TerrainDesc {
  const terrainTypes = list(c, 'terrainTypes', 10, () => ({
    name: name(c, 'name'),
    colour: c.u32('colour'),
    sceneTypes: words(c, c.count('sceneTypeCount', 4), 'sceneTypes'),
  }));
  const landSurfaceType = c.u32('landSurfaceType');
  if (landSurfaceType !== 0) {
    throw c.fail('Unsupported', 'landSurfaceType', `unsupported region: land surface type ${landSurfaceType}`, c.position - 4);
  }
  return {
    terrainTypes,
    landSurfaceType,
    baseTextureSize: c.u32('baseTextureSize'),
    cornerAlphaMaps: alphaMaps(c, 'cornerAlphaMaps'),
    sideAlphaMaps: alphaMaps(c, 'sideAlphaMaps'),
    roadAlphaMaps: alphaMaps(c, 'roadAlphaMaps'),
    textures: list(c, 'textures', 44, () => ({
      terrainType: c.u32('terrainType'),
      textureId: c.u32('textureId'),
      texTiling: c.u32('texTiling'),
      maxVertBright: c.u32('maxVertBright'),
      minVertBright: c.u32('minVertBright'),
      maxVertSaturate: c.u32('maxVertSaturate'),
      minVertSaturate: c.u32('minVertSaturate'),
      maxVertHue: c.u32('maxVertHue'),
      minVertHue: c.u32('minVertHue'),
      detailTexTiling: c.u32('detailTexTiling'),
      detailTextureId: c.u32('detailTextureId'),
    })),
  };
}

export function decodeRegionFrom(bytes: Uint8Array, recordId: number): Decoded<Region> {
  const c = new Cursor(bytes, 'Region', recordId);
  const id = c.u32('id');
  const regionNumber = c.u32('regionNumber');
  const version = c.u32('version');
  const regionName = name(c, 'name');
  const landDefs = c.within('landDefs', () => readLandDefs(c));
  const gameTime = c.within('gameTime', () => readGameTime(c));
  const partsMask = c.u32('partsMask');
  // The optional parts follow in this order, whatever the order of their bits.
  const sky = partsMask & REGION_HAS_SKY ? c.within('sky', () => readSky(c)) : null;
  const sound =
    partsMask & REGION_HAS_SOUND
      ? list(c, 'sound', 8, () => ({ tableId: c.u32('tableId'), sounds: list(c, 'sounds', 20, () => words(c, 5, 'sound')) }))
      : null;
  const sceneTypes =
    partsMask & REGION_HAS_SCENE
      ? list(c, 'sceneTypes', 8, () => ({ tableIndex: c.u32('tableIndex'), scenes: words(c, c.count('sceneCount', 4), 'scenes') }))
      : null;
  const terrain = c.within('terrain', () => readTerrain(c));
  const misc = partsMask & REGION_HAS_MISC ? words(c, 6, 'misc') : null;
  return {
    record: { id, regionNumber, version, name: regionName, landDefs, gameTime, partsMask, sky, sound, sceneTypes, terrain, misc },
    bytesRead: c.position,
  };
}

export function decodeRegion(bytes: Uint8Array, recordId: number): Region {
  return decodeRegionFrom(bytes, recordId).record;
}
