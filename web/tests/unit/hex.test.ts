// Hex dump layout of the viewer's preview.

import { expect, it } from 'vitest';
import { hexDump } from '../../src/viewer/hex';

it('prints offset, two groups of eight bytes and printable ASCII, and stops at the limit', () => {
  const bytes = new Uint8Array([...new TextEncoder().encode('ZEP'), 0, 2, 0, 0, 0, 0x7f, 0x20, 0x41, 0xff, 1, 2, 3, 4, 0x42, 0x43]);
  expect(hexDump(bytes)).toBe(
    '00000000  5a 45 50 00 02 00 00 00  7f 20 41 ff 01 02 03 04  |ZEP...... A.....|\n' +
      '00000010  42 43                                             |BC|',
  );
  expect(hexDump(bytes, 3)).toBe('00000000  5a 45 50                                          |ZEP|');
  expect(hexDump(new Uint8Array(0))).toBe('');
});
