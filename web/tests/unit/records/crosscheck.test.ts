// The decoders against the C++ library: every graphics object, setup, cell, environment and
// landblock of the converter's archives (full and pruned), decoded here and by `zep show --json`,
// field by field. ZEP_SAMPLE_DIR holds <profile>.zep, ZEP_TOOL is the built `zep`.

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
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
        // zep show decodes kinds this module does not (yet); those are its own tests' to check.
        if (kind === undefined) continue;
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
      for (const kind of ['GfxObj', 'SetupModel', 'EnvCell', 'Environment', 'Landblock']) {
        expect(counts.get(kind) ?? 0, `${kind} records compared`).toBeGreaterThan(0);
      }
    });
  });
});
