// The placement choices the game's rules leave to the module: where a road lies within a square,
// and how a heading is set on a tilted orientation.

import { describe, expect, it } from 'vitest';
import { headingOf, onRoad, withHeading, type Rotation } from '../../../src';

describe('onRoad', () => {
  /** Road bits at the corners of square (0, 0) only, named as they lie: sw, se, ne, nw. */
  const roads = (...corners: ('sw' | 'se' | 'ne' | 'nw')[]) => {
    const bits = new Uint8Array(81);
    const at = { sw: 0, se: 9, ne: 10, nw: 1 };
    for (const c of corners) bits[at[c]] = 1;
    return bits;
  };

  it.each<[string, Uint8Array, [number, number], boolean]>([
    ['no road corner', roads(), [1, 1], false],
    ['near a lone road corner', roads('sw'), [3, 3], true],
    ['past the road width of a lone corner', roads('sw'), [4, 4], false],
    ['along a side between two road corners', roads('sw', 'se'), [12, 4.9], true],
    ['beside a side road, beyond its width', roads('sw', 'se'), [12, 5.1], false],
    ['on a diagonal road', roads('sw', 'ne'), [12, 12], true],
    ['off a diagonal road', roads('sw', 'ne'), [12, 20], false],
    ['in the middle of a square with three road corners', roads('sw', 'se', 'nw'), [12, 12], true],
  ])('%s', (_, bits, [x, y], expected) => {
    expect(onRoad(bits, 5, x, y)).toBe(expected);
  });
});

describe('withHeading', () => {
  const rotate = ([w, x, y, z]: Rotation, [vx, vy, vz]: [number, number, number]) => {
    // v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
    const t = [2 * (y * vz - z * vy), 2 * (z * vx - x * vz), 2 * (x * vy - y * vx)] as const;
    return [vx + w * t[0] + (y * t[2] - z * t[1]), vy + w * t[1] + (z * t[0] - x * t[2]), vz + w * t[2] + (x * t[1] - y * t[0])];
  };

  it('turns an upright orientation to face the heading, clockwise from north', () => {
    const [fx, fy] = rotate(withHeading([1, 0, 0, 0], 90), [0, 1, 0]);
    expect([fx!, fy!].map((v) => Math.round(v * 1e9) / 1e9 + 0)).toEqual([1, 0]);
  });

  it('keeps a tilted orientation\'s tilt while turning it to the heading', () => {
    // 30 degrees about x, then 20 about z.
    const tilt: Rotation = [Math.cos(Math.PI / 12), Math.sin(Math.PI / 12), 0, 0];
    const turn: Rotation = [Math.cos(Math.PI / 18), 0, 0, Math.sin(Math.PI / 18)];
    const [tw, tx, ty, tz] = tilt;
    const [uw, , , uz] = turn;
    const base: Rotation = [uw * tw - uz * tz, uw * tx - uz * ty, uw * ty + uz * tx, uw * tz + uz * tw];
    const set = withHeading(base, 200);
    const [fx, fy] = rotate(set, [0, 1, 0]);
    expect(headingOf(fx!, fy!)).toBeCloseTo(200, 9);
    expect(rotate(set, [0, 0, 1])[2]).toBeCloseTo(rotate(base, [0, 0, 1])[2]!, 12);
  });
});
