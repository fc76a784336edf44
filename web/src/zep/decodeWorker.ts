// Entry of a decode pool worker: runs each task it is sent and answers with its result (buffers
// transferred) or its error as plain data.

import { handleRequest } from './decodeTasks';
import type { WorkerReply, WorkerRequest } from './decodePool';
import { loadZstd } from './zstd';

interface WorkerScope {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: WorkerReply, transfer?: Transferable[]): void;
}

const scope = globalThis as unknown as WorkerScope;
void loadZstd().catch(() => undefined); // compiled while the first bytes are still on the wire

scope.onmessage = (event) => {
  if (event.data.task === 'crash') {
    // Stands for a worker that dies: an error nobody catches.
    setTimeout(() => {
      throw new Error('decode worker crashed on request');
    });
    return;
  }
  void handleRequest(event.data.id, event.data.task, (reply, transfer) => scope.postMessage(reply, transfer));
};
