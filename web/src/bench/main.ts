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

export interface MainThreadResult {
  /** From the call to every payload in hand. */
  ms: number;
  bytes: number;
  /** Long tasks (50 ms or more) the page saw during the reads, from PerformanceObserver. */
  longTasks: number;
  longestTaskMs: number;
  /** Frames drawn (requestAnimationFrame) during the reads, and the longest gap between two. */
  frames: number;
  longestFrameMs: number;
}

/** Opens the archive with `workers` decode workers, reads `keys` at once, and watches the main thread meanwhile. */
async function mainThread(url: string, keys: EntryRef[], workers: number): Promise<MainThreadResult> {
  const archive = await ZepArchive.open(url, { workers, decodedCacheBytes: 0 });
  // The workers start (and compile the decoder) on a first read, kept out of the figure.
  await archive.readFile(keys[0]!.namespace, keys[0]!.fileId);
  const tasks: number[] = [];
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push(entry.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  const frames: number[] = [];
  let last = performance.now();
  let drawing = true;
  const frame = (now: number) => {
    frames.push(now - last);
    last = now;
    if (drawing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const started = performance.now();
  const payloads = await archive.readMany(keys.slice(1));
  const ms = performance.now() - started;
  await new Promise((resolve) => setTimeout(resolve, 100));
  drawing = false;
  observer.disconnect();
  archive.close();
  return {
    ms,
    bytes: payloads.reduce((sum, p) => sum + p.length, 0),
    longTasks: tasks.length,
    longestTaskMs: Math.max(0, ...tasks),
    frames: frames.length,
    longestFrameMs: Math.max(0, ...frames),
  };
}

const api = { firstEntry, many, mainThread };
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
