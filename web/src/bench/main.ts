// In-browser benchmark of the reader: index open over range requests, lookups, payload reads.

import { ZepArchive } from '../zep';

export interface BenchResult {
  entries: number;
  /** From the first request to a usable index (header and tables fetched and checked). */
  openMs: number;
  /** The same two range requests made with plain fetch, for the share of the network. */
  fetchMs: number;
  lookups: number;
  lookupMs: number;
  found: number;
  reads: number;
  readMs: number;
  readBytes: number;
}

/** Deterministic pseudo-random indices, so runs are comparable. */
function* randomIndices(count: number, bound: number, seed = 12345): Generator<number> {
  let x = seed;
  for (let i = 0; i < count; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    yield x % bound;
  }
}

async function zepBench(url: string, lookups = 10_000, reads = 1_000, parallel = 8): Promise<BenchResult> {
  const started = performance.now();
  const archive = await ZepArchive.open(url);
  const openMs = performance.now() - started;

  const fetchStarted = performance.now();
  const range = async (from: number, to: number) =>
    (await fetch(url, { headers: { Range: `bytes=${from}-${to}` }, cache: 'no-store' })).arrayBuffer();
  await range(0, 23);
  await range(archive.header.namespaceTableOffset, archive.header.end - 1);
  const fetchMs = performance.now() - fetchStarted;

  const keys = [...randomIndices(lookups, archive.entryCount)].map((i) => ({
    namespace: archive.namespaces[archive.namespaceIndexAt(i)]!.label,
    fileId: archive.fileIdAt(i),
  }));
  const lookupStart = performance.now();
  let found = 0;
  for (const key of keys) if (archive.find(key.namespace, key.fileId) !== undefined) found++;
  const lookupMs = performance.now() - lookupStart;

  const targets = [...randomIndices(Math.min(reads, archive.entryCount), archive.entryCount, 777)];
  const readStart = performance.now();
  let readBytes = 0;
  let next = 0;
  await Promise.all(
    Array.from({ length: parallel }, async () => {
      while (next < targets.length) {
        const index = targets[next++]!;
        readBytes += (await archive.read(index)).length;
      }
    }),
  );
  const readMs = performance.now() - readStart;
  const result = { entries: archive.entryCount, openMs, fetchMs, lookups, lookupMs, found, reads: targets.length, readMs, readBytes };
  document.getElementById('out')!.textContent = JSON.stringify(result, null, 2);
  return result;
}

(window as unknown as { zepBench: typeof zepBench }).zepBench = zepBench;
