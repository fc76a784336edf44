// The decode pool with real Web Workers in Chromium, archives served by nginx: a worker killed while
// it carries reads of a batch fails exactly those reads, and a batch aborted half-way over a slow
// network asks nginx for nothing more.

import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { startServer } from '../../scripts/serve.mjs';
import { HEADER_SIZE, hex8, parseHeader } from '../../src/zep';
import { SLOT_COLUMNS, SLOT_FILE_ID } from '../../src/zep/decodeTasks';
import { random } from '../helpers/idLayouts';
import { writeArchive, zstd, type TestEntry } from '../helpers/zepWriter';
import { DECODE_WORKERS, emulateConnection, launch, type Browser } from './browser';
import { startNginx, type Nginx } from './nginx';

const WEB = resolve(import.meta.dirname, '../..');

let browser: Browser;
let nginx: Nginx;
let pages: Awaited<ReturnType<typeof startServer>>;

/** Runs of repeats among noise: frames that take the decoder a while. */
function compressible(size: number, seed: number): Uint8Array {
  const next = random(seed);
  const out = new Uint8Array(size);
  for (let i = 0; i < size; ) {
    const r = next();
    const length = Math.min(size - i, 4 + (r % 60));
    if (r % 3 === 0 && i > 64) {
      const back = 1 + (next() % Math.min(i, 4096));
      for (let k = 0; k < length; k++, i++) out[i] = out[i - back]!;
    } else {
      for (let k = 0; k < length; k++, i++) out[i] = next() & 0x3f;
    }
  }
  return out;
}

/** FNV-1a over the bytes; the same function runs in the page. */
function fnv(bytes: Uint8Array): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i]!, 0x01000193) >>> 0;
  return h;
}

// Large entries, a third of them in frames that do not declare their size, so that a batch keeps
// both workers busy for a while.
const big: TestEntry[] = Array.from({ length: 40 }, (_, i) => ({
  namespace: 'eor/portal',
  fileId: 0x01000001 + i,
  payload: compressible(1_000_000 + ((i * 7919) % 700_000), i + 1),
  compression: i % 3 === 0 ? ('unsized' as const) : ('auto' as const),
}));
// Entries of 40 KB of which every other one is read, so that each read is a request of its own.
const small: TestEntry[] = Array.from({ length: 60 }, (_, i) => ({
  namespace: 'eor/cell',
  fileId: 0x0100 + i,
  payload: compressible(40_000, 1000 + i),
}));
let smallPayloadsEnd = 0;

beforeAll(async () => {
  const compressor = await zstd();
  nginx = await startNginx();
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  nginx.put('big.zep', writeArchive(big, compressor));
  const smallBytes = writeArchive(small, compressor);
  smallPayloadsEnd = parseHeader(smallBytes.subarray(0, HEADER_SIZE), smallBytes.length).namespaceTableOffset;
  nginx.put('small.zep', smallBytes);
  pages = await startServer({ root: resolve(WEB, 'dist') });
  browser = await launch();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await pages?.close();
  await nginx?.stop();
});

async function readerPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(`${pages.url}/bench.html`);
  await page.waitForFunction(() => 'ZepArchive' in window);
  return page;
}

interface Killed {
  workers: number;
  /** Entries of the tasks the killed worker had been sent and not answered when it died. */
  carried: number[];
  outcomes: ({ fileId: number; ok: true; hash: number } | { fileId: number; ok: false; name: string; code: string; message: string })[];
  next: number;
  started: number;
}

/**
 * In the page: watches every Worker the pool starts (tasks posted, answers received), opens the
 * archive, reads one entry (the pool starts and compiles its decoder), reads the rest together and
 * makes worker 0 die (an uncaught error, through the pool's hook) once it carries some of them.
 */
function killDuringBatch(page: Page, url: string, ids: number[]): Promise<Killed> {
  return page.evaluate(
    async ({ url, ids, columns, fileIdColumn }) => {
      const hash = (bytes: Uint8Array) => {
        let h = 0x811c9dc5;
        for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i]!, 0x01000193) >>> 0;
        return h;
      };
      // Which entries a task carries: a packed batch's rows, or one entry's key.
      type Task = { slots?: Uint32Array; entry?: { key: { fileId: number } }; surface?: { key: { fileId: number } } };
      const fileIds = (task: Task) =>
        task.slots !== undefined
          ? Array.from({ length: task.slots.length / columns }, (_, i) => task.slots![i * columns + fileIdColumn]!)
          : [(task.entry ?? task.surface)!.key.fileId];
      const watched: Watched[] = [];
      let carried: number[] | undefined;
      class Watched extends Worker {
        readonly posted = new Map<number, number[]>();
        readonly answered = new Set<number>();
        constructor(script: string | URL, options?: WorkerOptions) {
          super(script, options);
          watched.push(this);
          this.addEventListener('message', (event: MessageEvent<{ id: number }>) => this.answered.add(event.data.id));
          // Heard before the pool's own handler, in the same dispatch: what the worker carries as it is lost.
          this.addEventListener('error', () => {
            if (this === watched[0]) carried ??= this.carrying();
          });
        }
        carrying(): number[] {
          return [...this.posted].filter(([id]) => !this.answered.has(id)).flatMap(([, fileIds]) => fileIds);
        }
        override postMessage(message: { id: number; task: Task | 'crash' }, transfer?: Transferable[] | StructuredSerializeOptions): void {
          const task = message.task;
          if (task !== 'crash') this.posted.set(message.id, fileIds(task));
          super.postMessage(message, transfer as Transferable[]);
        }
      }
      window.Worker = Watched as typeof Worker;

      const archive = await window.ZepArchive.open(url, { decodedCacheBytes: 0 });
      await archive.readFile('eor/portal', ids[0]!);
      const reads = ids.slice(1).map((fileId) =>
        archive.readFile('eor/portal', fileId).then(
          (bytes) => ({ fileId, ok: true as const, hash: hash(bytes) }),
          (error: { name: string; code: string; message: string }) => ({ fileId, ok: false as const, name: error.name, code: error.code, message: error.message }),
        ),
      );
      const first = watched[0]!;
      while (first.carrying().length === 0) await new Promise((wake) => setTimeout(wake));
      (archive.decodePool as unknown as { crash(index: number): void }).crash(0);
      const outcomes = await Promise.all(reads);
      const next = hash(await archive.readFile('eor/portal', ids[1]!));
      const result = { workers: archive.workers, carried: carried ?? [], outcomes, next, started: watched.length };
      archive.close();
      return result;
    },
    { url, ids, columns: SLOT_COLUMNS, fileIdColumn: SLOT_FILE_ID },
  );
}

describe('a decode worker killed during a batch', () => {
  const off = DECODE_WORKERS === '0';
  it.skipIf(off)(
    `fails exactly the reads it carried with the worker-lost error; the others and the next read succeed${off ? ' (skipped: ZEP_DECODE_WORKERS=0 decodes on the calling thread, no worker to kill)' : ''}`,
    async () => {
      const ids = big.map((e) => e.fileId);
      const expected = new Map(big.map((e) => [e.fileId, fnv(e.payload)]));
      const page = await readerPage();
      // The worker may have answered everything it held by the time its error arrives; a death
      // that carried nothing shows nothing, so the batch runs again until one carries reads.
      let carriedSome = false;
      for (let attempt = 0; attempt < 5 && !carriedSome; attempt++) {
        const killed = await killDuringBatch(page, `${nginx.url}/big.zep`, ids);
        expect(killed.workers).toBeGreaterThan(0);
        const failed = killed.outcomes.filter((o) => !o.ok);
        expect(failed.map((o) => o.fileId).sort()).toEqual([...killed.carried].sort());
        for (const o of failed) {
          const entry = `entry eor/portal:0x${hex8(o.fileId)} `;
          expect(o).toMatchObject({ name: 'ZepError', code: 'DecompressionFailed', message: expect.stringContaining(entry) });
          expect(o.ok || o.message).toMatch(/: the decode worker stopped: /);
        }
        for (const o of killed.outcomes) if (o.ok) expect(o.hash, `entry 0x${o.fileId.toString(16)}`).toBe(expected.get(o.fileId));
        expect(killed.next).toBe(expected.get(ids[1]!));
        // The pool's workers, and the one that took the dead one's place.
        expect(killed.started).toBe(killed.workers + 1);
        carriedSome = failed.length > 0;
      }
      expect(carriedSome, 'no attempt killed the worker while it carried reads').toBe(true);
      await page.close();
    },
  );
});

describe('a batch aborted half-way over a slow network', () => {
  it('rejects with the reason, and nginx is asked for nothing the page had not requested before the abort', async () => {
    const page = await readerPage();
    await emulateConnection(browser.context, page, 150, 20);
    const ids = small.filter((_, i) => i % 2 === 0).map((e) => e.fileId);
    const before = nginx.log().length;
    const outcome = await page.evaluate(
      async ({ url, ids, payloadsEnd }) => {
        const reason = new Error('walked away');
        const controller = new AbortController();
        const started: string[] = [];
        let startedAfterAbort = 0;
        let payloadsAnswered = 0;
        // Every request the reader makes goes through here; the third payload answer aborts the batch.
        const watching = async (input: string, init: RequestInit) => {
          const range = (init.headers as Record<string, string>).Range!;
          if (controller.signal.aborted) startedAfterAbort++;
          started.push(range);
          const response = await fetch(input, init);
          if (Number(/^bytes=(\d+)-/.exec(range)![1]) < payloadsEnd && ++payloadsAnswered === 3) controller.abort(reason);
          return response;
        };
        const archive = await window.ZepArchive.open(url, { fetch: watching, mergeGap: 0, decodedCacheBytes: 0 });
        const batch = await archive.readMany(ids.map((fileId) => ({ namespace: 'eor/cell', fileId })), { signal: controller.signal }).then(
          () => 'resolved',
          (error: unknown) => (error === reason ? 'the reason' : String(error)),
        );
        // Long enough for a request started late to reach the server through the emulated latency.
        await new Promise((wake) => setTimeout(wake, 2000));
        archive.close();
        return { batch, started, startedAfterAbort };
      },
      { url: `${nginx.url}/small.zep`, ids, payloadsEnd: smallPayloadsEnd },
    );
    await page.close();
    expect(outcome.batch).toBe('the reason');
    expect(outcome.startedAfterAbort).toBe(0);
    const served = nginx.log().slice(before).filter((r) => r.path === '/small.zep' && r.method === 'GET');
    const payloadStart = (range: string) => Number(/^bytes=(\d+)-/.exec(range)![1]) < smallPayloadsEnd;
    for (const r of served) expect(outcome.started, `nginx served ${r.range}`).toContain(r.range);
    const payloadsServed = served.filter((r) => payloadStart(r.range)).length;
    expect(payloadsServed).toBeGreaterThanOrEqual(3);
    expect(payloadsServed).toBeLessThan(ids.length);
  });
});
