// Decoder of the motion kinematics asset into plain objects.

import { ZepError, hex8 } from './errors';

export const KINEMATICS_MAGIC = 0x4d4f544b;
export const KINEMATICS_VERSION = 1;

export interface Vec3 {
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export interface CycleKinematics {
  readonly key: number;
  readonly velocity: Vec3 | null;
  readonly omega: Vec3 | null;
}

export interface MotionKinematicsTable {
  readonly id: number;
  readonly defaultStyle: number;
  /** In ascending order of cycle key. */
  readonly cycles: readonly CycleKinematics[];
}

export interface SetupDefault {
  readonly setupId: number;
  readonly motionTableId: number;
}

export interface MotionKinematics {
  readonly magic: number;
  readonly version: number;
  /** In ascending order of setup id. */
  readonly setupDefaults: readonly SetupDefault[];
  /** In stored order (ascending by the key each table was stored under, normally its id). */
  readonly tables: readonly MotionKinematicsTable[];
}

const CYCLE_MIN_SIZE = 5;
const TABLE_MIN_SIZE = 12;
const SETUP_SIZE = 8;

class Cursor {
  private readonly view: DataView;
  position = 0;

  constructor(private readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  get remaining(): number {
    return this.bytes.length - this.position;
  }

  fail(detail: string, at = this.position): ZepError {
    return new ZepError('CorruptKinematics', `${detail} at byte ${at} of ${this.bytes.length}`);
  }

  need(count: number, what: string): void {
    if (this.remaining < count) throw this.fail(`asset ends inside ${what}`);
  }

  u8(what: string): number {
    this.need(1, what);
    return this.view.getUint8(this.position++);
  }

  u32(what: string): number {
    this.need(4, what);
    const value = this.view.getUint32(this.position, true);
    this.position += 4;
    return value;
  }

  vec3(what: string): Vec3 {
    this.need(12, what);
    const p = this.position;
    this.position += 12;
    return {
      x: this.view.getFloat32(p, true),
      y: this.view.getFloat32(p + 4, true),
      z: this.view.getFloat32(p + 8, true),
    };
  }

  /** A count read from data may not promise more records than the remaining bytes can hold. */
  count(what: string, minRecordSize: number): number {
    const at = this.position;
    const value = this.u32(`${what} count`);
    if (value * minRecordSize > this.remaining) {
      throw this.fail(`${what} count ${value} needs at least ${value * minRecordSize} bytes, only ${this.remaining} remain`, at);
    }
    return value;
  }
}

function ascending(cursor: Cursor, previous: number | undefined, key: number, what: string, at: number): void {
  if (previous !== undefined && key <= previous) {
    throw cursor.fail(`${what} 0x${hex8(key)} follows 0x${hex8(previous)}; keys must be strictly ascending`, at);
  }
}

export function decodeMotionKinematics(bytes: Uint8Array): MotionKinematics {
  const cursor = new Cursor(bytes);
  const magic = cursor.u32('magic');
  if (magic !== KINEMATICS_MAGIC) throw cursor.fail(`magic is 0x${hex8(magic)}, expected 0x${hex8(KINEMATICS_MAGIC)}`, 0);
  const version = cursor.u32('version');
  if (version !== KINEMATICS_VERSION) throw cursor.fail(`version ${version} is not supported (expected 1)`, 4);

  const setupCount = cursor.count('setup', SETUP_SIZE);
  const setupDefaults: SetupDefault[] = [];
  let previous: number | undefined;
  for (let i = 0; i < setupCount; i++) {
    const at = cursor.position;
    const setupId = cursor.u32('setup id');
    ascending(cursor, previous, setupId, 'setup id', at);
    previous = setupId;
    setupDefaults.push({ setupId, motionTableId: cursor.u32('motion table id') });
  }

  const tableCount = cursor.count('table', TABLE_MIN_SIZE);
  const tables: MotionKinematicsTable[] = [];
  // Tables are ordered by the key they were stored under, which is not written, so their ids
  // carry no order to check.
  for (let t = 0; t < tableCount; t++) {
    const id = cursor.u32('table id');
    const defaultStyle = cursor.u32('default style');
    const cycleCount = cursor.count(`cycle (table 0x${hex8(id)})`, CYCLE_MIN_SIZE);
    const cycles: CycleKinematics[] = [];
    let previousKey: number | undefined;
    for (let c = 0; c < cycleCount; c++) {
      const cycleAt = cursor.position;
      const key = cursor.u32('cycle key');
      ascending(cursor, previousKey, key, `cycle key of table 0x${hex8(id)}`, cycleAt);
      previousKey = key;
      const presenceAt = cursor.position;
      const presence = cursor.u8('presence byte');
      if (presence & ~3) throw cursor.fail(`presence byte 0x${presence.toString(16)} of cycle 0x${hex8(key)} has unknown bits`, presenceAt);
      const velocity = presence & 1 ? cursor.vec3('velocity') : null;
      const omega = presence & 2 ? cursor.vec3('omega') : null;
      cycles.push({ key, velocity, omega });
    }
    tables.push({ id, defaultStyle, cycles });
  }
  if (cursor.remaining !== 0) throw cursor.fail(`${cursor.remaining} bytes follow the last table`);
  return { magic, version, setupDefaults, tables };
}
