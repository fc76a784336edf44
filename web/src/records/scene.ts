// Scenes (0x12): the scenery objects a terrain vertex may grow, each with the odds and ranges of its placement.

import { Cursor, type Decoded } from './cursor';
import type { Frame } from './geometry';

export interface SceneObject {
  /** A graphics object or setup. */
  readonly objectId: number;
  readonly baseLocation: Frame;
  readonly frequency: number;
  readonly displaceX: number;
  readonly displaceY: number;
  readonly minScale: number;
  readonly maxScale: number;
  /** Degrees. */
  readonly maxRotation: number;
  readonly minSlope: number;
  readonly maxSlope: number;
  readonly align: number;
  readonly orient: number;
  readonly weenieObject: number;
}

export interface Scene {
  readonly id: number;
  readonly objects: readonly SceneObject[];
}

export const SCENE_OBJECT_SIZE = 76;

function readObject(c: Cursor): SceneObject {
  return {
    objectId: c.u32('objectId'),
    baseLocation: c.frame('baseLocation'),
    frequency: c.f32('frequency'),
    displaceX: c.f32('displaceX'),
    displaceY: c.f32('displaceY'),
    minScale: c.f32('minScale'),
    maxScale: c.f32('maxScale'),
    maxRotation: c.f32('maxRotation'),
    minSlope: c.f32('minSlope'),
    maxSlope: c.f32('maxSlope'),
    align: c.u32('align'),
    orient: c.u32('orient'),
    weenieObject: c.u32('weenieObject'),
  };
}

export function decodeSceneFrom(bytes: Uint8Array, recordId: number): Decoded<Scene> {
  const c = new Cursor(bytes, 'Scene', recordId);
  const id = c.u32('id');
  const count = c.count('objectCount', SCENE_OBJECT_SIZE);
  const objects = c.within('objects', () => Array.from({ length: count }, (_, i) => c.within(i, () => readObject(c))));
  return { record: { id, objects }, bytesRead: c.position };
}

export function decodeScene(bytes: Uint8Array, recordId: number): Scene {
  return decodeSceneFrom(bytes, recordId).record;
}
