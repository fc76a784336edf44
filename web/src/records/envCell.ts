// Environment cells, full and pruned: the pruned form has an empty surface list.

import { Cursor, type Decoded } from './cursor';
import type { Frame } from './geometry';

export const HAS_STABS = 0x02;
export const HAS_RESTRICTION = 0x08;

export interface CellPortal {
  readonly flags: number;
  readonly polygonId: number;
  readonly otherCellId: number;
  readonly otherPortalId: number;
}

/** An object placed in the cell. */
export interface Stab {
  readonly stabId: number;
  readonly position: Frame;
}

export interface EnvCell {
  readonly id: number;
  /** As stored. */
  readonly flags: number;
  readonly secondId: number;
  readonly surfaces: Uint16Array;
  /** Low 16 bits of the Environment (0x0D00XXXX) that holds the cell's structure. */
  readonly environmentId: number;
  /** Key of the structure within that Environment. */
  readonly cellStructure: number;
  readonly cellPosition: Frame;
  readonly cellPortals: readonly CellPortal[];
  readonly visibleCells: Uint16Array;
  readonly stabs: readonly Stab[];
  readonly restrictionId: number | null;
}

const STAB_SIZE = 32;

export function decodeEnvCellFrom(bytes: Uint8Array, recordId: number): Decoded<EnvCell> {
  const c = new Cursor(bytes, 'EnvCell', recordId);
  const id = c.u32('id');
  const flags = c.u32('flags');
  const secondId = c.u32('secondId');
  const surfaceCount = c.u8('surfaceCount');
  const portalCount = c.u8('portalCount');
  const visibleCount = c.u16('visibleCellCount');
  const surfaces = c.u16Array(surfaceCount, 'surfaces');
  const environmentId = c.u16('environmentId');
  const cellStructure = c.u16('cellStructure');
  const cellPosition = c.frame('cellPosition');
  const cellPortals = c.within('cellPortals', () =>
    Array.from({ length: portalCount }, (_, i) =>
      c.within(i, () => ({
        flags: c.u16('flags'),
        polygonId: c.u16('polygonId'),
        otherCellId: c.u16('otherCellId'),
        otherPortalId: c.u16('otherPortalId'),
      })),
    ),
  );
  const visibleCells = c.u16Array(visibleCount, 'visibleCells');
  let stabs: Stab[] = [];
  if (flags & HAS_STABS) {
    const stabCount = c.count('stabCount', STAB_SIZE);
    stabs = c.within('stabs', () =>
      Array.from({ length: stabCount }, (_, i) => c.within(i, () => ({ stabId: c.u32('stabId'), position: c.frame('position') }))),
    );
  }
  const restrictionId = flags & HAS_RESTRICTION ? c.u32('restrictionId') : null;
  return {
    record: { id, flags, secondId, surfaces, environmentId, cellStructure, cellPosition, cellPortals, visibleCells, stabs, restrictionId },
    bytesRead: c.position,
  };
}

export function decodeEnvCell(bytes: Uint8Array, recordId: number): EnvCell {
  return decodeEnvCellFrom(bytes, recordId).record;
}
