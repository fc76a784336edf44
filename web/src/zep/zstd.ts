// The WebAssembly zstd decoder (zstddec: a decode-only build of the reference library whose
// module is inlined, so it loads the same way in pages, Workers, Vite builds and Node), loaded once.

import { ZSTDDecoder } from 'zstddec';

let decoder: ZSTDDecoder | undefined;
let loading: Promise<void> | undefined;

/** Loads and compiles the module once; decodes before it is ready take the JavaScript path. */
export function loadZstd(): Promise<void> {
  loading ??= (async () => {
    const instance = new ZSTDDecoder();
    await instance.init();
    decoder = instance;
  })();
  return loading;
}

/**
 * Decodes into a buffer of exactly `size` bytes, whether or not the frame declares its size.
 * Undefined when the module is not loaded yet; an empty array or a shorter one when the frame
 * fails (damaged, a checksum that does not match, or more than `size` bytes of content): the
 * library reports its errors only as an empty result, so the caller words them.
 */
export function decodeWithWasm(stored: Uint8Array, size: number): Uint8Array | undefined {
  return decoder?.decode(stored, size);
}
