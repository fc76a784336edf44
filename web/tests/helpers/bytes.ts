// Fast byte-array comparison for tests (deep equality walks large arrays element by element).

import { expect } from 'vitest';

export function expectBytes(actual: Uint8Array, expected: Uint8Array, what = 'payload'): void {
  let first = -1;
  const length = Math.min(actual.length, expected.length);
  for (let i = 0; i < length; i++) {
    if (actual[i] !== expected[i]) {
      first = i;
      break;
    }
  }
  const summary = first >= 0 ? `${what} differs first at byte ${first}` : `${what} has ${actual.length} bytes`;
  expect(summary).toBe(`${what} has ${expected.length} bytes`);
}
