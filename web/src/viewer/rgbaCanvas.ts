// RGBA pixels onto a canvas.

import type { RgbaImage } from '../zep';

/** Paints the image into `canvas`, sized to the image. */
export function paintRgba(canvas: HTMLCanvasElement, image: RgbaImage): void {
  canvas.width = image.width;
  canvas.height = image.height;
  const data = new ImageData(new Uint8ClampedArray(image.rgba.buffer as ArrayBuffer, image.rgba.byteOffset, image.rgba.byteLength), image.width, image.height);
  canvas.getContext('2d')!.putImageData(data, 0, 0);
}
