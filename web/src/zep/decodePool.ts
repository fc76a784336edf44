// A small pool of Web Workers that decode off the calling thread; size 0 runs the same tasks on
// the calling thread. Buffers cross by transfer. A task aborted before a worker takes it is
// dropped; a worker that dies fails only the tasks it carried, and a new one takes its place.

import { fromWire, resultFromWire, runTask, taskBytes, transferables, type DecodeTask, type WireError } from './decodeTasks';

export interface WorkerRequest {
  readonly id: number;
  /** 'crash' makes the worker die, for the tests of what a dead worker fails. */
  readonly task: DecodeTask | 'crash';
}

export type WorkerReply =
  | { readonly id: number; readonly ok: true; readonly result: unknown }
  | { readonly id: number; readonly ok: false; readonly error: WireError };

/** What the pool needs of a worker: a browser Worker, or a stand-in in tests. */
export interface WorkerLike {
  postMessage(message: WorkerRequest, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessageerror?: ((event: MessageEvent) => void) | null;
}

/** A worker stopped (crashed, or could not start) while it carried the task. */
export class WorkerLostError extends Error {
  constructor(reason: string) {
    super(`the decode worker stopped: ${reason}`);
    this.name = 'WorkerLostError';
  }
}

/** Most workers a pool starts, whatever the machine says: decoding is bounded by memory bandwidth early. */
export const MAX_WORKERS = 4;
/** Tasks sent to one worker before its answers come back, so that it never waits for the next. */
const IN_FLIGHT = 2;
/**
 * Tasks reading and writing fewer bytes than this run on the calling thread: a trip to a worker
 * costs about 0.1-0.3 ms whatever it carries, what the calling thread decodes 16 KiB in, and a
 * task that small never makes a long one. Measured on the scene benchmark: most records a
 * landblock reads are a few hundred bytes, 12-33 times slower through a worker.
 */
export const DEFAULT_INLINE_BYTES = 16 * 1024;

/**
 * Workers a reader starts by default: none where there is no Worker (Node), else one fewer than
 * the cores (the page keeps one), at least one, at most MAX_WORKERS. A page may set
 * `globalThis.zepDecodeWorkers` to choose for every archive it opens.
 */
export function defaultWorkerCount(): number {
  const chosen = (globalThis as { zepDecodeWorkers?: unknown }).zepDecodeWorkers;
  if (typeof chosen === 'number' && Number.isInteger(chosen) && chosen >= 0) return Math.min(chosen, MAX_WORKERS);
  if (typeof Worker === 'undefined' || typeof navigator === 'undefined') return 0;
  return Math.min(MAX_WORKERS, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));
}

function browserWorker(): WorkerLike {
  return new Worker(new URL('./decodeWorker.ts', import.meta.url), { type: 'module', name: 'zep-decode' }) as unknown as WorkerLike;
}

interface Job {
  readonly id: number;
  readonly task: DecodeTask;
  readonly resolve: (value: unknown) => void;
  readonly reject: (reason: unknown) => void;
  readonly signal: AbortSignal | undefined;
  settled: boolean;
}

interface Slot {
  readonly worker: WorkerLike;
  readonly jobs: Map<number, Job>;
}

export interface Decoder {
  /** Workers behind it; 0 when tasks run on the calling thread. */
  readonly size: number;
  run(task: DecodeTask, signal?: AbortSignal): Promise<unknown>;
  close(): void;
}

/** Tasks on the calling thread, as the reader always did. */
export class InlineDecoder implements Decoder {
  readonly size = 0;
  async run(task: DecodeTask, signal?: AbortSignal): Promise<unknown> {
    signal?.throwIfAborted();
    return runTask(task);
  }
  close(): void {}
}

export class DecodePool implements Decoder {
  private readonly slots: (Slot | undefined)[];
  private readonly queue: Job[] = [];
  private readonly inline = new InlineDecoder();
  private nextId = 1;
  /** Workers started so far, replacements included. */
  started = 0;

  constructor(
    readonly size: number,
    private readonly createWorker: () => WorkerLike = browserWorker,
    /** Tasks of fewer bytes run on the calling thread (see DEFAULT_INLINE_BYTES). */
    private readonly inlineBytes = DEFAULT_INLINE_BYTES,
  ) {
    this.slots = Array.from({ length: size }, () => undefined);
  }

  run(task: DecodeTask, signal?: AbortSignal): Promise<unknown> {
    if (taskBytes(task) < this.inlineBytes) return this.inline.run(task, signal);
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      const job: Job = { id: this.nextId++, task, resolve, reject, signal, settled: false };
      signal?.addEventListener(
        'abort',
        () => {
          // Not yet taken: dropped. Taken: its answer is thrown away when it comes.
          const queued = this.queue.indexOf(job);
          if (queued >= 0) this.queue.splice(queued, 1);
          this.settle(job, false, signal.reason);
        },
        { once: true },
      );
      this.queue.push(job);
      // The whole pool starts with the first task, so that a batch's later tasks find workers ready.
      if (this.started === 0) for (let i = 0; i < this.slots.length; i++) this.start(i);
      this.pump();
    });
  }

  /** Makes worker `index` die as a crash would (tests). */
  crash(index: number): void {
    this.slots[index]?.worker.postMessage({ id: 0, task: 'crash' }, []);
  }

  /** Tasks each worker carries now (tests, and a look at the balance). */
  get load(): number[] {
    return this.slots.map((slot) => slot?.jobs.size ?? 0);
  }

  close(): void {
    for (let i = 0; i < this.slots.length; i++) this.lose(i, 'the archive was closed');
    for (const job of this.queue.splice(0)) this.settle(job, false, new WorkerLostError('the archive was closed'));
  }

  private settle(job: Job, ok: boolean, value: unknown): void {
    if (job.settled) return;
    job.settled = true;
    if (ok) job.resolve(value);
    else job.reject(value);
  }

  private pump(): void {
    while (this.queue.length > 0) {
      let best = -1;
      for (let i = 0; i < this.slots.length; i++) {
        const load = this.slots[i]?.jobs.size ?? 0;
        if (load < IN_FLIGHT && (best < 0 || load < (this.slots[best]?.jobs.size ?? 0))) best = i;
      }
      if (best < 0) return;
      const slot = this.slots[best] ?? this.start(best);
      if (slot === undefined) return;
      const job = this.queue.shift()!;
      slot.jobs.set(job.id, job);
      const inputs = transferables(job.task);
      try {
        slot.worker.postMessage({ id: job.id, task: job.task }, inputs);
      } catch (error) {
        slot.jobs.delete(job.id);
        this.settle(job, false, error);
      }
    }
  }

  private start(index: number): Slot | undefined {
    let worker: WorkerLike;
    try {
      worker = this.createWorker();
    } catch (error) {
      for (const job of this.queue.splice(0)) this.settle(job, false, new WorkerLostError(`it could not start: ${String(error)}`));
      return undefined;
    }
    this.started++;
    const slot: Slot = { worker, jobs: new Map() };
    worker.onmessage = (event) => {
      const reply = event.data;
      const job = slot.jobs.get(reply.id);
      if (job === undefined) return;
      slot.jobs.delete(reply.id);
      if (reply.ok) this.settle(job, true, resultFromWire(reply.result));
      else this.settle(job, false, fromWire(reply.error));
      this.pump();
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.lose(index, (event as ErrorEvent).message || 'it crashed');
      this.pump();
    };
    worker.onmessageerror = () => {
      this.lose(index, 'an answer could not be read');
      this.pump();
    };
    this.slots[index] = slot;
    return slot;
  }

  /** Ends worker `index` and fails the tasks it carried; the next task starts a new one. */
  private lose(index: number, reason: string): void {
    const slot = this.slots[index];
    if (slot === undefined) return;
    this.slots[index] = undefined;
    slot.worker.onmessage = null;
    slot.worker.onerror = null;
    slot.worker.terminate();
    for (const job of slot.jobs.values()) this.settle(job, false, new WorkerLostError(reason));
    slot.jobs.clear();
  }
}

export function createDecoder(size: number, createWorker?: () => WorkerLike, inlineBytes?: number): Decoder {
  return size > 0 ? new DecodePool(size, createWorker, inlineBytes) : new InlineDecoder();
}
