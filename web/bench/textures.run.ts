// Texture decode speed: textureToRgba on a 512 x 512 texture of every pixel format, in Node (and
// JPEG in Chromium, whose decoder it uses), against the C++ path on the same payloads (Google
// Benchmark's BM_RenderSurfaceRgba in the release build's formats_bench). MB of RGBA output a
// second. Prints a table and writes test-results/bench-textures.txt; it asserts no timings.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { build } from 'vite';
import { startServer } from '../scripts/serve.mjs';
import { decodePalette, decodeRenderSurface, pixelFormatName, textureToRgba } from '../src/records';
import { launch } from '../tests/e2e/browser';
import { writePalette, writeRenderSurface } from '../tests/helpers/recordWriter';
import { FORMATS, randomPalette, randomTexture } from '../tests/helpers/textureFixtures';
import { WEB } from './sampleArchive';

const FORMATS_BENCH = resolve(WEB, process.env.BENCH_FORMATS ?? '../build/release/bench/formats_bench');
const SIZE = 512;
const OUTPUT_BYTES = SIZE * SIZE * 4;
const RUN_MS = Number(process.env.BENCH_TEXTURE_MS ?? 1500);

/** The C++ figure, or why there is none. */
function cppThroughput(surface: string, palette: string | undefined): number | string {
  if (!existsSync(FORMATS_BENCH)) return 'C++ not available';
  try {
    const out = execFileSync(FORMATS_BENCH, ['--benchmark_filter=^BM_RenderSurfaceRgba$', '--benchmark_format=json', '--benchmark_min_time=1'], {
      env: { ...process.env, QM_BENCH_RENDER_SURFACE: surface, ...(palette !== undefined ? { QM_BENCH_PALETTE: palette } : {}) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const result = JSON.parse(out.toString()) as { benchmarks: { bytes_per_second?: number; error_message?: string }[] };
    const first = result.benchmarks[0];
    if (first === undefined) return 'C++ not available';
    if (first.error_message !== undefined) return `C++ error: ${first.error_message}`;
    return first.bytes_per_second === undefined ? 'C++ not available' : first.bytes_per_second / 1e6;
  } catch (error) {
    return `C++ failed: ${error instanceof Error ? error.message.split('\n')[0] : String(error)}`;
  }
}

async function nodeThroughput(run: () => Promise<unknown>): Promise<number> {
  for (let i = 0; i < 5; i++) await run();
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < RUN_MS) {
    await run();
    calls++;
    elapsed = performance.now() - start;
  }
  return (OUTPUT_BYTES * calls) / (elapsed / 1000) / 1e6;
}

/** A 512 x 512 JPEG made by Chromium's encoder, and textureToRgba's speed on it in the page. */
async function chromiumJpeg(): Promise<{ jpeg: Uint8Array; mbps: number } | string> {
  if (!existsSync(process.env.CHROMIUM ?? '/usr/bin/chromium')) return 'Chromium not available';
  await build({ root: WEB, logLevel: 'warn', configFile: resolve(WEB, 'vite.config.ts') });
  const server = await startServer({ root: resolve(WEB, 'dist') });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/bench.html`);
    await page.waitForFunction(() => 'zepTextures' in window);
    const result = await page.evaluate(
      async ({ size, ms }) => {
        // A photo-like picture: gradients under noise, so the encoder has detail to keep.
        const canvas = new OffscreenCanvas(size, size);
        const pixels = new Uint8ClampedArray(size * size * 4);
        let seed = 1;
        for (let i = 0; i < size * size; i++) {
          seed = (seed * 1103515245 + 12345) >>> 0;
          const x = i % size, y = Math.floor(i / size);
          pixels.set([(x >> 1) + (seed & 31), (y >> 1) + ((seed >> 5) & 31), ((x + y) >> 2) + ((seed >> 10) & 31), 255], 4 * i);
        }
        canvas.getContext('2d')!.putImageData(new ImageData(pixels, size, size), 0, 0);
        const jpeg = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
        const head = new Uint8Array(24 + jpeg.length);
        const view = new DataView(head.buffer);
        [0x06000001, 0, size, size, 500, jpeg.length].forEach((v, i) => view.setUint32(4 * i, v, true));
        head.set(jpeg, 24);
        const { decodeRenderSurface, textureToRgba } = window.zepTextures;
        const surface = decodeRenderSurface(head, 0x06000001);
        for (let i = 0; i < 3; i++) await textureToRgba(surface);
        let calls = 0;
        const start = performance.now();
        while (performance.now() - start < ms) {
          await textureToRgba(surface);
          calls++;
        }
        return { jpeg: Array.from(jpeg), mbps: (size * size * 4 * calls) / ((performance.now() - start) / 1000) / 1e6 };
      },
      { size: SIZE, ms: RUN_MS },
    );
    return { jpeg: Uint8Array.from(result.jpeg), mbps: result.mbps };
  } finally {
    await browser.close();
    await server.close();
  }
}

it('times textureToRgba on a 512 x 512 texture of every format beside the C++ decoder', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zep-texture-bench-'));
  const rows: string[] = [];
  try {
    const palette = randomPalette(256, 3);
    const paletteFile = join(dir, 'palette.bin');
    writeFileSync(paletteFile, writePalette({ id: 0x04000001, colours: palette }));
    const paletteRecord = decodePalette(writePalette({ id: 0x04000001, colours: palette }), 0x04000001);
    for (const format of Object.values(FORMATS)) {
      if (format === FORMATS.JPEG) continue;
      const t = randomTexture(format, SIZE, SIZE, 1);
      // Indices below 256, so that one palette serves P8 and INDEX16 alike.
      const data = format === FORMATS.INDEX16 ? Uint8Array.from(t.data, (b, i) => (i % 2 === 1 ? 0 : b)) : t.data;
      const payload = writeRenderSurface({ id: 0x06000001, width: SIZE, height: SIZE, format, data, defaultPalette: 0x04000001 });
      const file = join(dir, `${format}.bin`);
      writeFileSync(file, payload);
      const indexed = format === FORMATS.P8 || format === FORMATS.INDEX16;
      const surface = decodeRenderSurface(payload, 0x06000001);
      const js = await nodeThroughput(() => textureToRgba(surface, indexed ? paletteRecord : undefined));
      const cpp = cppThroughput(file, indexed ? paletteFile : undefined);
      rows.push(`| ${pixelFormatName(format)} | ${typeof cpp === 'number' ? cpp.toFixed(0) : cpp} | ${js.toFixed(0)} (Node ${process.versions.node}) |`);
    }
    const jpeg = await chromiumJpeg();
    if (typeof jpeg === 'string') rows.push(`| JPEG | - | ${jpeg} |`);
    else {
      const file = join(dir, 'jpeg.bin');
      writeFileSync(file, writeRenderSurface({ id: 0x06000001, width: SIZE, height: SIZE, format: FORMATS.JPEG, data: jpeg.jpeg }));
      const cpp = cppThroughput(file, undefined);
      rows.push(`| JPEG (${jpeg.jpeg.length.toLocaleString('en-US')} bytes) | ${typeof cpp === 'number' ? cpp.toFixed(0) : cpp} | ${jpeg.mbps.toFixed(0)} (Chromium) |`);
    }
    const table = [
      `textureToRgba against the C++ decoder, ${SIZE} x ${SIZE} textures, MB of RGBA output a second`,
      '| format | C++ (release) | browser module |',
      '| --- | --- | --- |',
      ...rows,
    ].join('\n');
    console.log(table);
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(resolve(WEB, 'test-results/bench-textures.txt'), `${table}\n`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}, 1_800_000);
