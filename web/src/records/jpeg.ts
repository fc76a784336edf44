// JPEG textures: the frame header read here (so that a JPEG claiming a huge size is refused before
// it is decoded), the pixels by the platform's own decoder.

export interface RgbaImage {
  readonly width: number;
  readonly height: number;
  /** R, G, B, A per pixel, 8 bits each, rows top first. */
  readonly rgba: Uint8Array;
}

/** Decodes a complete JPEG file to RGBA; rejects when it does not decode. */
export type JpegDecoder = (jpeg: Uint8Array) => Promise<RgbaImage>;

/** The size in the first frame header (SOF0..SOF15), or a reason why there is none. */
export function jpegSize(bytes: Uint8Array): { width: number; height: number } | string {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return 'no JPEG start-of-image marker';
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return `no marker at byte ${at}`;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at++;
      continue;
    }
    at += 2;
    // Markers without a length.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;
    if (marker === 0xd9 || marker === 0xda) break;
    const length = (bytes[at]! << 8) | bytes[at + 1]!;
    if (length < 2) return `marker 0x${marker.toString(16)} has length ${length}`;
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      if (at + 7 > bytes.length) break;
      return { height: (bytes[at + 3]! << 8) | bytes[at + 4]!, width: (bytes[at + 5]! << 8) | bytes[at + 6]! };
    }
    at += length;
  }
  return 'no frame header';
}

/** The platform's decoder: createImageBitmap and an OffscreenCanvas (browsers, their workers). */
export function platformJpegDecoder(): JpegDecoder | undefined {
  if (typeof createImageBitmap !== 'function' || typeof OffscreenCanvas === 'undefined') return undefined;
  return async (jpeg) => {
    const blob = new Blob([jpeg as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' });
    // Pixels as stored: no colour management, no premultiplication.
    const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    try {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (context === null) throw new Error('no 2D canvas context');
      context.drawImage(bitmap, 0, 0);
      const image = context.getImageData(0, 0, bitmap.width, bitmap.height);
      return { width: image.width, height: image.height, rgba: new Uint8Array(image.data.buffer, image.data.byteOffset, image.data.byteLength) };
    } finally {
      bitmap.close();
    }
  };
}
