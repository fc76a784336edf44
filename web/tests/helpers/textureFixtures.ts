// Texture fixtures in every decodable format: random pixels at sizes that are and are not multiples
// of 4, and hand-made DXT blocks for the modes random data may miss.

import { dataLengthFor } from './textureReference';

export const FORMATS = {
  R8G8B8: 20,
  A8R8G8B8: 21,
  R5G6B5: 23,
  A4R4G4B4: 26,
  A8: 28,
  P8: 41,
  INDEX16: 101,
  LSCAPE_R8G8B8: 243,
  LSCAPE_ALPHA: 244,
  JPEG: 500,
  DXT1: 0x31545844,
  DXT3: 0x33545844,
  DXT5: 0x35545844,
} as const;

/** xorshift32: the same bytes on every run. */
export function rng(seed: number): () => number {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
}

export interface TextureFixture {
  readonly name: string;
  readonly format: number;
  readonly width: number;
  readonly height: number;
  readonly data: Uint8Array;
  /** 0xAARRGGBB colours, for the indexed formats. */
  readonly palette?: Uint32Array;
}

export function randomPalette(count: number, seed: number): Uint32Array {
  const next = rng(seed);
  return Uint32Array.from({ length: count }, () => next());
}

/** Random pixels; indexed formats get indices below their palette's count. */
export function randomTexture(format: number, width: number, height: number, seed: number): TextureFixture {
  const next = rng(seed * 7919 + format);
  const data = new Uint8Array(dataLengthFor(format, width, height));
  for (let i = 0; i < data.length; i++) data[i] = next() & 0xff;
  const name = `${Object.entries(FORMATS).find(([, v]) => v === format)![0]} ${width}x${height}`;
  if (format === FORMATS.P8) {
    const palette = randomPalette(200, seed);
    for (let i = 0; i < data.length; i++) data[i] = data[i]! % 200;
    return { name, format, width, height, data, palette };
  }
  if (format === FORMATS.INDEX16) {
    const palette = randomPalette(300, seed);
    const view = new DataView(data.buffer);
    for (let i = 0; i < data.length; i += 2) view.setUint16(i, next() % 300, true);
    return { name, format, width, height, data, palette };
  }
  return { name, format, width, height, data };
}

const le16 = (v: number) => [v & 0xff, v >> 8];

/** DXT blocks for the modes that matter: three-colour with transparency, equal endpoints, both DXT5 alpha modes. */
export function craftedDxt(): TextureFixture[] {
  // c0 = 0x001f (blue) <= c1 = 0xf800 (red): three-colour mode; the indices run 0,1,2,3 along each row.
  const threeColour = [...le16(0x001f), ...le16(0xf800), 0xe4, 0xe4, 0xe4, 0xe4];
  // Equal endpoints are three-colour too: index 3 is transparent black.
  const equal = [...le16(0x7bef), ...le16(0x7bef), 0xff, 0x00, 0xff, 0x00];
  // Four-colour: c0 > c1, every index.
  const fourColour = [...le16(0xffe0), ...le16(0x07ff), 0x1b, 0x1b, 0xe4, 0xe4];
  // DXT5 alpha: a0 <= a1 (codes 6 and 7 are 0 and 255), then a0 > a1; indices 0..7 twice.
  const ramp = [0x88, 0xc6, 0xfa, 0x88, 0xc6, 0xfa];
  const dxt5 = [10, 200, ...ramp, ...fourColour, 200, 10, ...ramp, ...threeColour];
  // DXT3: every nibble value once; its colour block is three-colour-shaped but decodes four-colour.
  const dxt3 = [0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, ...threeColour];
  return [
    { name: 'DXT1 three-colour with transparency, cut to 3x2', format: FORMATS.DXT1, width: 3, height: 2, data: Uint8Array.from(threeColour) },
    { name: 'DXT1 blocks of each mode, 8x4', format: FORMATS.DXT1, width: 8, height: 4, data: Uint8Array.from([...equal, ...fourColour]) },
    { name: 'DXT3 alpha nibbles, colour always four-colour, 4x4', format: FORMATS.DXT3, width: 4, height: 4, data: Uint8Array.from(dxt3) },
    { name: 'DXT5 both alpha modes, 7x3', format: FORMATS.DXT5, width: 7, height: 3, data: Uint8Array.from(dxt5) },
  ];
}

export const SIZES: readonly [number, number][] = [
  [1, 1],
  [5, 3],
  [7, 9],
  [16, 8],
];

/** Every non-JPEG format at every size, then the hand-made blocks. */
export function textureFixtures(): TextureFixture[] {
  const out: TextureFixture[] = [];
  for (const format of Object.values(FORMATS)) {
    if (format === FORMATS.JPEG) continue;
    SIZES.forEach(([w, h], i) => out.push(randomTexture(format, w, h, i + 1)));
  }
  return [...out, ...craftedDxt()];
}
