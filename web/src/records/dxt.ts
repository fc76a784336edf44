// S3TC blocks (DXT1, DXT3, DXT5) to RGBA with exact integer roundings: endpoints widened from 5:6:5
// by repeating their top bits, the in-between colours by integer division, as libsquish does.

import { PixelFormat } from './pixelFormat';

/** A pixel as a little-endian u32 holding the bytes R, G, B, A. */
const pack = (r: number, g: number, b: number, a: number): number => (a << 24) | (b << 16) | (g << 8) | r;

/**
 * Decodes the blocks of `data` (ceil(w/4) x ceil(h/4), row by row; the length already checked) into
 * `out`, one u32 a pixel; pixels of edge blocks that fall outside the image are dropped.
 */
export function decodeDxt(format: number, data: Uint8Array, width: number, height: number, out: Uint32Array): void {
  const blocksWide = Math.ceil(width / 4);
  const blocksHigh = Math.ceil(height / 4);
  const dxt1 = format === PixelFormat.DXT1;
  const blockSize = dxt1 ? 8 : 16;
  const colourOffset = dxt1 ? 0 : 8;
  const colours = new Uint32Array(4);
  const alphas = new Uint8Array(16);
  const table = new Uint8Array(8);
  let at = 0;
  for (let by = 0; by < blocksHigh; by++) {
    for (let bx = 0; bx < blocksWide; bx++, at += blockSize) {
      const c = at + colourOffset;
      const c0 = data[c]! | (data[c + 1]! << 8);
      const c1 = data[c + 2]! | (data[c + 3]! << 8);
      let r0 = c0 >> 11, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
      let r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
      r0 = (r0 << 3) | (r0 >> 2); g0 = (g0 << 2) | (g0 >> 4); b0 = (b0 << 3) | (b0 >> 2);
      r1 = (r1 << 3) | (r1 >> 2); g1 = (g1 << 2) | (g1 >> 4); b1 = (b1 << 3) | (b1 >> 2);
      colours[0] = pack(r0, g0, b0, 255);
      colours[1] = pack(r1, g1, b1, 255);
      if (!dxt1 || c0 > c1) {
        colours[2] = pack(((2 * r0 + r1) / 3) | 0, ((2 * g0 + g1) / 3) | 0, ((2 * b0 + b1) / 3) | 0, 255);
        colours[3] = pack(((r0 + 2 * r1) / 3) | 0, ((g0 + 2 * g1) / 3) | 0, ((b0 + 2 * b1) / 3) | 0, 255);
      } else {
        colours[2] = pack((r0 + r1) >> 1, (g0 + g1) >> 1, (b0 + b1) >> 1, 255);
        colours[3] = 0;
      }
      const bits = (data[c + 4]! | (data[c + 5]! << 8) | (data[c + 6]! << 16) | (data[c + 7]! << 24)) >>> 0;

      if (format === PixelFormat.DXT3) {
        for (let i = 0; i < 16; i++) alphas[i] = ((data[at + (i >> 1)]! >> ((i & 1) * 4)) & 15) * 17;
      } else if (format === PixelFormat.DXT5) {
        const a0 = data[at]!;
        const a1 = data[at + 1]!;
        table[0] = a0;
        table[1] = a1;
        if (a0 > a1) {
          for (let i = 2; i < 8; i++) table[i] = (((8 - i) * a0 + (i - 1) * a1) / 7) | 0;
        } else {
          for (let i = 2; i < 6; i++) table[i] = (((6 - i) * a0 + (i - 1) * a1) / 5) | 0;
          table[6] = 0;
          table[7] = 255;
        }
        const low = data[at + 2]! | (data[at + 3]! << 8) | (data[at + 4]! << 16);
        const high = data[at + 5]! | (data[at + 6]! << 8) | (data[at + 7]! << 16);
        for (let i = 0; i < 8; i++) alphas[i] = table[(low >> (3 * i)) & 7]!;
        for (let i = 0; i < 8; i++) alphas[i + 8] = table[(high >> (3 * i)) & 7]!;
      }

      const x0 = bx * 4;
      const columns = Math.min(4, width - x0);
      for (let py = 0; py < 4; py++) {
        const y = by * 4 + py;
        if (y >= height) break;
        let o = y * width + x0;
        for (let px = 0; px < columns; px++, o++) {
          const i = py * 4 + px;
          const colour = colours[(bits >>> (2 * i)) & 3]!;
          out[o] = dxt1 ? colour : (colour & 0x00ffffff) | (alphas[i]! << 24);
        }
      }
    }
  }
}
