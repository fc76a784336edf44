// The decoders against the C++ library: every record of the converter's archives (full and pruned),
// and hand-made world and motion records, sound and damaged, decoded here and by `zep show --json`,
// field by field. ZEP_SAMPLE_DIR holds <profile>.zep, ZEP_TOOL is the built `zep`.

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  bspSummary,
  cellStructMesh,
  decodeRecord,
  gfxObjMesh,
  isRecordError,
  pixelFormatName,
  surfaceHasTexture,
  recordKind,
  type BspTree,
  type DecodedRecord,
} from '../../../src/records';
import { ZepArchive, formatKey } from '../../../src/zep';
import * as wf from '../../helpers/worldFixtures';
import { writeAnimation, writeLandblockInfo, writeMotionTable, writeRegion, writeScene } from '../../helpers/worldRecords';
import { writeArchive, type TestEntry } from '../../helpers/zepWriter';

const sampleDir = process.env.ZEP_SAMPLE_DIR;
const tool = process.env.ZEP_TOOL !== undefined && existsSync(process.env.ZEP_TOOL) ? process.env.ZEP_TOOL : undefined;

interface ShowLine {
  namespace: string;
  id: number;
  kind: string;
  pruned: boolean;
  size: number;
  read?: number;
  record?: unknown;
  error?: string;
}

const snake = (key: string) => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

function isTree(value: object): value is BspTree {
  return 'flavour' in value && 'nodes' in value;
}

/**
 * A decoded record in the form `zep show --json` prints: snake_case fields, arrays for typed arrays,
 * hook payloads in hex, trees as their summaries, non-finite floats as strings.
 */
function showForm(value: unknown, key = ''): unknown {
  if (typeof value === 'number') {
    if (Number.isFinite(value)) return value;
    return Number.isNaN(value) ? 'NaN' : value > 0 ? 'Infinity' : '-Infinity';
  }
  if (value instanceof Uint8Array && key === 'payload') {
    return Array.from(value, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  if (ArrayBuffer.isView(value)) return Array.from(value as unknown as ArrayLike<number>);
  if (Array.isArray(value)) return value.map((v) => showForm(v));
  if (value !== null && typeof value === 'object') {
    const source = isTree(value) ? bspSummary(value) : value;
    return Object.fromEntries(Object.entries(source).map(([k, v]) => [snake(k), showForm(v, k)]));
  }
  return value;
}

function showAll(path: string): Map<string, ShowLine> {
  const run = spawnSync(tool!, ['show', path, '--all', '--json'], { maxBuffer: 1 << 30, encoding: 'utf8' });
  // Exit 1 says that some record did not parse; each such line carries its error.
  expect([0, 1], run.stderr).toContain(run.status);
  const lines = new Map<string, ShowLine>();
  for (const text of run.stdout.split('\n')) {
    if (text === '') continue;
    const line = JSON.parse(text) as ShowLine;
    lines.set(formatKey({ namespace: line.namespace, fileId: line.id }), line);
  }
  return lines;
}

/** The texture records as show prints them: a RenderSurface's data as its length and SHA-256, a Surface's unused fields left out. */
function recordForm(decoded: DecodedRecord): unknown {
  if (decoded.kind === 'RenderSurface') {
    const { data, ...rest } = decoded.record;
    return {
      ...showForm(rest) as object,
      pixel_format_name: pixelFormatName(rest.pixelFormat) ?? null,
      data: { length: data.length, sha256: createHash('sha256').update(data).digest('hex') },
    };
  }
  if (decoded.kind === 'Surface') {
    const { textureId, paletteId, colour, ...rest } = decoded.record;
    return showForm({ ...rest, ...(surfaceHasTexture(decoded.record) ? { textureId, paletteId } : { colour }) });
  }
  return showForm(decoded.record);
}

function meshesOf(decoded: DecodedRecord): void {
  if (decoded.kind === 'GfxObj') {
    const mesh = gfxObjMesh(decoded.record);
    expect(mesh.drawing.indices.length % 3).toBe(0);
  }
  if (decoded.kind === 'Environment') decoded.record.cells.forEach(cellStructMesh);
}

describe.skipIf(sampleDir === undefined || tool === undefined)('records decoded here and by zep show', () => {
  describe.each(['full', 'pruned'])('profile %s', (profile) => {
    const path = `${sampleDir}/${profile}.zep`;
    let archive: ZepArchive;
    let shown: Map<string, ShowLine>;
    beforeAll(async () => {
      archive = await ZepArchive.open(new Uint8Array(readFileSync(path)));
      shown = showAll(path);
    });

    it('agree on every record, and on every record that does not parse', async () => {
      const counts = new Map<string, number>();
      for (const entry of archive.entries()) {
        const kind = recordKind(entry.fileType);
        const key = formatKey(entry);
        const line = shown.get(key);
        // Every kind zep show decodes is decoded here too.
        if (kind === undefined) {
          expect(line, `${key} is shown by zep but has no decoder here`).toBeUndefined();
          continue;
        }
        expect(line, `${key} is shown`).toBeDefined();
        expect([line!.kind, line!.pruned, line!.size], key).toEqual([kind, entry.pruned, entry.uncompressedSize]);
        const bytes = await archive.read(entry);
        let decoded: DecodedRecord | undefined;
        try {
          decoded = decodeRecord(kind, bytes, entry.fileId);
        } catch (error) {
          if (!isRecordError(error)) throw error;
          expect(line!.error, `${key} fails here with ${error.message}`).toBeDefined();
          counts.set('failed', (counts.get('failed') ?? 0) + 1);
          continue;
        }
        expect(line!.error, `${key} decodes here`).toBeUndefined();
        expect(decoded.bytesRead, `${key} bytes read`).toBe(line!.read);
        expect(recordForm(decoded), key).toEqual(line!.record);
        meshesOf(decoded);
        counts.set(kind, (counts.get(kind) ?? 0) + 1);
      }
      // The comparison covered every family present.
      // The pruned profile keeps no scenes, animations or motion tables.
      const families = ['GfxObj', 'SetupModel', 'EnvCell', 'Environment', 'Landblock', 'LandblockInfo', 'Region'];
      if (profile === 'full') families.push('Scene', 'Animation', 'MotionTable');
      for (const kind of families) {
        expect(counts.get(kind) ?? 0, `${kind} records compared`).toBeGreaterThan(0);
      }
    });
  });
});

/** Hand-made world and motion records: each sound one, and damaged ones that both readers must refuse alike. */
function handMade(): TestEntry[] {
  const entry = (namespace: string, fileId: number, fileType: number, payload: Uint8Array): TestEntry => ({ namespace, fileId, fileType, payload });
  const portal = (fileId: number, payload: Uint8Array) => entry('eor/portal', fileId, fileId >>> 24, payload);
  const cell = (fileId: number, payload: Uint8Array) => entry('eor/cell', fileId, 0xff, payload);
  const cut = (bytes: Uint8Array, short: number) => bytes.subarray(0, bytes.length - short);
  const info = writeLandblockInfo(wf.landblockInfo, 0xee);
  const hugeStabs = writeLandblockInfo(wf.landblockInfo);
  new DataView(hugeStabs.buffer).setUint32(8, 0x10000000, true);
  const badSurface = writeRegion({ ...wf.bareRegion, terrain: { ...wf.bareRegion.terrain, landSurfaceType: 3 } });
  const badHook = writeAnimation({ ...wf.animation, partFrames: [wf.animation.partFrames[0]!, { frames: wf.animation.partFrames[1]!.frames, hooks: [{ hookType: 40, direction: 0, payload: new Uint8Array(0) }] }] });
  const table = writeMotionTable(wf.motionTable, 0xee);
  return [
    cell(0xa9b4fffe, info),
    cell(0x0102fffe, writeLandblockInfo(wf.bareLandblockInfo)),
    cell(0x0103fffe, hugeStabs),
    // Inside the last building portal's padding, then inside the restriction table.
    cell(0x0104fffe, info.subarray(0, info.length - 14)),
    cell(0x0105fffe, cut(info, 3)),
    portal(0x13000000, writeRegion(wf.region, 0xee)),
    portal(0x13000001, writeRegion(wf.bareRegion)),
    portal(0x13000002, badSurface),
    portal(0x13000003, cut(writeRegion(wf.region), 30)),
    portal(0x12000001, writeScene(wf.scene)),
    portal(0x12000002, cut(writeScene(wf.scene), 2)),
    portal(0x03000001, writeAnimation(wf.animation)),
    portal(0x03000002, writeAnimation({ ...wf.animation, hasPositionFrames: false, positionFrames: [] }, 0xfffffffe)),
    portal(0x03000003, badHook),
    portal(0x03000004, cut(writeAnimation(wf.animation), 1)),
    portal(0x09000001, table),
    portal(0x09000002, cut(table, 20)),
  ];
}

describe.skipIf(tool === undefined)('hand-made world and motion records decoded here and by zep show', () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'zep-world-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('agree field by field, and refuse the damaged ones alike, in the same words where a rule is broken', async () => {
    const entries = handMade();
    const path = join(dir, 'world.zep');
    writeFileSync(path, writeArchive(entries));
    const shown = showAll(path);
    let failed = 0;
    for (const entry of entries) {
      const key = formatKey(entry);
      const line = shown.get(key)!;
      expect(line, `${key} is shown`).toBeDefined();
      let decoded: DecodedRecord;
      try {
        decoded = decodeRecord(recordKind(entry.fileType!)!, entry.payload, entry.fileId);
      } catch (error) {
        if (!isRecordError(error)) throw error;
        failed++;
        expect(line.error, `${key} fails here with ${error.message}`).toBeDefined();
        // Running out of bytes is worded by each reader its own way; a broken rule in the same words.
        if (error.code === 'Truncated' || error.code === 'BadCount') expect(line.error, key).toMatch(/^failed to fill whole buffer/);
        else expect(line.error, key).toMatch(new RegExp(`^${error.detail} at 0x${error.offset.toString(16)}\\b`));
        continue;
      }
      expect(line.error, `${key} decodes here`).toBeUndefined();
      expect(decoded.bytesRead, `${key} bytes read`).toBe(line.read);
      expect(recordForm(decoded), key).toEqual(line.record);
    }
    expect(failed).toBe(9);
  });
});
