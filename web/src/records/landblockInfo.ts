// Landblock info records (0xXXYYFFFE): what stands on a landblock: its cells, placed objects and buildings.

import { Cursor, type Decoded } from './cursor';
import type { Frame } from './geometry';
import type { Stab } from './envCell';

/** In packMask: a restriction table closes the record. */
export const HAS_RESTRICTIONS = 0x1;

/** A doorway of a building into the landblock's cells. */
export interface BuildingPortal {
  readonly flags: number;
  readonly otherCellId: number;
  readonly otherPortalId: number;
  /** Cells seen through the doorway. */
  readonly stabList: Uint16Array;
}

export interface BuildingInfo {
  readonly modelId: number;
  /** Landblock-local. */
  readonly frame: Frame;
  readonly numLeaves: number;
  readonly portals: readonly BuildingPortal[];
}

export interface Restriction {
  readonly cellId: number;
  readonly objectId: number;
}

export interface LandblockInfo {
  readonly id: number;
  /** The landblock's environment cells are 0xXXYY0100 upward. */
  readonly numCells: number;
  /** Placed objects, landblock-local frames. */
  readonly objects: readonly Stab[];
  readonly packMask: number;
  readonly buildings: readonly BuildingInfo[];
  /** As stored; 0 without a restriction table. */
  readonly restrictionBuckets: number;
  readonly restrictions: readonly Restriction[];
}

const STAB_SIZE = 32;
const BUILDING_MIN_SIZE = 4 + 28 + 4 + 4;
const PORTAL_MIN_SIZE = 8;

function readPortal(c: Cursor): BuildingPortal {
  const flags = c.u16('flags');
  const otherCellId = c.u16('otherCellId');
  const otherPortalId = c.u16('otherPortalId');
  const count = c.u16('stabListCount');
  const stabList = c.u16Array(count, 'stabList');
  // Padding counts from the record's start, not the portal's.
  c.align(4, 'padding');
  return { flags, otherCellId, otherPortalId, stabList };
}

function readBuilding(c: Cursor): BuildingInfo {
  const modelId = c.u32('modelId');
  const frame = c.frame('frame');
  const numLeaves = c.u32('numLeaves');
  const portalCount = c.count('portalCount', PORTAL_MIN_SIZE);
  const portals = c.within('portals', () => Array.from({ length: portalCount }, (_, i) => c.within(i, () => readPortal(c))));
  return { modelId, frame, numLeaves, portals };
}

export function decodeLandblockInfoFrom(bytes: Uint8Array, recordId: number): Decoded<LandblockInfo> {
  const c = new Cursor(bytes, 'LandblockInfo', recordId);
  const id = c.u32('id');
  const numCells = c.u32('numCells');
  const objectCount = c.count('objectCount', STAB_SIZE);
  const objects = c.within('objects', () =>
    Array.from({ length: objectCount }, (_, i) => c.within(i, () => ({ stabId: c.u32('stabId'), position: c.frame('position') }))),
  );
  const buildingAt = c.position;
  const buildingCount = c.u16('buildingCount');
  const packMask = c.u16('packMask');
  c.bound(buildingCount, BUILDING_MIN_SIZE, 'buildingCount', buildingAt);
  const buildings = c.within('buildings', () => Array.from({ length: buildingCount }, (_, i) => c.within(i, () => readBuilding(c))));
  let restrictionBuckets = 0;
  let restrictions: Restriction[] = [];
  if (packMask & HAS_RESTRICTIONS) {
    const countAt = c.position;
    const count = c.u16('restrictionCount');
    restrictionBuckets = c.u16('restrictionBuckets');
    c.bound(count, 8, 'restrictionCount', countAt);
    restrictions = c.within('restrictions', () =>
      Array.from({ length: count }, (_, i) => c.within(i, () => ({ cellId: c.u32('cellId'), objectId: c.u32('objectId') }))),
    );
  }
  return { record: { id, numCells, objects, packMask, buildings, restrictionBuckets, restrictions }, bytesRead: c.position };
}

export function decodeLandblockInfo(bytes: Uint8Array, recordId: number): LandblockInfo {
  return decodeLandblockInfoFrom(bytes, recordId).record;
}
