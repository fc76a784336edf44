// Textures to RGBA: every format at sizes that are and are not multiples of 4, hand-made DXT blocks,
// and palettes, checked pixel for pixel against the reference decoder of the test helpers; every
// damaged record refused with an error that names it and the reason.

import { describe, expect, it } from 'vitest';
import {
  decodePalette,
  decodeRenderSurface,
  isRecordError,
  textureToRgba,
  type Palette,
  type RecordError,
  type RenderSurface,
} from '../../../src/records';
import { writePalette, writeRenderSurface } from '../../helpers/recordWriter';
import { FORMATS, randomPalette, randomTexture, textureFixtures, type TextureFixture } from '../../helpers/textureFixtures';
import { referenceRgba } from '../../helpers/textureReference';

const RS_ID = 0x06001234;
const PAL_ID = 0x04000077;

function surfaceOf(f: TextureFixture, extra: { dataLength?: number; defaultPalette?: number } = {}): RenderSurface {
  return decodeRenderSurface(writeRenderSurface({ id: RS_ID, width: f.width, height: f.height, format: f.format, data: f.data, defaultPalette: PAL_ID, ...extra }), RS_ID);
}

const paletteOf = (colours: Uint32Array | undefined): Palette | undefined =>
  colours === undefined ? undefined : decodePalette(writePalette({ id: PAL_ID, colours }), PAL_ID);

async function rejection(promise: Promise<unknown>): Promise<RecordError> {
  try {
    await promise;
  } catch (error) {
    if (isRecordError(error)) return error;
    throw error;
  }
  throw new Error('decoded a damaged texture');
}

describe('textureToRgba', () => {
  it.each(textureFixtures().map((f) => [f.name, f] as const))('%s equals the reference pixel for pixel', async (_, f) => {
    const image = await textureToRgba(surfaceOf(f), paletteOf(f.palette));
    expect([image.width, image.height]).toEqual([f.width, f.height]);
    const expected = referenceRgba(f.format, f.width, f.height, f.data, f.palette)!;
    // Compared as one string per row, so that a failure shows where the pixels part.
    const rows = (rgba: Uint8Array) => Array.from({ length: f.height }, (_, y) => Buffer.from(rgba.subarray(4 * f.width * y, 4 * f.width * (y + 1))).toString('hex'));
    expect(rows(image.rgba)).toEqual(rows(expected));
  });

  it('gives three-colour DXT1 blocks a transparent black fourth colour', async () => {
    const f = textureFixtures().find((t) => t.name.startsWith('DXT1 three-colour'))!;
    const { rgba } = await textureToRgba(surfaceOf(f));
    // Row 0 holds indices 0, 1, 2 (cut at width 3): blue, red, their mean; row 1 the same.
    expect(Array.from(rgba.subarray(0, 12))).toEqual([0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255]);
    const threeColour = { ...f, width: 4, height: 1 };
    expect(Array.from((await textureToRgba(surfaceOf(threeColour))).rgba.subarray(12, 16))).toEqual([0, 0, 0, 0]);
  });

  it('looks indices up in the palette it is given, not in the default one it names', async () => {
    const f = randomTexture(FORMATS.P8, 5, 3, 9);
    const other = randomPalette(200, 1234);
    const { rgba } = await textureToRgba(surfaceOf(f), paletteOf(other));
    expect(rgba).toEqual(referenceRgba(f.format, f.width, f.height, f.data, other));
  });
});

describe('textureToRgba refuses', () => {
  const p8 = randomTexture(FORMATS.P8, 5, 3, 2);
  const index16 = randomTexture(FORMATS.INDEX16, 3, 3, 2);
  const dxt1 = randomTexture(FORMATS.DXT1, 5, 5, 2);
  const short = (c: Uint32Array) => c.subarray(0, 10);
  const cases: { name: string; surface: () => RenderSurface; palette?: Palette | undefined; code: string; field: string; message: RegExp }[] = [
    {
      name: 'an unknown pixel format',
      surface: () => surfaceOf({ ...p8, format: 7 }),
      code: 'Unsupported',
      field: 'pixelFormat',
      message: /^Unsupported: RenderSurface 0x06001234, field pixelFormat at byte 16: unsupported pixel format 7$/,
    },
    { name: 'width 0', surface: () => surfaceOf({ ...p8, width: 0, data: new Uint8Array(0) }), palette: paletteOf(p8.palette), code: 'BadValue', field: 'width', message: /width 0 is outside 1 to 8192$/ },
    {
      name: 'a height above 8192 (before any buffer of that size)',
      surface: () => surfaceOf({ ...p8, width: 1, height: 100_000, data: new Uint8Array(0) }),
      palette: paletteOf(p8.palette),
      code: 'BadValue',
      field: 'height',
      message: /height 100000 is outside 1 to 8192$/,
    },
    {
      name: 'a data length that does not match the size',
      surface: () => surfaceOf({ ...p8, data: p8.data.subarray(1) }),
      palette: paletteOf(p8.palette),
      code: 'BadValue',
      field: 'dataLength',
      message: /field dataLength at byte 20: data length 14 does not match 5 x 3 in P8 \(15 bytes\)$/,
    },
    {
      name: 'a DXT data length that is not the block count times the block size',
      surface: () => surfaceOf({ ...dxt1, data: dxt1.data.subarray(0, 24) }),
      code: 'BadValue',
      field: 'dataLength',
      message: /data length 24 does not match 5 x 5 in DXT1 \(32 bytes\)$/,
    },
    {
      name: 'P8 without a palette',
      surface: () => surfaceOf(p8),
      code: 'Missing',
      field: 'defaultPalette',
      message: /field defaultPalette at byte 39: P8 needs a palette: none was given and its default palette 0x04000077$/,
    },
    {
      name: 'INDEX16 without a palette or a default one',
      surface: () => surfaceOf(index16, { defaultPalette: 0 }),
      code: 'Missing',
      field: 'defaultPalette',
      message: /INDEX16 needs a palette: none was given and it names no default palette$/,
    },
    {
      name: 'a P8 index at the palette\'s count',
      surface: () => surfaceOf({ ...p8, data: Uint8Array.from(p8.data, (v, i) => (i === 7 ? 10 : v % 10)) }),
      palette: paletteOf(short(p8.palette!)),
      code: 'BadValue',
      field: 'data',
      message: /field data at byte 31: palette index 10 at pixel \(2, 1\) is at or past the 10 colours of Palette 0x04000077$/,
    },
    {
      name: 'an INDEX16 index past the palette\'s count',
      surface: () => surfaceOf({ ...index16, data: Uint8Array.of(3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0) }),
      palette: paletteOf(short(index16.palette!)),
      code: 'BadValue',
      field: 'data',
      message: /field data at byte 32: palette index 256 at pixel \(1, 1\) is at or past the 10 colours/,
    },
    {
      name: 'JPEG data that is no JPEG',
      surface: () => surfaceOf({ name: '', format: FORMATS.JPEG, width: 4, height: 4, data: Uint8Array.of(1, 2, 3, 4, 5) }),
      code: 'BadValue',
      field: 'data',
      message: /JPEG does not decode: no JPEG start-of-image marker$/,
    },
  ];

  it.each(cases)('$name', async ({ surface, palette, code, field, message }) => {
    const error = await rejection(textureToRgba(surface(), palette));
    expect([error.code, error.kind, error.recordId, error.field]).toEqual([code, 'RenderSurface', RS_ID, field]);
    expect(error.message).toMatch(message);
  });
});

describe('JPEG textures', () => {
  /** The start of a JPEG whose frame header says 4 x 2 (what is after it matters only to a decoder). */
  const header = (width: number, height: number) =>
    Uint8Array.of(0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0, 0xff, 0xd9);
  const jpeg = (width: number, height: number, data = header(width, height)) =>
    decodeRenderSurface(writeRenderSurface({ id: RS_ID, width, height, format: FORMATS.JPEG, data }), RS_ID);

  it('need a decoder where the platform has none, and say so', async () => {
    const error = await rejection(textureToRgba(jpeg(4, 2)));
    expect([error.code, error.field]).toEqual(['Unsupported', 'pixelFormat']);
    expect(error.message).toMatch(/JPEG needs the platform's image decoder/);
  });

  it('go through the decoder given, which sees the whole file', async () => {
    const image = { width: 4, height: 2, rgba: new Uint8Array(32).fill(9) };
    let seen: Uint8Array | undefined;
    const result = await textureToRgba(jpeg(4, 2), undefined, { decodeJpeg: async (bytes) => ((seen = bytes), image) });
    expect(result).toBe(image);
    expect(seen).toEqual(header(4, 2));
  });

  it.each([
    ['a frame header of another size, before decoding', jpeg(4, 2, header(9000, 9000)), /JPEG is 9000 x 9000, the record says 4 x 2$/],
    ['a decoder that fails', jpeg(4, 2), /JPEG does not decode: bad Huffman table$/],
    ['no frame header', jpeg(4, 2, Uint8Array.of(0xff, 0xd8, 0xff, 0xd9, 0, 0)), /JPEG does not decode: no frame header$/],
  ])('refuse %s', async (_, surface, message) => {
    const decodeJpeg = async () => {
      throw new Error('bad Huffman table');
    };
    const error = await rejection(textureToRgba(surface, undefined, { decodeJpeg }));
    expect([error.code, error.field]).toEqual(['BadValue', 'data']);
    expect(error.message).toMatch(message);
  });
});
