// Benchmark page: the reader's scenarios, timed in the page; an automation script reads the
// figures and counts requests and bytes on the wire. Also exposes the reader for browser tests.

import { decodePalette, decodeRenderSurface, textureToRgba, ZepArchive, type EntryRef, type IndexMode } from '../zep';

export interface FirstEntryResult {
  /** From the first request to an open archive. */
  openMs: number;
  /** From the first request to the entry's payload in hand. */
  totalMs: number;
  payloadBytes: number;
  indexPages: number;
}

export interface ManyResult {
  /** Time of the reads alone, the archive being open already. */
  ms: number;
  entries: number;
  payloadBytes: number;
  indexPages: number;
  payloadRequests: number;
}

async function firstEntry(url: string, mode: IndexMode, key: EntryRef): Promise<FirstEntryResult> {
  const started = performance.now();
  const archive = await ZepArchive.open(url, { index: mode });
  const openMs = performance.now() - started;
  const payload = await archive.readFile(key.namespace, key.fileId);
  const totalMs = performance.now() - started;
  return { openMs, totalMs, payloadBytes: payload.length, indexPages: archive.requestCounts.indexPages };
}

/**
 * Opens the archive, then reads every key at once (a player's surroundings); times the reads.
 * A negative `mergeGap` merges nothing: one request per entry, as readers did before.
 */
async function many(url: string, keys: EntryRef[], mergeGap?: number): Promise<ManyResult> {
  const archive = await ZepArchive.open(url, mergeGap === undefined ? {} : { mergeGap });
  const started = performance.now();
  const payloads = await archive.readMany(keys);
  const ms = performance.now() - started;
  const counts = archive.requestCounts;
  return {
    ms,
    entries: payloads.length,
    payloadBytes: payloads.reduce((sum, p) => sum + p.length, 0),
    indexPages: counts.indexPages,
    payloadRequests: counts.payloads,
  };
}

const api = { firstEntry, many };
const textures = { decodePalette, decodeRenderSurface, textureToRgba };
Object.assign(window, { zepBench: api, ZepArchive, zepTextures: textures });
document.getElementById('out')!.textContent = 'ready: window.zepBench.firstEntry(url, mode, key), window.zepBench.many(url, keys)';

declare global {
  interface Window {
    zepBench: typeof api;
    ZepArchive: typeof ZepArchive;
    zepTextures: typeof textures;
  }
}
