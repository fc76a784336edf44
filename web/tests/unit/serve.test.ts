// Range handling of the local server that the viewer, the tests and `make serve` use.

import { expect, it } from 'vitest';
import { parseRange } from '../../scripts/serve.mjs';

it.each([
  ['bytes=0-23', { start: 0, end: 23 }],
  ['bytes=90-', { start: 90, end: 99 }],
  ['bytes=-10', { start: 90, end: 99 }],
  ['bytes=-500', { start: 0, end: 99 }],
  ['bytes=95-200', { start: 95, end: 99 }],
  ['bytes=100-', 'unsatisfiable'],
  ['bytes=5-4', 'unsatisfiable'],
  ['bytes=-0', 'unsatisfiable'],
  ['bytes=0-1,5-6', undefined],
  ['items=0-1', undefined],
  ['bytes=-', undefined],
] as const)('%s of a 100-byte file gives %j', (header, expected) => {
  expect(parseRange(header, 100)).toEqual(expected);
});
