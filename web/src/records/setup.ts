// Setup models (multi-part model records), full and pruned: the pruned form has no lights.

import { Cursor, type Decoded } from './cursor';
import type { Frame, Sphere, Vec3 } from './geometry';
import { hex8 } from './hex';
import { sortedByKey } from './sortedByKey';

export const HAS_PARENT_INDICES = 0x1;
export const HAS_DEFAULT_SCALES = 0x2;

export interface LocationType {
  readonly key: number;
  readonly partId: number;
  readonly frame: Frame;
}

export interface AnimationHook {
  readonly hookType: number;
  readonly direction: number;
  /** The type's bytes, not interpreted. */
  readonly payload: Uint8Array;
}

/** One key frame of a multi-part model: a frame per part and the hooks that fire there. */
export interface AnimationFrame {
  /** One per part. */
  readonly frames: readonly Frame[];
  readonly hooks: readonly AnimationHook[];
}

export interface PlacementFrame extends AnimationFrame {
  readonly key: number;
}

export interface CylSphere {
  readonly origin: Vec3;
  readonly radius: number;
  readonly height: number;
}

export interface LightInfo {
  readonly key: number;
  readonly viewerSpaceLocation: Frame;
  readonly color: number;
  readonly intensity: number;
  readonly falloff: number;
  readonly coneAngle: number;
}

export interface SetupModel {
  readonly id: number;
  readonly flags: number;
  readonly partIds: readonly number[];
  /** One per part when flags bit 0 is set, else empty. */
  readonly parentIndices: readonly number[];
  /** One per part when flags bit 1 is set, else empty. */
  readonly defaultScales: readonly Vec3[];
  /** Maps in ascending signed key order; a repeated key keeps the later entry. */
  readonly holdingLocations: readonly LocationType[];
  readonly connectionPoints: readonly LocationType[];
  readonly placementFrames: readonly PlacementFrame[];
  readonly cylSpheres: readonly CylSphere[];
  readonly spheres: readonly Sphere[];
  readonly height: number;
  readonly radius: number;
  readonly stepUpHeight: number;
  readonly stepDownHeight: number;
  readonly sortingSphere: Sphere;
  readonly selectionSphere: Sphere;
  readonly lights: readonly LightInfo[];
  /** A stored 0 reads as absent. */
  readonly defaultAnimation: number | null;
  readonly defaultScript: number | null;
  readonly defaultMotionTable: number | null;
  readonly defaultSoundTable: number | null;
  readonly defaultScriptTable: number | null;
}

/** Payload bytes by hook type; type 5 (object replacement) is sized by its content. */
const HOOK_PAYLOAD = [0, 4, 4, 28, 0, 0, 4, 16, 12, 16, 12, 16, 8, 40, 4, 4, 4, 0, 4, 8, 12, 16, 12, 8, 12, 4, 40];
const OBJECT_REPLACEMENT = 5;
const FRAME_SIZE = 28;
const LOCATION_SIZE = 4 + 4 + FRAME_SIZE;
const LIGHT_SIZE = 4 + FRAME_SIZE + 16;

function readHook(c: Cursor): AnimationHook {
  const hookType = c.u32('hookType');
  const direction = c.u32('direction');
  let length = HOOK_PAYLOAD[hookType];
  // Reported where the C++ reader reports it: after the direction, where the payload would begin.
  if (length === undefined) throw c.fail('BadValue', 'hookType', `Unsupported AnimationHook type: 0x${hex8(hookType)}`);
  if (hookType === OBJECT_REPLACEMENT) {
    // A u16 part index, then a packed id: a u16 whose top bit announces a second u16. No padding
    // follows, so the hook may end off a 4-byte boundary.
    const at = c.need(4, 'payload');
    c.position = at;
    length = (c.bytes[at + 3]! & 0x80) !== 0 ? 6 : 4;
  }
  return { hookType, direction, payload: c.bytesCopy(length, 'payload') };
}

/** A key frame's frames (its part count comes from the caller, not the bytes), then its hooks. */
export function readAnimationFrame(c: Cursor, partCount: number): AnimationFrame {
  const frames = readFrameList(c, partCount, 'frames');
  const hookCount = c.count('hookCount', 8);
  const hooks = c.within('hooks', () => Array.from({ length: hookCount }, (_, i) => c.within(i, () => readHook(c))));
  return { frames, hooks };
}

function readFrameList(c: Cursor, count: number, field: string): Frame[] {
  return c.within(field, () => {
    const out: Frame[] = [];
    for (let i = 0; i < count; i++) out.push(c.frame(`[${i}]`));
    return out;
  });
}

function readMap<T extends { key: number }>(c: Cursor, field: string, count: number, read: (key: number) => T): T[] {
  return c.within(field, () => {
    const out: T[] = [];
    for (let i = 0; i < count; i++) out.push(c.within(i, () => read(c.i32('key'))));
    return sortedByKey(out, (e) => e.key);
  });
}

function optionalId(value: number): number | null {
  return value === 0 ? null : value;
}

export function decodeSetupFrom(bytes: Uint8Array, recordId: number): Decoded<SetupModel> {
  const c = new Cursor(bytes, 'SetupModel', recordId);
  const id = c.u32('id');
  const flags = c.u32('flags');
  const partCount = c.count('partCount', 4);
  const u32List = (field: string) =>
    c.within(field, () => Array.from({ length: partCount }, (_, i) => c.u32(`[${i}]`)));
  const partIds = u32List('partIds');
  const parentIndices = flags & HAS_PARENT_INDICES ? u32List('parentIndices') : [];
  const defaultScales = flags & HAS_DEFAULT_SCALES
    ? c.within('defaultScales', () => Array.from({ length: partCount }, (_, i) => c.vec3(`[${i}]`)))
    : [];
  const location = (key: number): LocationType => ({ key, partId: c.i32('partId'), frame: c.frame('frame') });
  const holdingLocations = readMap(c, 'holdingLocations', c.count('holdingLocationCount', LOCATION_SIZE), location);
  const connectionPoints = readMap(c, 'connectionPoints', c.count('connectionPointCount', LOCATION_SIZE), location);
  const placementAt = c.position;
  const placementCount = c.i32('placementCount');
  if (placementCount < 0) {
    throw c.fail('BadValue', 'placementCount', `negative placement count ${placementCount}`, placementAt);
  }
  c.bound(placementCount, 4 + partCount * FRAME_SIZE + 4, 'placementCount', placementAt);
  const placementFrames = readMap(c, 'placementFrames', placementCount, (key) => ({ key, ...readAnimationFrame(c, partCount) }));
  const cylCount = c.count('cylSphereCount', 20);
  const cylSpheres = c.within('cylSpheres', () =>
    Array.from({ length: cylCount }, (_, i) =>
      c.within(i, () => ({ origin: c.vec3('origin'), radius: c.f32('radius'), height: c.f32('height') })),
    ),
  );
  const sphereCount = c.count('sphereCount', 16);
  const spheres = c.within('spheres', () => Array.from({ length: sphereCount }, (_, i) => c.sphere(`[${i}]`)));
  const height = c.f32('height');
  const radius = c.f32('radius');
  const stepUpHeight = c.f32('stepUpHeight');
  const stepDownHeight = c.f32('stepDownHeight');
  const sortingSphere = c.sphere('sortingSphere');
  const selectionSphere = c.sphere('selectionSphere');
  const lights = readMap(c, 'lights', c.count('lightCount', LIGHT_SIZE), (key) => ({
    key,
    viewerSpaceLocation: c.frame('viewerSpaceLocation'),
    color: c.u32('color'),
    intensity: c.f32('intensity'),
    falloff: c.f32('falloff'),
    coneAngle: c.f32('coneAngle'),
  }));
  const defaultAnimation = optionalId(c.u32('defaultAnimation'));
  const defaultScript = optionalId(c.u32('defaultScript'));
  const defaultMotionTable = optionalId(c.u32('defaultMotionTable'));
  const defaultSoundTable = optionalId(c.u32('defaultSoundTable'));
  const defaultScriptTable = optionalId(c.u32('defaultScriptTable'));
  return {
    record: {
      id, flags, partIds, parentIndices, defaultScales, holdingLocations, connectionPoints, placementFrames,
      cylSpheres, spheres, height, radius, stepUpHeight, stepDownHeight, sortingSphere, selectionSphere, lights,
      defaultAnimation, defaultScript, defaultMotionTable, defaultSoundTable, defaultScriptTable,
    },
    bytesRead: c.position,
  };
}

export function decodeSetup(bytes: Uint8Array, recordId: number): SetupModel {
  return decodeSetupFrom(bytes, recordId).record;
}
