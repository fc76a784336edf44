// A synthetic archive shaped like a converted portal and cell pair: cells grouped by landblock
// (0xXXYY0001.., then 0xXXYYFFFE and 0xXXYYFFFF), portal files dense within each type.

import { ArchiveBuilder } from './zepWriter';

const HEADER = 24;

export interface LandblockArchiveOptions {
  /** Landblocks span x in 0..columns-1 and y in 0..rows-1 (the world is 255 by 255). */
  readonly columns: number;
  readonly rows: number;
  /** Cells of most landblocks: 0 to this many, pseudo-random. */
  readonly maxCells: number;
  /** Landblocks (x, y) that hold `townCells` cells each, like a town. */
  readonly towns?: readonly (readonly [number, number])[];
  readonly townCells?: number;
  readonly portalFiles: number;
  /** Payload sizes are pseudo-random up to this many bytes (at least 8). */
  readonly maxPayload: number;
}

export interface LandblockArchive {
  readonly bytes: Uint8Array;
  readonly entries: number;
  /** Cell namespace keys of one landblock: its cells, then 0xXXYYFFFE and 0xXXYYFFFF. */
  landblock(x: number, y: number): number[];
  /** Portal ids of one type, ascending. */
  portal(type: number): number[];
}

const PORTAL_TYPES: readonly [number, number][] = [
  [0x01, 0.4],
  [0x02, 0.1],
  [0x03, 0.1],
  [0x05, 0.05],
  [0x06, 0.25],
  [0x0a, 0.05],
  [0x0d, 0.05],
];

function mix(a: number, b: number): number {
  let h = Math.imul(a ^ 0x9e3779b9, 0x85ebca6b) ^ Math.imul(b + 0x632be5ab, 0xc2b2ae35);
  h ^= h >>> 13;
  h = Math.imul(h, 0x27d4eb2f);
  return (h ^ (h >>> 16)) >>> 0;
}

/**
 * Payloads are stored uncompressed in the converter's order (the portal input, then the cell
 * input, ids ascending), so a landblock's entries lie back to back. Each payload starts with its id.
 */
export function landblockArchive(options: LandblockArchiveOptions): LandblockArchive {
  const towns = new Set((options.towns ?? []).map(([x, y]) => x * 256 + y));
  const cellsOf = (x: number, y: number): number =>
    towns.has(x * 256 + y) ? (options.townCells ?? 40) : mix(x, y) % (options.maxCells + 1);
  const cellIds: number[] = [];
  for (let x = 0; x < options.columns; x++) {
    for (let y = 0; y < options.rows; y++) {
      const base = ((x << 24) | (y << 16)) >>> 0;
      for (let c = 1; c <= cellsOf(x, y); c++) cellIds.push(base + c);
      cellIds.push(base + 0xfffe, base + 0xffff);
    }
  }
  const portalIds: number[] = [];
  const portalTypeOf: number[] = [];
  for (const [type, share] of PORTAL_TYPES) {
    const n = Math.round(options.portalFiles * share);
    for (let i = 0; i < n; i++) {
      portalIds.push(((type << 24) + 1 + i) >>> 0);
      portalTypeOf.push(type);
    }
  }
  const sizeOf = (id: number) => 8 + (mix(id, 7) % (options.maxPayload - 7));
  let payloadBytes = 0;
  for (const id of portalIds) payloadBytes += sizeOf(id);
  for (const id of cellIds) payloadBytes += sizeOf(id);
  const archive = new ArchiveBuilder(payloadBytes, [
    { label: 'eor/cell', count: cellIds.length },
    { label: 'eor/portal', count: portalIds.length },
  ]);
  const view = archive.view;
  // Payloads: portal first, then cells.
  const offsets = [new Float64Array(cellIds.length), new Float64Array(portalIds.length)] as const;
  let at = HEADER;
  const place = (ns: 0 | 1, id: number, i: number) => {
    view.setUint32(at, id, true);
    offsets[ns][i] = at;
    at += sizeOf(id);
  };
  portalIds.forEach((id, i) => place(1, id, i));
  cellIds.forEach((id, i) => place(0, id, i));
  const cellType = (id: number) => ((id & 0xffff) === 0xffff ? 0xfe : (id & 0xffff) === 0xfffe ? 0xff : 0xfd);
  cellIds.forEach((id, i) => archive.record(id, cellType(id), offsets[0][i]!, sizeOf(id), sizeOf(id)));
  portalIds.forEach((id, i) => archive.record(id, portalTypeOf[i]!, offsets[1][i]!, sizeOf(id), sizeOf(id)));
  return {
    bytes: archive.finish(),
    entries: cellIds.length + portalIds.length,
    landblock: (x, y) => {
      const base = ((x << 24) | (y << 16)) >>> 0;
      const ids = Array.from({ length: cellsOf(x, y) }, (_, c) => base + c + 1);
      return [...ids, base + 0xfffe, base + 0xffff];
    },
    portal: (type) => portalIds.filter((id) => id >>> 24 === type),
  };
}
