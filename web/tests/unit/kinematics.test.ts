// Motion kinematics asset decoding, on hand-written bytes and through an archive.

import { describe, expect, it } from 'vitest';
import { decodeMotionKinematics, KINEMATICS_FILE_ID, KINEMATICS_FILE_TYPE, ZepArchive, ZepError } from '../../src/zep';
import { expectedKinematics, writeArchive, writeKinematics, zstd, type KinematicsInput } from '../helpers/zepWriter';

function hex(text: string): Uint8Array {
  return new Uint8Array(text.split(/[\s,]+/).filter(Boolean).map((b) => parseInt(b, 16)));
}

// One setup 0x02000001 -> table 0x09000001; that table: style 0x80000001, cycle 0x10 with velocity (0, 4, 0).
const EXAMPLE = hex(`4B 54 4F 4D, 01 00 00 00, 01 00 00 00, 01 00 00 02, 01 00 00 09, 01 00 00 00, 01 00 00 09,
  01 00 00 80, 01 00 00 00, 10 00 00 00, 01, 00 00 00 00, 00 00 80 40, 00 00 00 00`);

const RICH: KinematicsInput = {
  setupDefaults: new Map([
    [0x80000000, 0x09000002],
    [0x00000001, 0x09000001],
    [0x02000010, 0x09000001],
  ]),
  tables: new Map([
    [0x09000002, { id: 0x09000002, defaultStyle: 0x8000003d, cycles: new Map() }],
    [
      0x09000001,
      {
        id: 0x09000001,
        defaultStyle: 0x8000003d,
        cycles: new Map<number, { velocity?: [number, number, number]; omega?: [number, number, number] }>([
          [0x80000000, { velocity: [0.1, -2.5, 1e-7], omega: [0, 0, -3.14159] }],
          [0x00000003, {}],
          [0x00000002, { omega: [1, 2, 3] }],
          [0x00000001, { velocity: [0, 4, 0] }],
        ]),
      },
    ],
  ]),
};

describe('decodeMotionKinematics', () => {
  it('decodes the 53-byte single-setup example', () => {
    expect(EXAMPLE.length).toBe(53);
    expect(decodeMotionKinematics(EXAMPLE)).toEqual({
      magic: 0x4d4f544b,
      version: 1,
      setupDefaults: [{ setupId: 0x02000001, motionTableId: 0x09000001 }],
      tables: [{ id: 0x09000001, defaultStyle: 0x80000001, cycles: [{ key: 0x10, velocity: { x: 0, y: 4, z: 0 }, omega: null }] }],
    });
  });

  it('decodes the empty 16-byte asset', () => {
    expect(decodeMotionKinematics(hex('4B 54 4F 4D 01 00 00 00 00 00 00 00 00 00 00 00'))).toEqual({
      magic: 0x4d4f544b,
      version: 1,
      setupDefaults: [],
      tables: [],
    });
  });

  it('decodes every presence combination, empty tables and keys above 0x7FFFFFFF', () => {
    const bytes = writeKinematics(RICH);
    // 16 + 3 setups × 8 + table of 12 + table of 12 with cycles of 29, 5, 17 and 17 bytes
    expect(bytes.length).toBe(16 + 24 + 12 + 12 + 29 + 5 + 17 + 17);
    expect(decodeMotionKinematics(bytes)).toEqual(expectedKinematics(RICH));
  });

  // Every cut of a valid asset, and every single-field damage, is a CorruptKinematics error.
  const valid = writeKinematics(RICH);
  const damage: [string, (b: Uint8Array, v: DataView) => Uint8Array | void, RegExp][] = [
    ['wrong magic', (_, v) => v.setUint32(0, 0x4d4f544c, true), /magic is 0x4D4F544C.* at byte 0/],
    ['version 2', (_, v) => v.setUint32(4, 2, true), /version 2 is not supported/],
    ['setup count beyond the data', (_, v) => v.setUint32(8, 0xffffffff, true), /setup count 4294967295 needs at least/],
    ['table count beyond the data', (_, v) => v.setUint32(36, 1000, true), /table count 1000 needs/],
    ['cycle count beyond the data', (_, v) => v.setUint32(128, 50, true), /cycle \(table 0x09000002\) count 50 needs/],
    ['setup ids out of order', (_, v) => v.setUint32(12, 0x7fffffff, true), /setup id 0x02000010 follows 0x7FFFFFFF/],
    ['a cycle key twice', (_, v) => v.setUint32(52 + 17, 1, true), /cycle key of table 0x09000001 0x00000001 follows 0x00000001/],
    ['unknown presence bit', (_, v) => v.setUint8(52 + 4, 0x05), /presence byte 0x5 of cycle 0x00000001 has unknown bits/],
    ['a byte after the last table', (b) => {
      const longer = new Uint8Array(b.length + 1);
      longer.set(b);
      return longer;
    }, /1 bytes follow the last table/],
  ];
  it.each(damage)('refuses %s', (_, change, message) => {
    const bytes = valid.slice();
    const changed = change(bytes, new DataView(bytes.buffer)) ?? bytes;
    expect(() => decodeMotionKinematics(changed)).toThrow(message);
  });

  it('refuses every truncation with a CorruptKinematics error', () => {
    for (let length = 0; length < valid.length; length++) {
      let error: unknown;
      try {
        decodeMotionKinematics(valid.subarray(0, length));
      } catch (e) {
        error = e;
      }
      expect(error, `cut at ${length}`).toBeInstanceOf(ZepError);
      expect((error as ZepError).code).toBe('CorruptKinematics');
    }
  });
});

describe('ZepArchive.readKinematics', () => {
  it('decodes the asset stored under quillmarsh/core:0x4D4F544B', async () => {
    const archive = await ZepArchive.open(
      writeArchive(
        [
          { namespace: 'eor/portal', fileId: KINEMATICS_FILE_ID, payload: EXAMPLE },
          { namespace: 'quillmarsh/core', fileId: KINEMATICS_FILE_ID, fileType: KINEMATICS_FILE_TYPE, payload: writeKinematics(RICH) },
        ],
        await zstd(),
      ),
    );
    expect(archive.hasKinematics()).toBe(true);
    expect(await archive.readKinematics()).toEqual(expectedKinematics(RICH));
  });

  it('names the asset entry when it is damaged', async () => {
    const archive = await ZepArchive.open(
      writeArchive([{ namespace: 'quillmarsh/core', fileId: KINEMATICS_FILE_ID, payload: EXAMPLE.subarray(0, 40) }]),
    );
    await expect(archive.readKinematics()).rejects.toThrow(
      /^CorruptKinematics: entry quillmarsh\/core:0x4D4F544B \(index record 0\): cycle \(table 0x09000001\) count 1 needs at least 5 bytes, only 4 remain at byte 32 of 40$/,
    );
  });
});
