// Index-only archives of chosen id layouts, for lookup tests and the lookup-cost script: records
// without payloads, written straight into one buffer.

const HEADER = 24;
const NS_RECORD = 40;
const RECORD = 60;

export interface IdGroup {
  readonly label: string;
  /** Ascending, distinct. */
  readonly ids: readonly number[];
}

/** Groups must come in label order; every record has type 0 and an empty payload at offset 24. */
export function indexArchive(groups: readonly IdGroup[]): Uint8Array {
  const count = groups.reduce((sum, g) => sum + g.ids.length, 0);
  const tableSize = 4 + NS_RECORD * groups.length;
  const indexOffset = HEADER + tableSize;
  const out = new Uint8Array(indexOffset + RECORD * count);
  const view = new DataView(out.buffer);
  out.set([0x5a, 0x45, 0x50, 0]);
  view.setUint32(4, 2, true);
  view.setUint32(8, count, true);
  view.setUint32(12, indexOffset, true);
  view.setUint32(20, tableSize, true);
  view.setUint32(HEADER, groups.length, true);
  let index = 0;
  groups.forEach((group, g) => {
    const label = new TextEncoder().encode(group.label);
    const nsBase = HEADER + 4 + g * NS_RECORD;
    out.set(label, nsBase);
    view.setUint32(nsBase + 32, index, true);
    view.setUint32(nsBase + 36, group.ids.length, true);
    for (const id of group.ids) {
      const base = indexOffset + index * RECORD;
      out.set(label, base);
      view.setUint32(base + 32, id, true);
      view.setUint32(base + 40, HEADER, true);
      index++;
    }
  });
  return out;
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
