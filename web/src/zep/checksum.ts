// The zstd frame checksum: the low 32 bits of XXH64 (seed 0) of the decoded content.

import xxhash from 'xxhash-wasm';

export type ContentChecksum = (content: Uint8Array) => number;

let loading: Promise<ContentChecksum> | undefined;

/** Loads the hasher (a small WebAssembly module) once, on the first frame that carries a checksum. */
export function contentChecksum(): Promise<ContentChecksum> {
  loading ??= xxhash().then(({ h64Raw }) => (content: Uint8Array) => Number(h64Raw(content) & 0xffffffffn));
  return loading;
}
