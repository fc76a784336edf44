// Index-only archives of chosen id layouts, for lookup tests and the lookup-cost script: records
// without payloads.

import { HEADER_SIZE } from '../../src/zep';
import { ArchiveBuilder } from './zepWriter';

export interface IdGroup {
  readonly label: string;
  /** Ascending, distinct. */
  readonly ids: readonly number[];
}

/** Groups must come in label order; every record has type 0 and an empty payload at offset 24. */
export function indexArchive(groups: readonly IdGroup[]): Uint8Array {
  const archive = new ArchiveBuilder(0, groups.map((g) => ({ label: g.label, count: g.ids.length })));
  for (const group of groups) for (const id of group.ids) archive.record(id, 0, HEADER_SIZE, 0, 0);
  return archive.finish();
}

/** A deterministic stream of 32-bit numbers. */
export function random(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0);
  };
}

export interface Run {
  /** The top byte shared by the run's ids. */
  readonly type: number;
  readonly count: number;
  /** Low 24 bits of the first id (default 1). */
  readonly from?: number;
  /** Chance that an id is skipped, 0 for a dense run. */
  readonly gaps?: number;
}

/** Ids in runs by type: `count` ids from `type << 24 | from` upwards, some skipped. */
export function runs(list: readonly Run[], seed = 1): number[] {
  const next = random(seed);
  const ids: number[] = [];
  for (const run of list) {
    let n = run.from ?? 1;
    for (let i = 0; i < run.count; i++, n++) {
      while ((run.gaps ?? 0) > 0 && next() / 2 ** 32 < run.gaps!) n++;
      ids.push(((run.type << 24) | n) >>> 0);
    }
  }
  return ids;
}

/** `count` distinct ids drawn evenly from the whole 32-bit space, ascending. */
export function uniform(count: number, seed = 1): number[] {
  const next = random(seed);
  const ids = new Set<number>();
  while (ids.size < count) ids.add(next());
  return [...ids].sort((a, b) => a - b);
}

/**
 * A cell namespace as converters write one: every landblock 0xXXYY of the world (`columns` by 255)
 * holds its two terrain records (0xXXYYFFFE, 0xXXYYFFFF); `dungeons` landblocks, placed
 * pseudo-randomly, hold from `minCells` to `maxCells` cells each (0xXXYY0100 upwards) before them;
 * the rest none.
 */
export function clusteredCells(dungeons: number, minCells: number, maxCells: number, columns = 255, seed = 1): number[] {
  const next = random(seed);
  const cells = new Map<number, number>();
  while (cells.size < dungeons) cells.set(next() % (columns * 255), minCells + (next() % (maxCells - minCells + 1)));
  const ids: number[] = [];
  for (let block = 0; block < columns * 255; block++) {
    const base = (((Math.floor(block / 255) << 24) | ((block % 255) << 16)) >>> 0);
    for (let c = 0; c < (cells.get(block) ?? 0); c++) ids.push(base + 0x100 + c);
    ids.push(base + 0xfffe, base + 0xffff);
  }
  return ids;
}
