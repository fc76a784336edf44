// A player's first look at the world: the viewer opens the converter's full-size archive from nginx
// on another origin, in Chromium emulating a home connection (40 ms round trip, 20 Mbit/s by
// default), then flies over landblock 0xA9B4 and its neighbours with a cold cache. Measured in the
// page: time to the first frame that draws an object and to everything drawn, the main thread's
// long tasks and busy time, and the frame intervals meanwhile; requests and bytes from nginx's
// log. Each with the decode pool on and off, and with the scene shown or hidden while it loads
// (software GL makes every drawn frame a long task). Then the records that scene reads, decoded
// per kind in Chromium, beside native zstd and the C++ readers on the same bytes. Prints a table
// and writes test-results/bench-scene.json and .txt. It measures and reports; it asserts no timings.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, openAsBlob, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import {
  buildLandblockScene,
  decodeEnvCell,
  decodeGfxObj,
  decodeMotionTable,
  decodeRenderSurface,
  decodeSetup,
  decodeSurfaceTexture,
  hex8,
  idleCycle,
  recordKind,
  resolveSurface,
  SURFACE_ID_BASE,
  ZepArchive,
  type RecordKind,
} from '../src';
import { emulateConnection, launch } from '../tests/e2e/browser';
import { startNginx } from '../tests/e2e/nginx';
import { writeArchive, type TestEntry } from '../tests/helpers/zepWriter';
import { median } from './compressible';
import { BUILD, WEB, sampleArchive } from './sampleArchive';

const LATENCY_MS = Number(process.env.BENCH_LATENCY_MS ?? 40);
const MBIT = Number(process.env.BENCH_MBIT ?? 20);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const CENTRE = 0xa9b4ffff;
const CELLS = 'eor/cell';
/** How long the scene is watched once loaded. */
const AFTER_MS = 3000;
const FORMATS_BENCH = resolve(WEB, process.env.BENCH_FORMATS ?? `${BUILD}/bench/formats_bench`);

const archive =
  process.env.BENCH_SCENE_ARCHIVE !== undefined ? resolve(process.env.BENCH_SCENE_ARCHIVE) : sampleArchive(process.env.BENCH_SCENE_SCALE ?? '1');

/** The centre and its neighbours on the map, centre first. */
function nine(centre: number): number[] {
  const x = centre >>> 24;
  const y = (centre >>> 16) & 0xff;
  const ids = [centre >>> 0];
  for (let dy = 1; dy >= -1; dy--) {
    for (let dx = -1; dx <= 1; dx++) {
      if ((dx === 0 && dy === 0) || x + dx < 0 || x + dx > 0xff || y + dy < 0 || y + dy > 0xff) continue;
      ids.push((((x + dx) << 24) | ((y + dy) << 16) | 0xffff) >>> 0);
    }
  }
  return ids;
}

/** What the page saw, in its own clock (performance.now()). */
interface PageRecord {
  frames: number[];
  tasks: { start: number; duration: number }[];
  clicked?: number;
  firstDraw?: number;
  firstObjectDraw?: number;
  firstDrawn?: number;
  done?: number;
}

/**
 * Runs in the page before its scripts: the long tasks (buffered, so that none is missed), every
 * animation frame, the click that flies over, the first draw calls after it (objects are instanced
 * meshes, terrain is not), and the scene host's count of drawn objects and its state.
 */
function recordInPage(): void {
  const record: PageRecord = { frames: [], tasks: [] };
  (window as unknown as { sceneBench: PageRecord }).sceneBench = record;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) record.tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  const frame = (now: number) => {
    record.frames.push(now);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.addEventListener(
    'click',
    (event) => {
      if (event.target instanceof Element && event.target.closest('[data-testid="scene-open"]') !== null) record.clicked = performance.now();
    },
    true,
  );
  const gl = WebGL2RenderingContext.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of ['drawElements', 'drawArrays', 'drawElementsInstanced', 'drawArraysInstanced']) {
    const original = gl[name]!;
    const instanced = name.endsWith('Instanced');
    gl[name] = function (this: unknown, ...args: unknown[]) {
      if (record.clicked !== undefined) {
        const now = performance.now();
        record.firstDraw ??= now;
        if (instanced) record.firstObjectDraw ??= now;
      }
      return original.apply(this, args);
    };
  }
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((mutations) => {
      if (record.clicked === undefined) return;
      for (const m of mutations) {
        const host = m.target as HTMLElement;
        if (host.dataset.testid !== 'scene-host') continue;
        if (Number(host.dataset.drawn ?? 0) > 0) record.firstDrawn ??= performance.now();
        if (host.dataset.state === 'done') record.done ??= performance.now();
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-drawn', 'data-state'] });
  });
}

interface Wire {
  requests: number;
  bytes: number;
  /** Requests by status: a range overlapping one the browser holds is revalidated (304). */
  statuses: Record<number, number>;
}

interface LoadRun {
  pool: 'on' | 'off';
  /** False: the Scene tab was left right after the click, so that nothing was drawn during the load. */
  shown: boolean;
  workers: number;
  openMs: number;
  opened: Wire;
  /** From the click on "Fly over". */
  firstDrawMs: number | null;
  firstObjectDrawMs: number | null;
  firstDrawnMs: number | null;
  doneMs: number;
  load: Wire;
  longTasks: number;
  longestTaskMs: number;
  longTaskMs: number;
  /** The main thread's task time during the load (Chromium's TaskDuration metric). */
  busyMs: number;
  frames: number;
  frameMedianMs: number;
  frameP95Ms: number;
  frameMaxMs: number;
  /** The AFTER_MS after the load, the scene shown and its setups idling. */
  idle: { longTasks: number; longestTaskMs: number; longTaskMs: number; frameMedianMs: number; frameP95Ms: number; frameMaxMs: number };
  drawn: number;
  summary: string;
  status: string;
  problems: number;
}

function quantile(values: number[], q: number): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}

/** A stored entry the scene reads, with what the decode stage needs of it. */
interface UsedEntry {
  namespace: string;
  fileId: number;
  kind: RecordKind | undefined;
  size: number;
  compressed: boolean;
  stored: Uint8Array;
  payload: Uint8Array;
  fileType: number;
  pruned: boolean;
  /** For a RenderSurface: the palette the viewer draws it with. */
  palette?: number;
}

/**
 * Every entry the viewer reads for the scene around CENTRE: the scenes themselves (terrain,
 * landblock infos, Region, Scenes, cells), the models they place (graphics objects, setups and
 * their parts, motion tables and idle animations, Environments) and the Surfaces to the pixels,
 * terrain textures included. Read the way the viewer follows them, from the file itself.
 */
async function usedEntries(path: string): Promise<{ entries: UsedEntry[]; objects: number }> {
  const zep = await ZepArchive.open(await openAsBlob(path), { index: 'whole' });
  const used = new Map<string, { namespace: string; fileId: number }>();
  const note = (namespace: string, fileId: number) => {
    const key = `${namespace}:${hex8(fileId)}`;
    if (!used.has(key)) used.set(key, { namespace, fileId });
  };
  const recorder = {
    namespaces: zep.namespaces,
    locate: zep.locate.bind(zep),
    readFile: (namespace: string, fileId: number, options?: object) => {
      note(namespace, fileId);
      return zep.readFile(namespace, fileId, options);
    },
    readRecord: (namespace: string, fileId: number, kind: RecordKind, options?: object) => {
      note(namespace, fileId);
      return zep.readRecord(namespace, fileId, kind, options);
    },
  } as unknown as ZepArchive;
  const portal = zep.namespaces.map((ns) => ns.label).sort((a, b) => (a === 'eor/portal' ? -1 : b === 'eor/portal' ? 1 : a.localeCompare(b)));
  const where = async (fileId: number) => {
    for (const ns of portal) if ((await zep.locate(ns, fileId)) >= 0) return ns;
    return undefined;
  };
  const read = async <T>(fileId: number, decode: (bytes: Uint8Array, id: number) => T, namespace?: string): Promise<T | undefined> => {
    const ns = namespace ?? (await where(fileId));
    if (ns === undefined) return undefined;
    try {
      return decode(await recorder.readFile(ns, fileId), fileId);
    } catch {
      return undefined;
    }
  };
  const surfaces = new Set<number>();
  const gfxObjs = new Set<number>();
  const setups = new Set<number>();
  const terrainTextures = new Set<number>();
  let objects = 0;
  for (const id of nine(CENTRE)) {
    if (zep.indexOf(CELLS, id) < 0) continue;
    const scene = await buildLandblockScene(recorder, id);
    objects += scene.objects.length;
    for (const t of scene.terrain?.textures ?? []) if (t !== undefined) terrainTextures.add(t.textureId);
    for (const object of scene.objects) {
      if (object.source === 'cell' && object.cellId !== undefined) {
        const cell = await read(object.cellId, decodeEnvCell, CELLS);
        if (cell === undefined) continue;
        await read((0x0d000000 | cell.environmentId) >>> 0, (bytes) => bytes);
        for (const s of cell.surfaces) surfaces.add((SURFACE_ID_BASE | s) >>> 0);
      } else if (object.modelId >>> 24 === 0x01) gfxObjs.add(object.modelId);
      else if (object.modelId >>> 24 === 0x02) setups.add(object.modelId);
    }
  }
  for (const id of setups) {
    const setup = await read(id, decodeSetup);
    if (setup === undefined) continue;
    for (const part of setup.partIds) gfxObjs.add(part);
    if (setup.defaultMotionTable === null) continue;
    const table = await read(setup.defaultMotionTable, decodeMotionTable);
    for (const anim of (table === undefined ? undefined : idleCycle(table))?.anims ?? []) await read(anim.animId, (bytes) => bytes);
  }
  for (const id of gfxObjs) for (const s of (await read(id, decodeGfxObj))?.surfaces ?? []) surfaces.add(s);
  for (const id of surfaces) await resolveSurface(recorder, id, portal).catch(() => undefined);
  for (const id of terrainTextures) {
    const first = (await read(id, decodeSurfaceTexture))?.renderSurfaces[0];
    if (first !== undefined) await read(first, (bytes) => bytes);
  }
  const entries: UsedEntry[] = [];
  for (const { namespace, fileId } of used.values()) {
    const index = zep.indexOf(namespace, fileId);
    if (index < 0) continue;
    const entry = zep.entry(index);
    const fileType = zep.fileTypeAt(index);
    const kind = recordKind(fileType);
    let payload: Uint8Array;
    try {
      payload = await zep.read(index);
    } catch {
      continue;
    }
    const item: UsedEntry = {
      namespace,
      fileId,
      kind,
      size: payload.length,
      compressed: (zep.flagsAt(index) & 1) !== 0,
      stored: await zep.readStored(entry),
      payload,
      fileType,
      pruned: (zep.flagsAt(index) & 4) !== 0,
    };
    if (kind === 'RenderSurface') {
      try {
        const palette = decodeRenderSurface(payload, fileId).defaultPalette;
        if (palette !== null && palette !== 0 && zep.indexOf(namespace, palette) >= 0) item.palette = palette;
      } catch {
        // Drawn as missing by the viewer; timed as what it is.
      }
    }
    entries.push(item);
  }
  zep.close();
  return { entries, objects };
}

/** One batch of the decode stage: all of it issued at once, as the viewer issues a landblock's reads. */
interface DecodeGroup {
  name: string;
  op: 'payload' | 'record' | 'mesh' | 'texture';
  kind?: RecordKind;
  keys: { namespace: string; fileId: number; palette?: number }[];
  /** Payload bytes the batch decodes (RGBA for textures is counted in the page). */
  bytes: number;
}

interface DecodeFigure {
  name: string;
  entries: number;
  workers: number;
  ms: number;
  /** Times the batch ran in `ms`. */
  passes: number;
  outBytes: number;
}

/** Times each group in the page, `rounds` times, on an archive held in memory: no network in the figure. */
async function decodeInPage(page: Page, url: string, workers: number, groups: DecodeGroup[], rounds: number): Promise<DecodeFigure[]> {
  return page.evaluate(
    async ({ url, workers, groups, rounds }) => {
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const zep = await window.ZepArchive.open(bytes, { workers, decodedCacheBytes: 0 });
      const run = async (g: (typeof groups)[number]): Promise<number> => {
        const out = await Promise.all(
          g.keys.map(async (k) => {
            if (g.op === 'texture') return (await zep.readTexture(k.namespace, k.fileId, k.palette)).rgba.length;
            if (g.op === 'payload') await zep.readFile(k.namespace, k.fileId);
            else if (g.op === 'record') await zep.readRecord(k.namespace, k.fileId, g.kind!);
            else await zep.readGfxObjMesh(k.namespace, k.fileId);
            return 0;
          }),
        );
        return out.reduce((a, b) => a + b, 0);
      };
      // Workers start and compile their decoder on their first task: kept out of the figures.
      for (const g of groups) await run(g).catch(() => 0);
      const figures: { name: string; entries: number; workers: number; ms: number; passes: number; outBytes: number }[] = [];
      for (let round = 0; round < rounds; round++) {
        for (const g of groups) {
          // A scene's batches take a few milliseconds: repeated for a quarter of a second, so that
          // the page's coarse clock does not decide the figure.
          let produced = 0;
          let passes = 0;
          const started = performance.now();
          do {
            produced += await run(g);
            passes++;
          } while (performance.now() - started < 250);
          const ms = performance.now() - started;
          figures.push({ name: g.name, entries: g.keys.length, workers: zep.workers, ms, passes, outBytes: g.op === 'texture' ? produced : g.bytes * passes });
        }
      }
      zep.close();
      return figures;
    },
    { url, workers, groups, rounds },
  );
}

/** MB/s of output of native `zstd -d` (one thread) over the frames, repeated to about 256 MB. */
function nativeZstd(frames: Uint8Array[], outBytes: number): number | undefined {
  try {
    execFileSync('zstd', ['--version'], { stdio: 'ignore' });
  } catch {
    return undefined;
  }
  const dir = mkdtempSync(join(tmpdir(), 'zep-scene-'));
  try {
    const copies = Math.max(1, Math.ceil(256e6 / Math.max(1, outBytes)));
    const file = join(dir, 'frames.zst');
    const one = Buffer.concat(frames);
    writeFileSync(file, Buffer.concat(Array.from({ length: copies }, () => one)));
    const times: number[] = [];
    for (let i = 0; i < 3; i++) {
      const started = performance.now();
      execFileSync('zstd', ['-d', '-q', '-c', file], { stdio: ['ignore', 'ignore', 'inherit'] });
      times.push(performance.now() - started);
    }
    return (outBytes * copies) / (Math.min(...times) / 1000) / 1e6;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The C++ reader's MB/s (Google Benchmark's bytes_per_second) on payload files, or undefined. */
function cppBench(filter: string, env: Record<string, string>): number | undefined {
  if (!existsSync(FORMATS_BENCH)) return undefined;
  try {
    const out = execFileSync(FORMATS_BENCH, [`--benchmark_filter=${filter}`, '--benchmark_format=json', '--benchmark_min_time=1'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const bps = (JSON.parse(out.toString()) as { benchmarks: { bytes_per_second?: number }[] }).benchmarks[0]?.bytes_per_second;
    return bps === undefined ? undefined : bps / 1e6;
  } catch {
    return undefined;
  }
}

it.skipIf(archive === undefined)('times a player flying over 0xA9B4 and its neighbours', async () => {
  const loadBefore = loadavg();
  const nginx = await startNginx();
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const scratch = mkdtempSync(join(tmpdir(), 'zep-scene-records-'));
  let pages: Awaited<ReturnType<typeof startServer>> | undefined;
  const browser = await launch();
  try {
    // Linked, not copied: the archive is over a gigabyte.
    symlinkSync(archive!, join(nginx.root, 'world.zep'));
    pages = await startServer({ root: resolve(WEB, 'dist'), files: { '/scene-records.zep': join(scratch, 'scene-records.zep') } });
    const archiveLog = () => nginx.log().filter((r) => r.path === '/world.zep');
    const wire = (records: ReturnType<typeof archiveLog>): Wire => {
      const statuses: Record<number, number> = {};
      for (const r of records) statuses[r.status] = (statuses[r.status] ?? 0) + 1;
      return { requests: records.length, bytes: records.reduce((sum, r) => sum + r.bytes, 0), statuses };
    };

    const loadOnce = async (pool: 'on' | 'off', shown: boolean, shot: boolean): Promise<LoadRun> => {
      // A browser of its own: nothing cached from the run before.
      const fresh = await launch();
      const page = await fresh.context.newPage();
      try {
        await page.setViewportSize({ width: 1400, height: 900 });
        if (pool === 'off') await page.addInitScript('globalThis.zepDecodeWorkers = 0;');
        await page.addInitScript(recordInPage);
        const cdp = await emulateConnection(fresh.context, page, LATENCY_MS, MBIT);
        await cdp.send('Performance.enable');
        const taskDuration = async () =>
          ((await cdp.send('Performance.getMetrics')).metrics.find((m: { name: string }) => m.name === 'TaskDuration')?.value ?? 0) * 1000;

        const before = archiveLog().length;
        const openStart = Date.now();
        await page.goto(`${pages!.url}/?url=${encodeURIComponent(`${nginx.url}/world.zep`)}`, { waitUntil: 'domcontentloaded', timeout: 600_000 });
        await page.waitForSelector('body[data-state="ready"], body[data-state="error"]', { timeout: 600_000 });
        const openMs = Date.now() - openStart;
        expect(await page.getAttribute('body', 'data-state')).toBe('ready');
        const opened = wire(archiveLog().slice(before));

        await page.getByTestId('tab-scene').click();
        await page.getByTestId('scene-id').fill('A9B4');
        const afterOpen = archiveLog().length;
        const busyBefore = await taskDuration();
        await page.getByTestId('scene-open').click();
        // Software GL makes every frame a long task of its own: hidden, the load's own cost shows.
        if (!shown) await page.getByTestId('tab-entries').click();
        await page.waitForSelector('[data-testid="scene-host"][data-centre="0xA9B4FFFF"][data-state="done"]', { state: 'attached', timeout: 1_800_000 });
        // The first frame after everything is in shows it.
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const busyMs = (await taskDuration()) - busyBefore;
        // The same figures for the scene shown once loaded (setups idling): what drawing alone costs.
        await page.waitForTimeout(AFTER_MS);
        const load = wire(archiveLog().slice(afterOpen));
        const seen = await page.evaluate(() => (window as unknown as { sceneBench: PageRecord }).sceneBench);
        const workers = await page.evaluate(() => {
          const chosen = (globalThis as { zepDecodeWorkers?: number }).zepDecodeWorkers;
          return chosen ?? Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));
        });
        const host = page.getByTestId('scene-host');
        if (shot) {
          mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
          await page.screenshot({ path: resolve(WEB, 'test-results/bench-scene.png') });
        }
        const t0 = seen.clicked!;
        const end = seen.done!;
        const during = seen.tasks.filter((t) => t.start + t.duration > t0 && t.start < end);
        const stamps = seen.frames.filter((f) => f >= t0 && f <= end);
        const intervals = stamps.slice(1).map((f, i) => f - stamps[i]!);
        const since = (t: number | undefined) => (t === undefined ? null : t - t0);
        const idleTasks = seen.tasks.filter((t) => t.start + t.duration > end && t.start < end + AFTER_MS);
        const idleStamps = seen.frames.filter((f) => f > end && f <= end + AFTER_MS);
        const idleIntervals = idleStamps.slice(1).map((f, i) => f - idleStamps[i]!);
        return {
          pool,
          shown,
          workers,
          openMs,
          opened,
          firstDrawMs: since(seen.firstDraw),
          firstObjectDrawMs: since(seen.firstObjectDraw),
          firstDrawnMs: since(seen.firstDrawn),
          doneMs: end - t0,
          load,
          longTasks: during.length,
          longestTaskMs: Math.max(0, ...during.map((t) => t.duration)),
          longTaskMs: during.reduce((sum, t) => sum + t.duration, 0),
          busyMs,
          frames: stamps.length,
          frameMedianMs: quantile(intervals, 0.5),
          frameP95Ms: quantile(intervals, 0.95),
          frameMaxMs: Math.max(0, ...intervals),
          idle: {
            longTasks: idleTasks.length,
            longestTaskMs: Math.max(0, ...idleTasks.map((t) => t.duration)),
            longTaskMs: idleTasks.reduce((sum, t) => sum + t.duration, 0),
            frameMedianMs: quantile(idleIntervals, 0.5),
            frameP95Ms: quantile(idleIntervals, 0.95),
            frameMaxMs: Math.max(0, ...idleIntervals),
          },
          drawn: Number(await host.getAttribute('data-drawn')),
          summary: (await page.getByTestId('scene-summary').textContent()) ?? '',
          status: (await page.getByTestId('scene-status').textContent()) ?? '',
          problems: await page.locator('[data-testid="scene-problems"] li').count(),
        };
      } finally {
        await fresh.close();
      }
    };

    const runs: LoadRun[] = [];
    // Alternating, so that the machine's load weighs on both alike.
    for (let i = 0; i < RUNS; i++) {
      for (const shown of [true, false]) {
        runs.push(await loadOnce('on', shown, i === 0 && shown));
        runs.push(await loadOnce('off', shown, false));
      }
      console.log(`run ${i + 1} of ${RUNS}: ${JSON.stringify(runs.slice(-4).map((r) => [r.pool, r.shown, Math.round(r.doneMs), r.load.requests]))}`);
    }
    for (const r of runs) expect(Object.keys(r.load.statuses).every((s) => s === '206' || s === '304'), JSON.stringify(r.load.statuses)).toBe(true);

    // The decode stage: the records the scene reads, their frames as the converter stored them.
    const { entries, objects } = await usedEntries(archive!);
    const testEntries: TestEntry[] = entries.map((e) => ({
      namespace: e.namespace,
      fileId: e.fileId,
      fileType: e.fileType,
      payload: e.payload,
      pruned: e.pruned,
      ...(e.compressed ? { frame: e.stored } : { compression: 'never' as const }),
    }));
    writeFileSync(join(scratch, 'scene-records.zep'), writeArchive(testEntries));
    const keyOf = (e: UsedEntry) => ({ namespace: e.namespace, fileId: e.fileId, ...(e.palette !== undefined ? { palette: e.palette } : {}) });
    const sum = (list: UsedEntry[]) => list.reduce((s, e) => s + e.size, 0);
    const compressed = entries.filter((e) => e.compressed);
    const groups: DecodeGroup[] = [{ name: 'zstd (every compressed entry)', op: 'payload', keys: compressed.map(keyOf), bytes: sum(compressed) }];
    const kinds = [...new Set(entries.map((e) => e.kind).filter((k): k is RecordKind => k !== undefined))].sort();
    for (const kind of kinds) {
      const list = entries.filter((e) => e.kind === kind);
      groups.push({ name: `record ${kind}`, op: 'record', kind, keys: list.map(keyOf), bytes: sum(list) });
    }
    const gfx = entries.filter((e) => e.kind === 'GfxObj');
    groups.push({ name: 'mesh (GfxObj + gfxObjMesh)', op: 'mesh', keys: gfx.map(keyOf), bytes: sum(gfx) });
    const surfaces = entries.filter((e) => e.kind === 'RenderSurface');
    groups.push({ name: 'texture (RenderSurface to RGBA)', op: 'texture', keys: surfaces.map(keyOf), bytes: sum(surfaces) });
    // Records that fail to decode (the sample pair damages a few on purpose) are left out of their batch.
    const decodePage = await browser.context.newPage();
    await decodePage.goto(`${pages.url}/bench.html`);
    await decodePage.waitForFunction(() => 'zepBench' in window);
    const healthy: DecodeGroup[] = [];
    const sizes = new Map(entries.map((e) => [`${e.namespace}:${e.fileId}`, e.size]));
    for (const g of groups) {
      const ok = await decodePage.evaluate(
        async ({ url, g }) => {
          const zep = await window.ZepArchive.open(new Uint8Array(await (await fetch(url)).arrayBuffer()), { workers: 0 });
          const keep: boolean[] = [];
          for (const k of g.keys) {
            try {
              if (g.op === 'payload') await zep.readFile(k.namespace, k.fileId);
              else if (g.op === 'record') await zep.readRecord(k.namespace, k.fileId, g.kind!);
              else if (g.op === 'mesh') await zep.readGfxObjMesh(k.namespace, k.fileId);
              else await zep.readTexture(k.namespace, k.fileId, k.palette);
              keep.push(true);
            } catch {
              keep.push(false);
            }
          }
          return keep;
        },
        { url: `${pages.url}/scene-records.zep`, g },
      );
      const keys = g.keys.filter((_, i) => ok[i]);
      if (keys.length > 0) healthy.push({ ...g, keys, bytes: keys.reduce((s, k) => s + sizes.get(`${k.namespace}:${k.fileId}`)!, 0) });
    }
    const decodeRuns: DecodeFigure[] = [];
    for (let round = 0; round < RUNS; round++) {
      for (const workers of [Math.max(1, runs[0]!.workers), 0]) decodeRuns.push(...(await decodeInPage(decodePage, `${pages.url}/scene-records.zep`, workers, healthy, 1)));
    }
    await decodePage.close();

    // Native and C++ figures on the same bytes.
    const zstdGroup = healthy.find((g) => g.op === 'payload');
    const nativeMBs = zstdGroup === undefined ? undefined : nativeZstd(compressed.map((e) => e.stored), sum(compressed));
    const largest = (list: UsedEntry[]) => list.reduce<UsedEntry | undefined>((a, b) => (a === undefined || b.size > a.size ? b : a), undefined);
    const files = mkdtempSync(join(tmpdir(), 'zep-scene-cpp-'));
    const cpp: Record<string, { mbs: number | undefined; on: string }> = {};
    try {
      const bigGfx = largest(gfx);
      if (bigGfx !== undefined) {
        writeFileSync(join(files, 'gfx.bin'), bigGfx.payload);
        cpp.GfxObj = { mbs: cppBench('^BM_GfxObjUnpack$', { QM_BENCH_GFX_PAYLOAD: join(files, 'gfx.bin') }), on: `0x${hex8(bigGfx.fileId)}, ${bigGfx.size} bytes` };
      }
      const bigSurface = largest(surfaces);
      if (bigSurface !== undefined) {
        writeFileSync(join(files, 'surface.bin'), bigSurface.payload);
        const env: Record<string, string> = { QM_BENCH_RENDER_SURFACE: join(files, 'surface.bin') };
        const palette = entries.find((e) => e.fileId === bigSurface.palette);
        if (palette !== undefined) {
          writeFileSync(join(files, 'palette.bin'), palette.payload);
          env.QM_BENCH_PALETTE = join(files, 'palette.bin');
        }
        cpp.texture = { mbs: cppBench('^BM_RenderSurfaceRgba$', env), on: `0x${hex8(bigSurface.fileId)}, ${bigSurface.size} bytes` };
      }
    } finally {
      rmSync(files, { recursive: true, force: true });
    }
    const loadAfter = loadavg();

    // The table.
    const ms = (v: number | null) => (v === null || Number.isNaN(v) ? 'n/a' : `${Math.round(v).toLocaleString('en-US')} ms`);
    const mib = (b: number) => `${(b / 2 ** 20).toFixed(2)} MiB`;
    const med = (list: LoadRun[], f: (r: LoadRun) => number | null) => {
      const values = list.map(f).filter((v): v is number => v !== null);
      return values.length === 0 ? null : median(values);
    };
    const spread = (list: LoadRun[], f: (r: LoadRun) => number | null, show: (v: number | null) => string) => {
      const values = list.map(f).filter((v): v is number => v !== null);
      return values.length < 2 ? show(med(list, f)) : `${show(med(list, f))} (${show(Math.min(...values))}-${show(Math.max(...values))})`;
    };
    const on = runs.filter((r) => r.pool === 'on' && r.shown);
    const columns = [on, runs.filter((r) => r.pool === 'off' && r.shown), runs.filter((r) => r.pool === 'on' && !r.shown), runs.filter((r) => r.pool === 'off' && !r.shown)];
    const row = (label: string, f: (r: LoadRun) => number | null, show: (v: number | null) => string = ms) =>
      `| ${label} | ${columns.map((c) => spread(c, f, show)).join(' | ')} |`;
    const count = (v: number | null) => (v === null ? 'n/a' : Math.round(v).toLocaleString('en-US'));
    const bytes = (v: number | null) => (v === null ? 'n/a' : mib(v));
    const size = Number(execFileSync('stat', ['-Lc', '%s', archive!]).toString());
    const load = `load average ${loadBefore.map((l) => l.toFixed(1)).join(' ')} before, ${loadAfter.map((l) => l.toFixed(1)).join(' ')} after`;
    const lines = [
      `${archive} (${mib(size)}), nginx on another origin, Chromium (headless, software GL) emulating ${LATENCY_MS} ms round trip and ${MBIT} Mbit/s, cold cache; medians of ${RUNS} runs (least-most), 2-core machine shared with other work (${load})`,
      `scene: ${on[0]!.summary}`,
      `| 3 x 3 around 0xA9B4 | drawn, pool on (${on[0]!.workers} worker${on[0]!.workers === 1 ? '' : 's'}) | drawn, pool off | hidden during the load, pool on | hidden, pool off |`,
      '| --- | --- | --- | --- | --- |',
      row('open: time to the index in hand', (r) => r.openMs),
      row('open: requests', (r) => r.opened.requests, count),
      row('open: bytes on the wire', (r) => r.opened.bytes, bytes),
      row('click to the first draw call (terrain or object)', (r) => r.firstDrawMs),
      row('click to the first frame drawing an object (instanced draw)', (r) => r.firstObjectDrawMs),
      row('click to the viewer counting a drawn object (data-drawn > 0)', (r) => r.firstDrawnMs),
      row('click to everything drawn (data-state="done")', (r) => r.doneMs),
      row('load: requests', (r) => r.load.requests, count),
      row('load: of which revalidated (304)', (r) => r.load.statuses[304] ?? 0, count),
      row('load: bytes on the wire', (r) => r.load.bytes, bytes),
      row('load: longest main-thread task', (r) => r.longestTaskMs),
      row('load: long tasks (50 ms or more)', (r) => r.longTasks, count),
      row('load: total long-task time', (r) => r.longTaskMs),
      row('load: main-thread busy time (TaskDuration)', (r) => r.busyMs),
      row('load: frames (requestAnimationFrame)', (r) => r.frames, count),
      row('load: frame interval, median', (r) => r.frameMedianMs),
      row('load: frame interval, p95', (r) => r.frameP95Ms),
      row('load: frame interval, longest', (r) => r.frameMaxMs),
      row(`loaded, ${AFTER_MS / 1000} s after: longest task`, (r) => r.idle.longestTaskMs),
      row(`loaded, ${AFTER_MS / 1000} s after: total long-task time`, (r) => r.idle.longTaskMs),
      row(`loaded, ${AFTER_MS / 1000} s after: frame interval, median`, (r) => r.idle.frameMedianMs),
      row(`loaded, ${AFTER_MS / 1000} s after: frame interval, p95`, (r) => r.idle.frameP95Ms),
      '',
      `Decoding what the scene reads (${entries.length} entries for ${objects} placed objects, ${mib(sum(entries))} of payloads), from memory in Chromium, each kind in one batch; MB/s of output (payload; RGBA for textures), medians of ${RUNS} rounds`,
      `| kind | entries | payload | MB/s, pool on (${Math.max(1, on[0]!.workers)}) | MB/s, pool off | µs an entry, on / off | native / C++ (${FORMATS_BENCH.includes('/release/') ? 'release' : 'RelWithDebInfo'}) on the same bytes, MB/s |`,
      '| --- | --- | --- | --- | --- | --- | --- |',
      ...healthy.map((g) => {
        const figures = (w: number) => decodeRuns.filter((f) => f.name === g.name && (w === 0 ? f.workers === 0 : f.workers > 0));
        const rate = (w: number) => (figures(w).length === 0 ? 'n/a' : median(figures(w).map((f) => f.outBytes / 1e6 / (f.ms / 1000))).toFixed(0));
        const each = (w: number) => (figures(w).length === 0 ? 'n/a' : median(figures(w).map((f) => (f.ms * 1000) / (f.passes * f.entries))).toFixed(0));
        let native = '';
        if (g.op === 'payload') native = nativeMBs === undefined ? 'zstd not installed' : `${nativeMBs.toFixed(0)} (zstd -d, one thread)`;
        if (g.op === 'record' && g.kind === 'GfxObj' && cpp.GfxObj !== undefined) native = `${cpp.GfxObj.mbs?.toFixed(0) ?? 'n/a'} (GfxObj::unpack, largest: ${cpp.GfxObj.on}; unpack only)`;
        if (g.op === 'texture' && cpp.texture !== undefined) native = `${cpp.texture.mbs?.toFixed(0) ?? 'n/a'} (decode_rgba, largest: ${cpp.texture.on}; no zstd)`;
        return `| ${g.name} | ${g.keys.length} | ${(g.bytes / 1024).toFixed(1)} KiB | ${rate(1)} | ${rate(0)} | ${each(1)} / ${each(0)} | ${native} |`;
      }),
      'Every pool figure includes the stored frame crossing to the worker and the result coming back; record, mesh and texture figures include zstd.',
    ];
    const table = lines.join('\n');
    console.log(table);
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(resolve(WEB, 'test-results/bench-scene.txt'), `${table}\n`);
    writeFileSync(
      resolve(WEB, 'test-results/bench-scene.json'),
      `${JSON.stringify(
        {
          archive,
          size,
          latencyMs: LATENCY_MS,
          mbit: MBIT,
          runs,
          loadBefore,
          loadAfter,
          decode: { entries: entries.length, objects, groups: healthy.map((g) => ({ name: g.name, entries: g.keys.length, bytes: g.bytes })), runs: decodeRuns, nativeZstdMBs: nativeMBs, cpp },
        },
        null,
        2,
      )}\n`,
    );
  } finally {
    await browser.close();
    await pages?.close();
    await nginx.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}, 3_600_000);
