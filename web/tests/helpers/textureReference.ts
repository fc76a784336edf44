// A plain reference decoder of the texture pixel formats, written from the format rules alone and
// sharing nothing with the module under test: one pixel at a time, one channel at a time.

type Rgba = [number, number, number, number];

const u16 = (d: Uint8Array, i: number) => d[i]! + 256 * d[i + 1]!;
const u32 = (d: Uint8Array, i: number) => d[i]! + 256 * d[i + 1]! + 65536 * d[i + 2]! + 16777216 * d[i + 3]!;
const widen5 = (v: number) => v * 8 + Math.floor(v / 4);
const widen6 = (v: number) => v * 4 + Math.floor(v / 16);
const argb = (c: number): Rgba => [Math.floor(c / 65536) % 256, Math.floor(c / 256) % 256, c % 256, Math.floor(c / 16777216)];

function rgb565(v: number): [number, number, number] {
  return [widen5(Math.floor(v / 2048)), widen6(Math.floor(v / 32) % 64), widen5(v % 32)];
}

/** The colour of pixel (x, y) of the 4 x 4 block at byte `at` (its colour part). */
function blockColour(d: Uint8Array, at: number, i: number, allowThree: boolean): Rgba {
  const v0 = u16(d, at);
  const v1 = u16(d, at + 2);
  const c0 = rgb565(v0);
  const c1 = rgb565(v1);
  const code = Math.floor(u32(d, at + 4) / 4 ** i) % 4;
  if (code === 0) return [...c0, 255];
  if (code === 1) return [...c1, 255];
  if (!allowThree || v0 > v1) {
    const mix = (w0: number, w1: number): Rgba => [0, 1, 2].map((k) => Math.floor((w0 * c0[k]! + w1 * c1[k]!) / 3)).concat(255) as Rgba;
    return code === 2 ? mix(2, 1) : mix(1, 2);
  }
  if (code === 2) return [0, 1, 2].map((k) => Math.floor((c0[k]! + c1[k]!) / 2)).concat(255) as Rgba;
  return [0, 0, 0, 0];
}

function dxt5Alpha(d: Uint8Array, at: number, i: number): number {
  const a0 = d[at]!;
  const a1 = d[at + 1]!;
  let bits = 0;
  for (let k = 5; k >= 0; k--) bits = bits * 256 + d[at + 2 + k]!;
  const code = Math.floor(bits / 8 ** i) % 8;
  if (code === 0) return a0;
  if (code === 1) return a1;
  if (a0 > a1) return Math.floor(((8 - code) * a0 + (code - 1) * a1) / 7);
  if (code <= 5) return Math.floor(((6 - code) * a0 + (code - 1) * a1) / 5);
  return code === 6 ? 0 : 255;
}

/**
 * The RGBA form of `data` in `format`, rows top first; undefined for a format without a rule here
 * (JPEG). `palette` holds 0xAARRGGBB colours for P8 (41) and INDEX16 (101); an index past it throws.
 */
export function referenceRgba(format: number, width: number, height: number, data: Uint8Array, palette?: ArrayLike<number>): Uint8Array | undefined {
  const out = new Uint8Array(width * height * 4);
  const lookup = (index: number): Rgba => {
    if (palette === undefined || index >= palette.length) throw new Error(`index ${index} out of palette`);
    return argb(palette[index]!);
  };
  const pixel = (x: number, y: number): Rgba => {
    const p = y * width + x;
    switch (format) {
      case 20:
        return [data[3 * p + 2]!, data[3 * p + 1]!, data[3 * p]!, 255];
      case 21:
        return [data[4 * p + 2]!, data[4 * p + 1]!, data[4 * p]!, data[4 * p + 3]!];
      case 23:
        return [...rgb565(u16(data, 2 * p)), 255];
      case 26: {
        const v = u16(data, 2 * p);
        const nibble = (shift: number) => (Math.floor(v / 2 ** shift) % 16) * 17;
        return [nibble(8), nibble(4), nibble(0), nibble(12)];
      }
      case 28:
      case 244:
        return [255, 255, 255, data[p]!];
      case 41:
        return lookup(data[p]!);
      case 101:
        return lookup(u16(data, 2 * p));
      case 243:
        return [data[3 * p]!, data[3 * p + 1]!, data[3 * p + 2]!, 255];
    }
    const block = Math.floor(y / 4) * Math.ceil(width / 4) + Math.floor(x / 4);
    const i = (y % 4) * 4 + (x % 4);
    if (format === 0x31545844) return blockColour(data, 8 * block, i, true);
    const colour = blockColour(data, 16 * block + 8, i, false);
    if (format === 0x33545844) colour[3] = (Math.floor(u32(data, 16 * block + (i < 8 ? 0 : 4)) / 16 ** (i % 8)) % 16) * 17;
    else colour[3] = dxt5Alpha(data, 16 * block, i);
    return colour;
  };
  if (![20, 21, 23, 26, 28, 41, 101, 243, 244, 0x31545844, 0x33545844, 0x35545844].includes(format)) return undefined;
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) out.set(pixel(x, y), 4 * (y * width + x));
  return out;
}

/** Bytes of one pixel (or of one 4 x 4 block for DXT: 8 or 16) per format. */
export const FORMAT_UNIT: Record<number, { bytes: number; block: boolean }> = {
  20: { bytes: 3, block: false },
  21: { bytes: 4, block: false },
  23: { bytes: 2, block: false },
  26: { bytes: 2, block: false },
  28: { bytes: 1, block: false },
  41: { bytes: 1, block: false },
  101: { bytes: 2, block: false },
  243: { bytes: 3, block: false },
  244: { bytes: 1, block: false },
  [0x31545844]: { bytes: 8, block: true },
  [0x33545844]: { bytes: 16, block: true },
  [0x35545844]: { bytes: 16, block: true },
};

export function dataLengthFor(format: number, width: number, height: number): number {
  const unit = FORMAT_UNIT[format]!;
  return unit.block ? Math.ceil(width / 4) * Math.ceil(height / 4) * unit.bytes : width * height * unit.bytes;
}
