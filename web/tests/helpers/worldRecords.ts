// Fixture writers for the world records (LandblockInfo, Region, Scene) and the motion records
// (Animation, MotionTable): records in the decoders' own shapes to bytes, following the layouts
// directly and sharing no code with the decoders. Padding counts from the record's start.

import type {
  Animation,
  LandblockInfo,
  MotionData,
  MotionEntry,
  MotionTable,
  Region,
  Scene,
} from '../../src/records';
import { Bytes } from './recordWriter';

export function writeLandblockInfo(info: LandblockInfo, padByte = 0): Uint8Array {
  const b = new Bytes().u32(info.id).u32(info.numCells).u32(info.objects.length);
  for (const s of info.objects) b.u32(s.stabId).frame(s.position);
  b.u16(info.buildings.length).u16(info.packMask);
  for (const bi of info.buildings) {
    b.u32(bi.modelId).frame(bi.frame).u32(bi.numLeaves).u32(bi.portals.length);
    for (const p of bi.portals) {
      b.u16(p.flags).u16(p.otherCellId).u16(p.otherPortalId).u16(p.stabList.length);
      for (const c of p.stabList) b.u16(c);
      b.pad(4, padByte);
    }
  }
  if (info.packMask & 1) {
    b.u16(info.restrictions.length).u16(info.restrictionBuckets);
    for (const r of info.restrictions) b.u32(r.cellId).u32(r.objectId);
  }
  return b.bytes();
}

export function writeScene(scene: Scene): Uint8Array {
  const b = new Bytes().u32(scene.id).u32(scene.objects.length);
  for (const o of scene.objects) {
    b.u32(o.objectId).frame(o.baseLocation);
    for (const f of [o.frequency, o.displaceX, o.displaceY, o.minScale, o.maxScale, o.maxRotation, o.minSlope, o.maxSlope]) b.f32(f);
    b.u32(o.align).u32(o.orient).u32(o.weenieObject);
  }
  return b.bytes();
}

function f64(b: Bytes, v: number): void {
  const eight = new Uint8Array(8);
  new DataView(eight.buffer).setFloat64(0, v, true);
  b.raw(eight);
}

function name(b: Bytes, text: string, padByte: number): void {
  const bytes = new TextEncoder().encode(text);
  b.u16(bytes.length).raw(bytes).pad(4, padByte);
}

function list<T>(b: Bytes, items: readonly T[], write: (item: T) => void): void {
  b.u32(items.length);
  items.forEach(write);
}

/** The parts present are written whatever the mask says, so that a test can make them disagree. */
export function writeRegion(r: Region, padByte = 0): Uint8Array {
  const b = new Bytes().u32(r.id).u32(r.regionNumber).u32(r.version);
  name(b, r.name, padByte);
  const d = r.landDefs;
  b.i32(d.numBlockLength).i32(d.numBlockWidth).f32(d.squareLength).i32(d.lblockLength).i32(d.vertexPerCell);
  b.f32(d.maxObjHeight).f32(d.skyHeight).f32(d.roadWidth);
  for (const h of d.landHeightTable) b.f32(h);
  const t = r.gameTime;
  f64(b, t.zeroTimeOfYear);
  b.u32(t.zeroYear).f32(t.dayLength).u32(t.daysPerYear);
  name(b, t.yearSpec, padByte);
  list(b, t.timesOfDay, (x) => {
    b.f32(x.start).u32(x.isNight);
    name(b, x.name, padByte);
  });
  list(b, t.dayNames, (x) => name(b, x, padByte));
  list(b, t.seasons, (x) => {
    b.u32(x.startDate);
    name(b, x.name, padByte);
  });
  b.u32(r.partsMask);
  if (r.sky) {
    f64(b, r.sky.tickSize);
    f64(b, r.sky.lightTickSize);
    list(b, r.sky.dayGroups, (g) => {
      b.f32(g.chance);
      name(b, g.name, padByte);
      list(b, g.skyObjects, (o) => {
        o.values.forEach((v) => b.f32(v));
        o.ids.forEach((v) => b.u32(v));
      });
      list(b, g.skyTimes, (s) => {
        b.f32(s.begin).f32(s.dirBright).f32(s.dirHeading).f32(s.dirPitch).u32(s.dirColour).f32(s.ambientBright);
        b.u32(s.ambientColour).f32(s.minFog).f32(s.maxFog).u32(s.fogColour).u32(s.fogMode);
        list(b, s.replacements, (p) => {
          p.ids.forEach((v) => b.u32(v));
          p.values.forEach((v) => b.f32(v));
        });
      });
    });
  }
  if (r.sound) {
    list(b, r.sound, (s) => {
      b.u32(s.tableId);
      list(b, s.sounds, (a) => a.forEach((v) => b.u32(v)));
    });
  }
  if (r.sceneTypes) {
    list(b, r.sceneTypes, (s) => {
      b.u32(s.tableIndex);
      list(b, s.scenes, (v) => b.u32(v));
    });
  }
  const td = r.terrain;
  list(b, td.terrainTypes, (x) => {
    name(b, x.name, padByte);
    b.u32(x.colour);
    list(b, x.sceneTypes, (v) => b.u32(v));
  });
  b.u32(td.landSurfaceType).u32(td.baseTextureSize);
  for (const maps of [td.cornerAlphaMaps, td.sideAlphaMaps, td.roadAlphaMaps]) list(b, maps, (m) => b.u32(m.code).u32(m.textureId));
  list(b, td.textures, (x) => {
    for (const v of [x.terrainType, x.textureId, x.texTiling, x.maxVertBright, x.minVertBright, x.maxVertSaturate, x.minVertSaturate, x.maxVertHue, x.minVertHue, x.detailTexTiling, x.detailTextureId]) b.u32(v);
  });
  if (r.misc) r.misc.forEach((v) => b.u32(v));
  return b.bytes();
}

/** `flags` is the word as stored; only its bit 0 decides whether root-motion frames follow. */
export function writeAnimation(a: Animation, flags = a.hasPositionFrames ? 1 : 0): Uint8Array {
  const b = new Bytes().u32(a.id).u32(flags).u32(a.numParts).u32(a.numFrames);
  if (flags & 1) for (const f of a.positionFrames) b.frame(f);
  for (const k of a.partFrames) {
    for (const f of k.frames) b.frame(f);
    b.u32(k.hooks.length);
    for (const h of k.hooks) b.u32(h.hookType).u32(h.direction).raw(h.payload);
  }
  return b.bytes();
}

/** Motion data with a stored flags byte (the decoded record keeps only bits 0 and 1). */
export type MotionDataFixture = MotionData & { readonly storedFlags?: number };

function writeMotionMap(b: Bytes, entries: readonly (MotionEntry & { data: MotionDataFixture })[], padByte: number): void {
  b.u32(entries.length);
  for (const { key, data } of entries) {
    b.u32(key).u8(data.anims.length).u8(data.bitfield).u8(data.storedFlags ?? data.flags).pad(4, padByte);
    for (const a of data.anims) b.u32(a.animId).i32(a.lowFrame).i32(a.highFrame).f32(a.framerate);
    if (data.velocity) b.vec3(data.velocity);
    if (data.omega) b.vec3(data.omega);
  }
}

export function writeMotionTable(t: MotionTable, padByte = 0): Uint8Array {
  const b = new Bytes().u32(t.id).u32(t.defaultStyle).u32(t.styleDefaults.length);
  for (const d of t.styleDefaults) b.u32(d.style).u32(d.substate);
  writeMotionMap(b, t.cycles, padByte);
  writeMotionMap(b, t.modifiers, padByte);
  b.u32(t.links.length);
  for (const l of t.links) {
    b.u32(l.key);
    writeMotionMap(b, l.targets, padByte);
  }
  return b.bytes();
}
