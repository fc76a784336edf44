// Which landblocks the Scene view draws around the one asked for: never past the map's edges.

import { expect, it } from 'vitest';
import { neighbourhood } from '../../../src/viewer/sceneView';

const short = (ids: number[]) => ids.map((id) => (id >>> 16).toString(16).padStart(4, '0'));

it.each([
  ['a9b4', ['a9b4', 'a8b5', 'a9b5', 'aab5', 'a8b4', 'aab4', 'a8b3', 'a9b3', 'aab3']],
  ['0000', ['0000', '0001', '0101', '0100']],
  ['ff7f', ['ff7f', 'fe80', 'ff80', 'fe7f', 'fe7e', 'ff7e']],
  ['10ff', ['10ff', '0fff', '11ff', '0ffe', '10fe', '11fe']],
])('around %s: the centre first, then the neighbours on the map', (centre, expected) => {
  expect(short(neighbourhood(((parseInt(centre, 16) << 16) | 0xffff) >>> 0))).toEqual(expected);
});
