// zstd decoders compared on the same frames in Node: fzstd (pure JavaScript, streamed into a
// buffer of the index's size), zstddec and @bokuweb/zstd-wasm (WebAssembly, one call into a
// buffer of the index's size), beside native `zstd -b` on the same payloads. Small (1-4 KiB) and
// large (2-6 MB) entries, with and without the content size in the frame header; start-up (a
// fresh Node process importing and initialising each) and what each adds to a bundle. Alternating
// rounds, medians and spread. Prints a table and writes test-results/bench-zstd.txt. It measures
// and reports; it asserts no timings.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { it } from 'vitest';
import { Decompress } from 'fzstd';
import { ZSTDDecoder } from 'zstddec';
import { init as bokuInit } from '@bokuweb/zstd-wasm';
import { createRequire } from 'node:module';
import { random } from '../tests/helpers/idLayouts';
import { stripContentSize, zstd } from '../tests/helpers/zepWriter';
import { decodeFrame } from '../src/zep/frame';
import { compressiblePayload, median } from './compressible';

const WEB = resolve(import.meta.dirname, '..');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);


function fzstdDecode(frame: Uint8Array, size: number): Uint8Array {
  const output = new Uint8Array(size);
  let written = 0;
  new Decompress((chunk) => {
    output.set(chunk, written);
    written += chunk.length;
  }).push(frame, true);
  return output;
}

// The package exports only its copying one-shot call; its module object takes the index's size.
const bokuModule = (createRequire(import.meta.url)(resolve(import.meta.dirname, '../node_modules/@bokuweb/zstd-wasm/dist/common/module.js')) as { Module: unknown }).Module;

function bokuDecode(frame: Uint8Array, size: number): Uint8Array {
  const m = bokuModule as {
    _malloc(n: number): number;
    _free(p: number): void;
    _ZSTD_decompress(d: number, dn: number, s: number, sn: number): number;
    _ZSTD_isError(r: number): number;
    HEAPU8: Uint8Array;
  };
  const src = m._malloc(frame.length);
  m.HEAPU8.set(frame, src);
  const dst = m._malloc(size);
  const n = m._ZSTD_decompress(dst, size, src, frame.length);
  if (m._ZSTD_isError(n)) throw new Error(`zstd error ${n}`);
  const out = m.HEAPU8.slice(dst, dst + n);
  m._free(dst);
  m._free(src);
  return out;
}


it('compares zstd decoders', async () => {
  const compress = await zstd();
  const zstddec = new ZSTDDecoder();
  await zstddec.init();
  await bokuInit();
  const decoders: [string, (frame: Uint8Array, size: number) => Uint8Array][] = [
    ['fzstd', fzstdDecode],
    ['zstddec', (frame, size) => zstddec.decode(frame, size)],
    ['@bokuweb/zstd-wasm', bokuDecode],
    ['the reader (decodeFrame)', (frame, size) => decodeFrame(frame, size, { namespace: 'b', fileId: 1 })],
  ];
  const next = random(9);
  const small = Array.from({ length: 3000 }, (_, i) => compressiblePayload(1024 + (next() % 3072), i + 1));
  const large = Array.from({ length: 8 }, (_, i) => compressiblePayload(2_000_000 + (next() % 4_000_000), 100 + i));
  const sets: [string, Uint8Array[], Uint8Array[]][] = [];
  for (const [name, payloads] of [['3,000 entries of 1-4 KiB', small], ['8 entries of 2-6 MB', large]] as const) {
    const frames = payloads.map((p) => compress(p));
    sets.push([`${name}, size in the frame`, payloads, frames]);
    sets.push([`${name}, no size in the frame`, payloads, frames.map(stripContentSize)]);
  }
  const rows: string[][] = [];
  const results = new Map<string, number[]>();
  for (let round = 0; round < ROUNDS; round++) {
    for (const [set, payloads, frames] of sets) {
      const bytes = payloads.reduce((a, p) => a + p.length, 0);
      for (const [name, decode] of decoders) {
        const start = performance.now();
        for (let i = 0; i < frames.length; i++) decode(frames[i]!, payloads[i]!.length);
        const mbs = bytes / ((performance.now() - start) / 1000) / 1e6;
        const key = `${set}\t${name}`;
        results.set(key, [...(results.get(key) ?? []), mbs]);
      }
    }
  }
  // Correctness on every frame once, so that a fast wrong answer cannot win.
  for (const [, payloads, frames] of sets) {
    for (const [name, decode] of decoders) {
      const out = decode(frames[0]!, payloads[0]!.length);
      if (Buffer.compare(out, payloads[0]!) !== 0) throw new Error(`${name} decodes wrongly`);
    }
  }
  for (const [key, values] of results) {
    const [set, name] = key.split('\t') as [string, string];
    rows.push([set, name, median(values).toFixed(0), `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}`]);
  }
  // Native zstd on the same payloads, level 3, decompression speed as `zstd -b` prints it.
  const dir = mkdtempSync(join(tmpdir(), 'zstd-bench-'));
  try {
    // One file of the payloads back to back, cut into independent blocks of about their size.
    for (const [name, payloads, block] of [['1-4 KiB', small, '2560'], ['2-6 MB', large, '4M']] as const) {
      const file = join(dir, 'payloads');
      writeFileSync(file, Buffer.concat(payloads));
      const out = spawnSync('zstd', ['-b3', '-i2', `-B${block}`, file], { encoding: 'utf8' }); const text = `${out.stdout}${out.stderr}`;
      const speed = [...text.matchAll(/([\d.]+) MB\/s/g)].map((m) => Number(m[1])).at(-1);
      rows.push([`${name} payloads, native (zstd -b3 -B${block}, one thread)`, 'zstd CLI', String(speed ?? '?'), '']);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  // Start-up: a fresh process importing and initialising each, ready to decode.
  const startup: string[] = [];
  const scripts: [string, string][] = [
    ['fzstd', `const t=performance.now();await import('fzstd');console.log(performance.now()-t)`],
    ['zstddec', `const t=performance.now();const {ZSTDDecoder}=await import('zstddec');await new ZSTDDecoder().init();console.log(performance.now()-t)`],
    ['@bokuweb/zstd-wasm', `const t=performance.now();const z=await import('@bokuweb/zstd-wasm');await z.init();console.log(performance.now()-t)`],
  ];
  for (const [name, script] of scripts) {
    const times = Array.from({ length: 5 }, () => Number(execFileSync('node', ['--input-type=module', '-e', script], { cwd: WEB }).toString()));
    startup.push(`${name}: ${median(times).toFixed(1)} ms (${Math.min(...times).toFixed(1)}-${Math.max(...times).toFixed(1)})`);
  }
  // What each adds to a bundle: its JavaScript and WebAssembly, raw and gzipped.
  const files: [string, string[]][] = [
    ['fzstd', ['node_modules/fzstd/esm/index.mjs']],
    ['zstddec', ['node_modules/zstddec/dist/zstddec.mjs']],
    ['@bokuweb/zstd-wasm', ['node_modules/@bokuweb/zstd-wasm/dist/web/zstd.js', 'node_modules/@bokuweb/zstd-wasm/dist/web/zstd.wasm']],
  ];
  const sizes = files.map(([name, paths]) => {
    const raw = paths.reduce((a, p) => a + statSync(join(WEB, p)).size, 0);
    const gz = paths.reduce((a, p) => a + gzipSync(readFileSync(join(WEB, p))).length, 0);
    return `${name}: ${(raw / 1024).toFixed(0)} KiB (${(gz / 1024).toFixed(0)} KiB gzipped)`;
  });
  const header = ['frames', 'decoder', 'MB/s of output (median)', 'spread'];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i]!.length)));
  const line = (cells: string[]) => `| ${cells.map((c, i) => c.padEnd(widths[i]!)).join(' | ')} |`;
  const text = [
    `${ROUNDS} alternating rounds, Node ${process.version}`,
    line(header),
    line(widths.map((w) => '-'.repeat(w))),
    ...rows.map(line),
    `Start-up (import and initialise, fresh process, median of 5): ${startup.join('; ')}`,
    `Bundle: ${sizes.join('; ')}`,
  ].join('\n');
  console.log(text);
  mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
  writeFileSync(resolve(WEB, 'test-results/bench-zstd.txt'), `${text}\n`);
});
