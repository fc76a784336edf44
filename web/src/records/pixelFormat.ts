// The pixel formats of RenderSurfaces: their values, names, and how many data bytes an image of a
// given size holds in each.

export const PixelFormat = {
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
  /** "DXT1", "DXT3", "DXT5" as little-endian u32s. */
  DXT1: 0x31545844,
  DXT3: 0x33545844,
  DXT5: 0x35545844,
} as const;

export type PixelFormatName = keyof typeof PixelFormat;

const NAMES: ReadonlyMap<number, PixelFormatName> = new Map(
  (Object.entries(PixelFormat) as [PixelFormatName, number][]).map(([name, value]) => [value, name]),
);

/** "DXT1", "P8", ...; undefined for a value no decoder here reads. */
export function pixelFormatName(format: number): PixelFormatName | undefined {
  return NAMES.get(format >>> 0);
}

/** Only the indexed formats carry a default palette id after their data. */
export function hasPalette(format: number): boolean {
  return format === PixelFormat.P8 || format === PixelFormat.INDEX16;
}

export function isDxt(format: number): format is typeof PixelFormat.DXT1 | typeof PixelFormat.DXT3 | typeof PixelFormat.DXT5 {
  return format === PixelFormat.DXT1 || format === PixelFormat.DXT3 || format === PixelFormat.DXT5;
}

const BYTES_PER_PIXEL: ReadonlyMap<number, number> = new Map([
  [PixelFormat.R8G8B8, 3],
  [PixelFormat.A8R8G8B8, 4],
  [PixelFormat.R5G6B5, 2],
  [PixelFormat.A4R4G4B4, 2],
  [PixelFormat.A8, 1],
  [PixelFormat.P8, 1],
  [PixelFormat.INDEX16, 2],
  [PixelFormat.LSCAPE_R8G8B8, 3],
  [PixelFormat.LSCAPE_ALPHA, 1],
]);

/**
 * The data length an image of this size must have: pixels times their size, or for DXT the 4 x 4
 * blocks (edge blocks whole) times 8 (DXT1) or 16 bytes. Undefined for JPEG (any length) and for
 * formats no decoder reads.
 */
export function expectedDataLength(format: number, width: number, height: number): number | undefined {
  if (isDxt(format)) return Math.ceil(width / 4) * Math.ceil(height / 4) * (format === PixelFormat.DXT1 ? 8 : 16);
  const size = BYTES_PER_PIXEL.get(format);
  return size === undefined ? undefined : width * height * size;
}
