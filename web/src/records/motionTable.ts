// Motion tables (0x09): motion keys mapped to the animations to play and their stated velocities.

import { Cursor, type Decoded } from './cursor';
import type { Vec3 } from './geometry';
import { sortedByKey } from './sortedByKey';

export const HAS_VELOCITY = 0x1;
export const HAS_OMEGA = 0x2;

export interface MotionAnim {
  readonly animId: number;
  /** As stored; a high frame of -1 means the animation's last frame. */
  readonly lowFrame: number;
  readonly highFrame: number;
  /** Key frames per second; negative plays backwards. */
  readonly framerate: number;
}

export interface MotionData {
  readonly anims: readonly MotionAnim[];
  /** As stored. */
  readonly bitfield: number;
  /** Only the velocity and omega bits of the stored byte. */
  readonly flags: number;
  readonly velocity: Vec3 | null;
  readonly omega: Vec3 | null;
}

export interface MotionEntry {
  readonly key: number;
  readonly data: MotionData;
}

export interface StyleDefault {
  readonly style: number;
  readonly substate: number;
}

export interface MotionLink {
  readonly key: number;
  readonly targets: readonly MotionEntry[];
}

/** Every map holds its keys as unsigned values in ascending order, a repeated key keeping the later entry. */
export interface MotionTable {
  readonly id: number;
  readonly defaultStyle: number;
  readonly styleDefaults: readonly StyleDefault[];
  readonly cycles: readonly MotionEntry[];
  readonly modifiers: readonly MotionEntry[];
  readonly links: readonly MotionLink[];
}

/** Key, anim count, bitfield and flags: the least one entry of a motion data map takes. */
const MIN_ENTRY = 7;

function readMotionData(c: Cursor): MotionData {
  const animCount = c.u8('animCount');
  const bitfield = c.u8('bitfield');
  const stored = c.u8('flags');
  // Aligned from the payload's start; the bytes passed over are not read, and the position may pass
  // the end, where the next read fails.
  c.position = (c.position + 3) & ~3;
  const anims = c.within('anims', () =>
    Array.from({ length: animCount }, (_, i) =>
      c.within(i, () => ({ animId: c.u32('animId'), lowFrame: c.i32('lowFrame'), highFrame: c.i32('highFrame'), framerate: c.f32('framerate') })),
    ),
  );
  const velocity = stored & HAS_VELOCITY ? c.vec3('velocity') : null;
  const omega = stored & HAS_OMEGA ? c.vec3('omega') : null;
  return { anims, bitfield, flags: stored & (HAS_VELOCITY | HAS_OMEGA), velocity, omega };
}

function readMotionMap(c: Cursor, field: string): MotionEntry[] {
  const count = c.count(`${field}Count`, MIN_ENTRY);
  return c.within(field, () => {
    const entries = Array.from({ length: count }, (_, i) => c.within(i, () => ({ key: c.u32('key'), data: readMotionData(c) })));
    return sortedByKey(entries, (e) => e.key);
  });
}

export function decodeMotionTableFrom(bytes: Uint8Array, recordId: number): Decoded<MotionTable> {
  const c = new Cursor(bytes, 'MotionTable', recordId);
  const id = c.u32('id');
  const defaultStyle = c.u32('defaultStyle');
  const defaultCount = c.count('styleDefaultCount', 8);
  const styleDefaults = c.within('styleDefaults', () =>
    sortedByKey(
      Array.from({ length: defaultCount }, (_, i) => c.within(i, () => ({ style: c.u32('style'), substate: c.u32('substate') }))),
      (d) => d.style,
    ),
  );
  const cycles = readMotionMap(c, 'cycles');
  const modifiers = readMotionMap(c, 'modifiers');
  const linkCount = c.count('linkCount', 8);
  const links = c.within('links', () =>
    sortedByKey(
      Array.from({ length: linkCount }, (_, i) => c.within(i, () => ({ key: c.u32('key'), targets: readMotionMap(c, 'targets') }))),
      (l) => l.key,
    ),
  );
  return { record: { id, defaultStyle, styleDefaults, cycles, modifiers, links }, bytesRead: c.position };
}

export function decodeMotionTable(bytes: Uint8Array, recordId: number): MotionTable {
  return decodeMotionTableFrom(bytes, recordId).record;
}

/** The key a motion of a style is stored under: (style << 16) | (motion & 0xFFFFFF), in u32. */
export function motionKey(style: number, motion: number): number {
  return ((style << 16) | (motion & 0xffffff)) >>> 0;
}

/** The cycle a model idles in: the table's default style, that style's default substate, its cycle. */
export function idleCycle(table: MotionTable): MotionData | undefined {
  const substate = table.styleDefaults.find((d) => d.style === table.defaultStyle)?.substate;
  if (substate === undefined) return undefined;
  const key = motionKey(table.defaultStyle, substate);
  return table.cycles.find((c) => c.key === key)?.data;
}
