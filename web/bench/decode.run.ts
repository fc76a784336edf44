// Decode speed of the archive's largest graphics object: the browser module's decoder (and its mesh
// builder) in Node against the C++ reader on the same bytes (Google Benchmark's BM_GfxObjUnpack).
// Prints a table and writes test-results/bench-decode.txt. It measures and reports; it asserts no
// timings.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { decodeGfxObj, gfxObjMesh } from '../src/records';
import { BUILD, WEB, sampleArchive } from './sampleArchive';

const REPO = resolve(WEB, '..');
const FORMATS_BENCH = resolve(WEB, process.env.BENCH_FORMATS ?? '../build/release/bench/formats_bench');

/** Calls `run` for about `ms` milliseconds; MB/s over `bytes` per call. */
function throughput(bytes: number, ms: number, run: () => unknown): number {
  for (let i = 0; i < 5; i++) run();
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < ms) {
    run();
    calls++;
    elapsed = performance.now() - start;
  }
  return (bytes * calls) / (elapsed / 1000) / 1e6;
}

/** The C++ reader's MB/s on the payload file, building the release benchmark when it is missing. */
function cppThroughput(payload: string): number | undefined {
  if (!existsSync(FORMATS_BENCH)) {
    execFileSync('cmake', ['--preset', 'release'], { cwd: REPO, stdio: 'ignore' });
    execFileSync('cmake', ['--build', '--preset', 'release', '--target', 'formats_bench'], { cwd: REPO, stdio: 'inherit' });
  }
  const out = execFileSync(FORMATS_BENCH, ['--benchmark_filter=^BM_GfxObjUnpack$', '--benchmark_format=json'], {
    env: { ...process.env, QM_BENCH_GFX_PAYLOAD: payload },
  });
  const result = JSON.parse(out.toString()) as { benchmarks: { bytes_per_second?: number }[] };
  const bps = result.benchmarks[0]?.bytes_per_second;
  return bps === undefined ? undefined : bps / 1e6;
}

const archive = process.env.BENCH_DECODE_ARCHIVE ?? sampleArchive(process.env.BENCH_WORLD_SCALE ?? '1');
const zep = join(BUILD, 'tools/zep/zep');

it.skipIf(archive === undefined || !existsSync(zep))('times decoding the largest graphics object', () => {
  const rows = JSON.parse(execFileSync(zep, ['ls', archive!, '--type', 'GfxObj', '--json'], { maxBuffer: 1 << 30 }).toString()) as {
    namespace: string;
    id: number;
    id_hex: string;
    uncompressed_size: number;
  }[];
  const largest = rows.reduce((a, b) => (b.uncompressed_size > a.uncompressed_size ? b : a));
  const key = `${largest.namespace}:${largest.id_hex}`;
  const bytes = new Uint8Array(execFileSync(zep, ['cat', archive!, key], { maxBuffer: 1 << 30 }));
  const id = largest.id;

  const dir = mkdtempSync(join(tmpdir(), 'zep-decode-'));
  try {
    const payload = join(dir, 'gfxobj.bin');
    writeFileSync(payload, bytes);
    const obj = decodeGfxObj(bytes, id);
    const decode = throughput(bytes.length, 2000, () => decodeGfxObj(bytes, id));
    const mesh = throughput(bytes.length, 2000, () => gfxObjMesh(decodeGfxObj(bytes, id)));
    const cpp = cppThroughput(payload);
    const table = [
      `largest graphics object of ${archive}: ${key}, ${bytes.length.toLocaleString('en-US')} bytes, ${obj.vertices.length} vertices`,
      `| reader | MB/s |`,
      `| --- | --- |`,
      `| C++ GfxObj::unpack (release) | ${cpp === undefined ? 'n/a' : cpp.toFixed(0)} |`,
      `| browser module decodeGfxObj (Node ${process.versions.node}) | ${decode.toFixed(0)} |`,
      `| browser module decodeGfxObj + gfxObjMesh | ${mesh.toFixed(0)} |`,
    ].join('\n');
    console.log(table);
    mkdirSync(resolve(WEB, 'test-results'), { recursive: true });
    writeFileSync(resolve(WEB, 'test-results/bench-decode.txt'), `${table}\n`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}, 1_800_000);
