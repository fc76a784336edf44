// Merging of byte ranges read together into spans.

import { expect, it } from 'vitest';
import { planSpans } from '../../src/zep';

it.each([
  ['back to back', [[100, 10], [110, 5]], 0, [[100, 15, [0, 1]]]],
  ['out of order, gap within the limit', [[300, 10], [100, 10]], 190, [[100, 210, [1, 0]]]],
  ['gap one past the limit', [[100, 10], [301, 10]], 190, [[100, 10, [0]], [301, 10, [1]]]],
  ['the same range twice', [[50, 20], [50, 20]], 0, [[50, 20, [0, 1]]]],
  ['one range inside another', [[0, 100], [10, 5]], 0, [[0, 100, [0, 1]]]],
  ['empty ranges need no span', [[10, 0], [20, 4]], 0, [[20, 4, [1]]]],
] as const)('%s', (_, ranges, gap, spans) => {
  const planned = planSpans(ranges.map(([offset, length]) => ({ offset, length })), gap);
  expect(planned.map((s) => [s.offset, s.length, s.parts])).toEqual(spans);
});

it('stops a span from growing past its size cap', () => {
  const ranges = Array.from({ length: 10 }, (_, i) => ({ offset: i * 100, length: 100 }));
  expect(planSpans(ranges, 0, 350).map((s) => [s.offset, s.length])).toEqual([[0, 300], [300, 300], [600, 300], [900, 100]]);
});
