// Made-up payloads for the decoder benchmarks, and how their rounds are summarised.

import { random } from '../tests/helpers/idLayouts';

/** Bytes that compress about as a mesh or a texture does: runs of repeats among noise. */
export function compressiblePayload(size: number, seed: number): Uint8Array {
  const next = random(seed);
  const out = new Uint8Array(size);
  for (let i = 0; i < size; ) {
    const r = next();
    if (r % 3 === 0 && i > 64) {
      const back = 1 + (next() % Math.min(i, 4096));
      const length = Math.min(size - i, 4 + (next() % 60));
      for (let k = 0; k < length; k++, i++) out[i] = out[i - back]!;
    } else {
      const length = Math.min(size - i, 1 + (r % 24));
      for (let k = 0; k < length; k++, i++) out[i] = next() & 0x3f;
    }
  }
  return out;
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}
