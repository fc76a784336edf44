// A RenderSurface's pixels in one form: RGBA, 8 bits a channel, rows top first, with every
// format's exact rule. Every check on the record is made before the image's buffer exists.

import { RecordError, type RecordErrorCode } from './cursor';
import { hex8 } from '../zep/errors';
import { decodeDxt } from './dxt';
import { jpegSize, platformJpegDecoder, type JpegDecoder, type RgbaImage } from './jpeg';
import type { Palette } from './palette';
import { expectedDataLength, hasPalette, isDxt, PixelFormat, pixelFormatName } from './pixelFormat';
import { RENDER_SURFACE_FIELDS, type RenderSurface } from './renderSurface';

export type { JpegDecoder, RgbaImage } from './jpeg';

/** Largest width and height a texture may claim. */
export const MAX_TEXTURE_SIZE = 8192;

export interface TextureOptions {
  /** Decodes JPEG data where the platform has no decoder of its own (Node); browsers need none. */
  readonly decodeJpeg?: JpegDecoder;
}

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

function fail(surface: RenderSurface, code: RecordErrorCode, field: keyof typeof RENDER_SURFACE_FIELDS | 'defaultPalette', detail: string, at?: number): RecordError {
  const offset = at ?? (field === 'defaultPalette' ? RENDER_SURFACE_FIELDS.data + surface.data.length : RENDER_SURFACE_FIELDS[field]);
  return new RecordError(code, 'RenderSurface', surface.id, field, offset, detail);
}

/**
 * Throws the RecordError textureToRgba would for the record's size, format, data length or missing
 * palette; JPEG data is only checked when decoded. For callers that hand the data on undecoded
 * (compressed textures to a GPU).
 */
export function checkTexture(surface: RenderSurface, palette?: Palette): void {
  const { width, height, pixelFormat: format } = surface;
  const name = pixelFormatName(format);
  if (name === undefined) throw fail(surface, 'Unsupported', 'pixelFormat', `unsupported pixel format ${format >>> 0}`);
  for (const [field, value] of [['width', width], ['height', height]] as const) {
    if (value < 1 || value > MAX_TEXTURE_SIZE) throw fail(surface, 'BadValue', field, `${field} ${value} is outside 1 to ${MAX_TEXTURE_SIZE}`);
  }
  const expected = expectedDataLength(format, width, height);
  if (expected !== undefined && surface.data.length !== expected) {
    throw fail(surface, 'BadValue', 'dataLength', `data length ${surface.data.length} does not match ${width} x ${height} in ${name} (${expected} bytes)`);
  }
  if (hasPalette(format) && palette === undefined) {
    const named = surface.defaultPalette ? `its default palette 0x${hex8(surface.defaultPalette)}` : 'it names no default palette';
    throw fail(surface, 'Missing', 'defaultPalette', `${name} needs a palette: none was given and ${named}`);
  }
}

/** 0xAARRGGBB as a u32 whose little-endian bytes are R, G, B, A. */
const fromArgb = (c: number): number => (c & 0xff00ff00) | ((c >>> 16) & 0xff) | ((c & 0xff) << 16);

function indexed(surface: RenderSurface, palette: Palette, wide: boolean, out: Uint32Array): void {
  const data = surface.data;
  const count = palette.colours.length;
  const lut = new Uint32Array(Math.min(count, wide ? 65536 : 256));
  for (let i = 0; i < lut.length; i++) lut[i] = fromArgb(palette.colours[i]!);
  const n = out.length;
  for (let p = 0; p < n; p++) {
    const index = wide ? data[2 * p]! | (data[2 * p + 1]! << 8) : data[p]!;
    if (index >= count) {
      throw fail(
        surface,
        'BadValue',
        'data',
        `palette index ${index} at pixel (${p % surface.width}, ${Math.floor(p / surface.width)}) is at or past the ${count} colours of Palette 0x${hex8(palette.id)}`,
        RENDER_SURFACE_FIELDS.data + (wide ? 2 : 1) * p,
      );
    }
    out[p] = lut[index]!;
  }
}

/** Every format but JPEG, into `out` (one u32 a pixel, bytes R, G, B, A on little-endian hosts). */
function decodePixels(surface: RenderSurface, palette: Palette | undefined, out: Uint32Array): void {
  const d = surface.data;
  const n = out.length;
  switch (surface.pixelFormat) {
    case PixelFormat.R8G8B8:
      for (let p = 0, i = 0; p < n; p++, i += 3) out[p] = 0xff000000 | (d[i]! << 16) | (d[i + 1]! << 8) | d[i + 2]!;
      return;
    case PixelFormat.LSCAPE_R8G8B8:
      for (let p = 0, i = 0; p < n; p++, i += 3) out[p] = 0xff000000 | (d[i + 2]! << 16) | (d[i + 1]! << 8) | d[i]!;
      return;
    case PixelFormat.A8R8G8B8:
      for (let p = 0, i = 0; p < n; p++, i += 4) out[p] = (d[i + 3]! << 24) | (d[i]! << 16) | (d[i + 1]! << 8) | d[i + 2]!;
      return;
    case PixelFormat.R5G6B5:
      for (let p = 0, i = 0; p < n; p++, i += 2) {
        const v = d[i]! | (d[i + 1]! << 8);
        const r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        out[p] = 0xff000000 | (((b << 3) | (b >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | (r << 3) | (r >> 2);
      }
      return;
    case PixelFormat.A4R4G4B4:
      for (let p = 0, i = 0; p < n; p++, i += 2) {
        const v = d[i]! | (d[i + 1]! << 8);
        out[p] = (((v >> 12) * 17) << 24) | ((v & 15) * 17 << 16) | ((((v >> 4) & 15) * 17) << 8) | (((v >> 8) & 15) * 17);
      }
      return;
    case PixelFormat.A8:
    case PixelFormat.LSCAPE_ALPHA:
      for (let p = 0; p < n; p++) out[p] = (d[p]! << 24) | 0xffffff;
      return;
    case PixelFormat.P8:
    case PixelFormat.INDEX16:
      indexed(surface, palette!, surface.pixelFormat === PixelFormat.INDEX16, out);
      return;
    default:
      if (isDxt(surface.pixelFormat)) decodeDxt(surface.pixelFormat, d, surface.width, surface.height, out);
  }
}

async function decodeJpeg(surface: RenderSurface, options: TextureOptions): Promise<RgbaImage> {
  const size = jpegSize(surface.data);
  if (typeof size === 'string') throw fail(surface, 'BadValue', 'data', `JPEG does not decode: ${size}`);
  if (size.width !== surface.width || size.height !== surface.height) {
    throw fail(surface, 'BadValue', 'data', `JPEG is ${size.width} x ${size.height}, the record says ${surface.width} x ${surface.height}`);
  }
  const decoder = options.decodeJpeg ?? platformJpegDecoder();
  if (decoder === undefined) {
    throw fail(surface, 'Unsupported', 'pixelFormat', 'JPEG needs the platform\'s image decoder (createImageBitmap and OffscreenCanvas), which this environment lacks; pass options.decodeJpeg');
  }
  let image: RgbaImage;
  try {
    image = await decoder(surface.data);
  } catch (error) {
    throw fail(surface, 'BadValue', 'data', `JPEG does not decode: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (image.width !== surface.width || image.height !== surface.height) {
    throw fail(surface, 'BadValue', 'data', `JPEG decoded to ${image.width} x ${image.height}, the record says ${surface.width} x ${surface.height}`);
  }
  return image;
}

/**
 * The texture as RGBA. `palette` is needed by P8 and INDEX16: the Surface's palette when it names
 * one, else the RenderSurface's default palette. Rejects with a RecordError naming the record.
 */
export async function textureToRgba(surface: RenderSurface, palette?: Palette, options: TextureOptions = {}): Promise<RgbaImage> {
  checkTexture(surface, palette);
  if (surface.pixelFormat === PixelFormat.JPEG) return decodeJpeg(surface, options);
  const { width, height } = surface;
  const rgba = new Uint8Array(width * height * 4);
  decodePixels(surface, palette, new Uint32Array(rgba.buffer));
  if (!LITTLE_ENDIAN) {
    for (let i = 0; i < rgba.length; i += 4) {
      const [a, b, g, r] = [rgba[i]!, rgba[i + 1]!, rgba[i + 2]!, rgba[i + 3]!];
      rgba.set([r, g, b, a], i);
    }
  }
  return { width, height, rgba };
}
