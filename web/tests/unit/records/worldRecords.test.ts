// The world and motion record decoders (LandblockInfo, Region, Scene, Animation, MotionTable) on
// fixtures written from the layouts: every field, every cut, padding counted from the record's start,
// the Region's optional parts by its mask, and the motion table's keys and flags.

import { describe, expect, it } from 'vitest';
import {
  decodeAnimationFrom,
  decodeLandblockInfoFrom,
  decodeMotionTable,
  decodeMotionTableFrom,
  decodeRecord,
  decodeRegion,
  decodeRegionFrom,
  decodeSceneFrom,
  idleCycle,
  isRecordError,
  motionKey,
  RecordError,
  recordKind,
} from '../../../src/records';
import * as wf from '../../helpers/worldFixtures';
import { writeAnimation, writeLandblockInfo, writeMotionTable, writeRegion, writeScene } from '../../helpers/worldRecords';
import { withTail, type DecoderCase } from '../../helpers/decoderCases';

const cases: DecoderCase[] = [
  { name: 'LandblockInfo with stabs, buildings, portals and restrictions', bytes: writeLandblockInfo(wf.landblockInfo, 0xee), decode: decodeLandblockInfoFrom, expected: wf.landblockInfo },
  { name: 'LandblockInfo empty', bytes: writeLandblockInfo(wf.bareLandblockInfo), decode: decodeLandblockInfoFrom, expected: wf.bareLandblockInfo },
  { name: 'Region with every part', bytes: writeRegion(wf.region, 0xee), decode: decodeRegionFrom, expected: wf.region },
  { name: 'Region with no optional part', bytes: writeRegion(wf.bareRegion), decode: decodeRegionFrom, expected: wf.bareRegion },
  { name: 'Scene', bytes: writeScene(wf.scene), decode: decodeSceneFrom, expected: wf.scene },
  { name: 'Animation with root motion and hooks', bytes: writeAnimation(wf.animation), decode: decodeAnimationFrom, expected: wf.animation },
  { name: 'MotionTable', bytes: writeMotionTable(wf.motionTable, 0xee), decode: decodeMotionTableFrom, expected: wf.motionTable },
];

function failure(run: () => unknown): RecordError {
  try {
    run();
  } catch (error) {
    if (error instanceof RecordError) return error;
    throw error;
  }
  throw new Error('decoded');
}

describe.each(cases)('$name', ({ bytes, decode, expected }) => {
  it('decodes every field and reads up to the last one', () => {
    const decoded = decode(withTail(bytes), 0x0abc0001);
    expect(decoded.record).toEqual(expected);
    expect(decoded.bytesRead).toBe(bytes.length);
  });

  it('counts padding from the record\'s start, wherever the record lies in its buffer', () => {
    const shifted = new Uint8Array(bytes.length + 3);
    shifted.set(bytes, 3);
    expect(decode(shifted.subarray(3), 1).record).toEqual(expected);
  });

  it('raises the typed error for every cut', () => {
    for (let n = 0; n < bytes.length; n++) {
      const e = failure(() => decode(bytes.subarray(0, n), 0x0abc0001));
      expect(e.recordId, `length ${n}`).toBe(0x0abc0001);
      expect(['Truncated', 'BadCount'], `length ${n}: ${e.message}`).toContain(e.code);
    }
  });
});

it('every world and motion record type has its decoder', () => {
  const bytes = { 0x03: writeAnimation(wf.animation), 0x09: writeMotionTable(wf.motionTable), 0x12: writeScene(wf.scene), 0x13: writeRegion(wf.region), 0xff: writeLandblockInfo(wf.landblockInfo) };
  for (const [type, payload] of Object.entries(bytes)) {
    const kind = recordKind(Number(type));
    expect(kind, `type ${type}`).toBeDefined();
    expect(decodeRecord(kind!, payload, 1).bytesRead).toBe(payload.length);
  }
});

describe('LandblockInfo', () => {
  it('reads the padding after each portal\'s cell list, so a building after a list of odd length lines up', () => {
    // With the padding skipped, the second building would start two bytes early.
    const info = { ...wf.bareLandblockInfo, buildings: [wf.landblockInfo.buildings[0]!, wf.landblockInfo.buildings[1]!] };
    const bytes = writeLandblockInfo(info);
    expect(decodeLandblockInfoFrom(bytes, 1).record.buildings[1]).toEqual(info.buildings[1]);
  });

  it('has no restriction table without pack mask bit 0', () => {
    const info = { ...wf.landblockInfo, packMask: 0xfffe, restrictionBuckets: 0, restrictions: [] };
    const bytes = writeLandblockInfo(info);
    expect(decodeLandblockInfoFrom(withTail(bytes), 1)).toEqual({ record: info, bytesRead: bytes.length });
  });
});

describe('Region', () => {
  // Each optional part alone: the parts that follow must be read from where it ends.
  it.each([
    ['sky', 0x10],
    ['sound', 0x01],
    ['sceneTypes', 0x02],
    ['misc', 0x200],
  ] as const)('reads the %s part alone when the mask has bit 0x%s', (part, bit) => {
    const only = { ...wf.bareRegion, partsMask: bit, [part]: wf.region[part] };
    expect(decodeRegion(writeRegion(only), 1)).toEqual(only);
  });

  it('ignores mask bits it does not know', () => {
    const odd = { ...wf.bareRegion, partsMask: 0xfc00_0c0c };
    expect(decodeRegion(writeRegion(odd), 1)).toEqual(odd);
  });

  it('refuses a land surface type other than 0, naming it', () => {
    const bytes = writeRegion({ ...wf.bareRegion, terrain: { ...wf.bareRegion.terrain, landSurfaceType: 2 } });
    const e = failure(() => decodeRegion(bytes, 0x13000000));
    expect([e.code, e.field, e.detail]).toEqual(['Unsupported', 'terrain.landSurfaceType', 'unsupported region: land surface type 2']);
  });

  it('takes the height table in metres as stored', () => {
    const table = decodeRegion(writeRegion(wf.region), 1).landDefs.landHeightTable;
    expect([table.length, table[0], table[255]]).toEqual([256, 0, 510]);
  });
});

describe('Animation', () => {
  it('reads no root-motion frames when flags bit 0 is clear, whatever the other bits', () => {
    const plain = { ...wf.animation, hasPositionFrames: false, positionFrames: [] };
    const bytes = writeAnimation(plain, 0xfffffffe);
    expect(decodeAnimationFrom(bytes, 1)).toEqual({ record: plain, bytesRead: bytes.length });
  });

  it('refuses a hook type above 26 as the C++ reader words it', () => {
    const bad = { ...wf.animation, partFrames: [{ frames: wf.animation.partFrames[0]!.frames, hooks: [{ hookType: 27, direction: 0, payload: new Uint8Array(0) }] }], numFrames: 1, positionFrames: [wf.animation.positionFrames[0]!] };
    const e = failure(() => decodeAnimationFrom(writeAnimation(bad), 1));
    expect([e.code, e.field, e.detail]).toEqual(['BadValue', 'partFrames[0].hooks[0].hookType', 'Unsupported AnimationHook type: 0x0000001B']);
  });

  it('refuses a key-frame count the bytes cannot hold before reading on', () => {
    const bytes = writeAnimation({ ...wf.animation, numFrames: 0x40000000 });
    expect(failure(() => decodeAnimationFrom(bytes, 1)).code).toBe('BadCount');
  });
});

describe('MotionTable', () => {
  const data = (flags: number, storedFlags = flags) => ({
    anims: [],
    bitfield: 0,
    flags,
    storedFlags,
    velocity: flags & 1 ? { x: 1, y: 2, z: 3 } : null,
    omega: flags & 2 ? { x: 4, y: 5, z: 6 } : null,
  });

  it.each([
    [0xff, 3],
    [0xfd, 1],
    [0xfc, 0],
  ])('keeps only the velocity and omega bits of the flags byte 0x%s', (stored, kept) => {
    const table = { ...wf.motionTable, cycles: [{ key: 1, data: data(kept, stored) }] };
    expect(decodeMotionTable(writeMotionTable(table), 1).cycles[0]!.data).toEqual({ ...data(kept), storedFlags: undefined });
  });

  it('holds keys unsigned and ascending, a repeated key keeping the later entry', () => {
    const table = {
      ...wf.motionTable,
      cycles: [
        { key: 0x80000001, data: data(0) },
        { key: 7, data: data(1) },
        { key: 0x80000001, data: data(2) },
      ],
    };
    const cycles = decodeMotionTable(writeMotionTable(table), 1).cycles;
    expect(cycles.map((c) => [c.key, c.data.flags])).toEqual([
      [7, 1],
      [0x80000001, 2],
    ]);
  });

  it('aligns each entry\'s header to 4 from the payload start, passing one byte after an aligned key', () => {
    // The fixture's entries start aligned: three header bytes, one passed over (0xee here), then the anims.
    const bytes = writeMotionTable(wf.motionTable, 0xee);
    expect(bytes[24 + 4 + 3]).toBe(0xee);
    expect(decodeMotionTable(bytes, 1)).toEqual(wf.motionTable);
  });

  it('finds the idle cycle: default style, its default substate, the cycle under (style << 16) | substate', () => {
    expect(motionKey(0x8000003d, 0x41000003)).toBe(0x003d0003);
    expect(motionKey(0xffff, 0xffffffff)).toBe(0xffffffff);
    expect(idleCycle(wf.motionTable)).toBe(wf.motionTable.cycles[0]!.data);
    expect(idleCycle({ ...wf.motionTable, styleDefaults: [] })).toBeUndefined();
  });
});

it('bounds damaged counts by the bytes left, never reserving for them', () => {
  const region = writeRegion(wf.bareRegion);
  // Header and name "Odd" (20 bytes), land definitions (1,056), the calendar's first fields (20) and
  // the year's name "P.Y." (8): then the times-of-day count.
  new DataView(region.buffer).setUint32(20 + 1056 + 20 + 8, 0xffffffff, true);
  const e = failure(() => decodeRegion(region, 1));
  expect([e.code, e.field]).toEqual(['BadCount', 'gameTime.timesOfDayCount']);
  expect(isRecordError(e)).toBe(true);
});
