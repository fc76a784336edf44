// The motion kinematics asset the converter derives: default motion tables of setups and the
// velocity and spin of each table's cycles.

import type { Cursor } from './cursor';
import type { Vec3 } from './geometry';
import { hex8 } from './hex';

export const KINEMATICS_MAGIC = 0x4d4f544b;
export const KINEMATICS_VERSION = 1;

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

/** A u32 count, bounded by the bytes left; the wording is the asset's own (`zep` prints it so). */
function count(c: Cursor, what: string, minRecordSize: number): number {
  const at = c.position;
  const value = c.u32(`${what} count`);
  if (value * minRecordSize > c.remaining) {
    throw c.fail('BadCount', `${what} count`, `${what} count ${value} needs at least ${value * minRecordSize} bytes, only ${c.remaining} remain`, at);
  }
  return value;
}

function ascending(c: Cursor, previous: number | undefined, key: number, what: string, at: number): void {
  if (previous !== undefined && key <= previous) {
    throw c.fail('BadValue', what, `${what} 0x${hex8(key)} follows 0x${hex8(previous)}; keys must be strictly ascending`, at);
  }
}

/**
 * Reads the whole asset from the cursor's start: bytes after the last table are an error. Field
 * names are the asset's own words ("setup id", "cycle key"), which the archive's errors quote.
 */
export function readMotionKinematics(c: Cursor): MotionKinematics {
  const magic = c.u32('magic');
  if (magic !== KINEMATICS_MAGIC) throw c.fail('BadValue', 'magic', `magic is 0x${hex8(magic)}, expected 0x${hex8(KINEMATICS_MAGIC)}`, 0);
  const version = c.u32('version');
  if (version !== KINEMATICS_VERSION) throw c.fail('BadValue', 'version', `version ${version} is not supported (expected 1)`, 4);

  const setupCount = count(c, 'setup', SETUP_SIZE);
  const setupDefaults: SetupDefault[] = [];
  let previous: number | undefined;
  for (let i = 0; i < setupCount; i++) {
    const at = c.position;
    const setupId = c.u32('setup id');
    ascending(c, previous, setupId, 'setup id', at);
    previous = setupId;
    setupDefaults.push({ setupId, motionTableId: c.u32('motion table id') });
  }

  const tableCount = count(c, 'table', TABLE_MIN_SIZE);
  const tables: MotionKinematicsTable[] = [];
  // Tables are ordered by the key they were stored under, which is not written, so their ids
  // carry no order to check.
  for (let t = 0; t < tableCount; t++) {
    const id = c.u32('table id');
    const defaultStyle = c.u32('default style');
    const cycleCount = count(c, `cycle (table 0x${hex8(id)})`, CYCLE_MIN_SIZE);
    const cycles: CycleKinematics[] = [];
    let previousKey: number | undefined;
    for (let k = 0; k < cycleCount; k++) {
      const cycleAt = c.position;
      const key = c.u32('cycle key');
      ascending(c, previousKey, key, `cycle key of table 0x${hex8(id)}`, cycleAt);
      previousKey = key;
      const presenceAt = c.position;
      const presence = c.u8('presence byte');
      if (presence & ~3) {
        throw c.fail('BadValue', 'presence byte', `presence byte 0x${presence.toString(16)} of cycle 0x${hex8(key)} has unknown bits`, presenceAt);
      }
      const velocity = presence & 1 ? c.vec3('velocity') : null;
      const omega = presence & 2 ? c.vec3('omega') : null;
      cycles.push({ key, velocity, omega });
    }
    tables.push({ id, defaultStyle, cycles });
  }
  if (c.remaining !== 0) throw c.fail('BadValue', '', `${c.remaining} bytes follow the last table`);
  return { magic, version, setupDefaults, tables };
}
