// The idle cycle's timing: steps in order, frame ranges clamped, backwards rates, the last step looped,
// and part frames between key frames.

import { describe, expect, it } from 'vitest';
import { CyclePlayer, interpolateFrame, type CycleStep } from '../../../src/viewer/cyclePlayer';

const step = (frameCount: number, lowFrame: number, highFrame: number, framerate: number): CycleStep => ({ frameCount, lowFrame, highFrame, framerate });

/** [step, from, to] at each time, t dropped. */
function frames(player: CyclePlayer, times: number[]): [number, number, number][] {
  return times.map((s) => {
    const p = player.at(s)!;
    return [p.step, p.from, p.to];
  });
}

describe('CyclePlayer', () => {
  it('plays each step once in order, then loops the last', () => {
    // Step 0: frames 0-1 at 2/s (1 s); step 1: frames 2-4 of another animation at 3/s (1 s, looped).
    const player = new CyclePlayer([step(2, 0, -1, 2), step(6, 2, 4, 3)]);
    expect(frames(player, [0, 0.5, 0.99, 1, 1.5, 1.7, 2, 2.5, 7.5])).toEqual([
      [0, 0, 1],
      [0, 1, 1], // the end of a step that does not loop holds its last frame
      [0, 1, 1],
      [1, 2, 3],
      [1, 3, 4],
      [1, 4, 2], // the looped step runs from its high frame back to its low one
      [1, 2, 3],
      [1, 3, 4],
      [1, 3, 4],
    ]);
  });

  it.each([
    ['high -1 is the last frame', step(5, 0, -1, 1), [0, 4.5], [[0, 1], [4, 0]]],
    ['a high past the end is the last frame', step(5, 3, 99, 1), [0, 1.5], [[3, 4], [4, 3]]],
    ['a negative low is the first frame', step(5, -7, 1, 1), [0, 1.5], [[0, 1], [1, 0]]],
    ['a negative rate plays from high to low', step(5, 1, 3, -2), [0, 0.6, 1.2, 1.5], [[3, 2], [2, 1], [1, 3], [3, 2]]],
    ['rate 0 holds the low frame', step(5, 2, 4, 0), [0, 1e6], [[2, 3], [2, 3]]],
    ['a backwards range holds its low end', step(5, 4, 1, 1), [0, 2.5], [[1, 1], [1, 1]]],
  ] as const)('%s', (_, s, times, expected) => {
    const player = new CyclePlayer([s]);
    expect(frames(player, [...times]).map(([, from, to]) => [from, to])).toEqual(expected);
  });

  it('gives the fraction between key frames', () => {
    const player = new CyclePlayer([step(4, 0, 3, 4)]);
    expect(player.at(0.3)).toEqual({ step: 0, from: 1, to: 2, t: expect.closeTo(0.2, 9) });
  });

  it('skips steps whose animation has no key frames, and has nothing to play without one', () => {
    const player = new CyclePlayer([step(0, 0, -1, 30), step(3, 0, -1, 3)]);
    expect(player.at(0)).toEqual({ step: 1, from: 0, to: 1, t: 0 });
    const none = new CyclePlayer([step(0, 0, -1, 30)]);
    expect(none.playable).toBe(false);
    expect(none.at(1)).toBeUndefined();
  });
});

describe('interpolateFrame', () => {
  it('lerps the origin and slerps the orientation the short way', () => {
    const half = Math.SQRT1_2;
    const a = { origin: { x: 0, y: 0, z: 0 }, orientation: { w: 1, x: 0, y: 0, z: 0 } };
    // 90 degrees about z, written as its negative quaternion: the short way is still 45 degrees at t 0.5.
    const b = { origin: { x: 2, y: -4, z: 6 }, orientation: { w: -half, x: 0, y: 0, z: -half } };
    const mid = interpolateFrame(a, b, 0.5);
    expect(mid.origin).toEqual({ x: 1, y: -2, z: 3 });
    const q = mid.orientation;
    expect([q.w, q.x, q.y, q.z].map((v) => Number(v.toFixed(6)))).toEqual([Number(Math.cos(Math.PI / 8).toFixed(6)), 0, 0, Number(Math.sin(Math.PI / 8).toFixed(6))]);
  });
});
