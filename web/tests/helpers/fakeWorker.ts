// A decode worker on the test's own thread: messages cross by structured clone with transfer, as
// they do between threads, and the worker's request handler answers them. Tests hold answers back
// (`paused`) and make a worker die, to see what a pool does meanwhile.

import { handleRequest } from '../../src/zep/decodeTasks';
import type { WorkerLike, WorkerReply, WorkerRequest } from '../../src/zep/decodePool';

export class FakeWorker implements WorkerLike {
  static all: FakeWorker[] = [];
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  terminated = false;
  /** Tasks received, including those still held. */
  received = 0;
  /** While set, answers wait until `release()`. */
  paused = false;
  private held: (() => void)[] = [];

  constructor() {
    FakeWorker.all.push(this);
  }

  postMessage(message: WorkerRequest, transfer: Transferable[]): void {
    if (this.terminated) return;
    const request = structuredClone(message, { transfer });
    if (request.task === 'crash') {
      setTimeout(() => this.onerror?.(new Event('error')));
      return;
    }
    this.received++;
    const task = request.task;
    const run = () =>
      void handleRequest(request.id, task, (reply, out) => {
        const answer = structuredClone(reply, { transfer: out });
        setTimeout(() => {
          if (!this.terminated) this.onmessage?.({ data: answer } as MessageEvent<WorkerReply>);
        });
      });
    if (this.paused) this.held.push(run);
    else setTimeout(run);
  }

  release(): void {
    this.paused = false;
    for (const run of this.held.splice(0)) run();
  }

  terminate(): void {
    this.terminated = true;
  }
}
