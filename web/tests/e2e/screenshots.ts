// Screenshots of page elements and what they show: not blank, where the shape lies, its colours.

import type { Locator, Page } from 'playwright-core';

export interface Probe {
  width: number;
  height: number;
  /** Share of the central fifth (each way) that differs from the background. */
  centre: number;
  /** Share of the outer 4 % ring that is background. */
  ring: number;
  /** Colours after dropping the low four bits of each channel. */
  colours: number;
  /** Share of the pixels other than background that are coloured, not grey (channels 40 or more apart). */
  saturated: number;
  /** Mean colour of a region given as fractions of the image: [left, top, right, bottom]. */
  means: [number, number, number][];
}

/** Decodes a saved screenshot in the page and measures it; the background is the top-left pixel. */
export async function probe(page: Page, png: Buffer, regions: [number, number, number, number][] = []): Promise<Probe> {
  return page.evaluate(
    async ({ data, regions }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      const { width, height, data: px } = context.getImageData(0, 0, bitmap.width, bitmap.height);
      const at = (x: number, y: number) => 4 * (y * width + x);
      const bg = [px[0]!, px[1]!, px[2]!];
      const isBg = (i: number) => Math.abs(px[i]! - bg[0]!) + Math.abs(px[i + 1]! - bg[1]!) + Math.abs(px[i + 2]! - bg[2]!) < 24;
      let centre = 0, centreAll = 0, ring = 0, ringAll = 0, shape = 0, saturated = 0;
      const colours = new Set<number>();
      const edge = Math.max(2, Math.round(0.04 * Math.min(width, height)));
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const i = at(x, y);
          colours.add(((px[i]! >> 4) << 8) | ((px[i + 1]! >> 4) << 4) | (px[i + 2]! >> 4));
          if (!isBg(i)) {
            shape++;
            if (Math.max(px[i]!, px[i + 1]!, px[i + 2]!) - Math.min(px[i]!, px[i + 1]!, px[i + 2]!) >= 40) saturated++;
          }
          if (Math.abs(x - width / 2) < width / 10 && Math.abs(y - height / 2) < height / 10) {
            centreAll++;
            if (!isBg(i)) centre++;
          }
          if (x < edge || y < edge || x >= width - edge || y >= height - edge) {
            ringAll++;
            if (isBg(i)) ring++;
          }
        }
      }
      const means = regions.map(([l, t, right, bottom]) => {
        let r = 0, g = 0, b = 0, n = 0;
        for (let y = Math.floor(t * height); y < Math.floor(bottom * height); y++) {
          for (let x = Math.floor(l * width); x < Math.floor(right * width); x++) {
            const i = at(x, y);
            r += px[i]!;
            g += px[i + 1]!;
            b += px[i + 2]!;
            n++;
          }
        }
        return [r / n, g / n, b / n] as [number, number, number];
      });
      return { width, height, centre: centre / centreAll, ring: ring / ringAll, colours: colours.size, saturated: saturated / Math.max(1, shape), means };
    },
    { data: png.toString('base64'), regions },
  );
}

/** The element's whole pixels only: a box at a fractional position would bring in a row of the page. */
export async function shot(target: Locator, path: string): Promise<Buffer> {
  await target.scrollIntoViewIfNeeded();
  const box = (await target.boundingBox())!;
  const x = Math.ceil(box.x);
  const y = Math.ceil(box.y);
  const clip = { x, y, width: Math.floor(box.x + box.width) - x, height: Math.floor(box.y + box.height) - y };
  return target.page().screenshot({ path, clip });
}

