// Cross-check against archives that dat2zep writes from the sample DAT pair, under every profile.
// ZEP_SAMPLE_DIR holds <profile>.zep; ZEP_TOOL, when set, is the C++ `zep` inspection tool.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { decompress, init } from '@bokuweb/zstd-wasm';
import { KINEMATICS_FILE_ID, KINEMATICS_FILE_TYPE, KINEMATICS_NAMESPACE, MemorySource, PAGE_BYTES, ZepArchive, fileTypeName, hex8 } from '../../src/zep';
import { expectBytes } from '../helpers/bytes';
import { writeKinematics } from '../helpers/zepWriter';

const sampleDir = process.env.ZEP_SAMPLE_DIR;
const tool = process.env.ZEP_TOOL !== undefined && existsSync(process.env.ZEP_TOOL) ? process.env.ZEP_TOOL : undefined;
const profiles = ['full', 'pruned', 'micro', 'boot'];

interface Listed {
  namespace: string;
  fileId: number;
  fileType: number;
  offset: number;
  uncompressedSize: number;
  storedSize: number;
  flags: number;
  payload: Uint8Array;
}

/**
 * A second reader written straight from the layout, sharing no code with the module and
 * decoding frames with libzstd (WebAssembly) instead of the module's decoder.
 */
function independentParse(file: Buffer): { namespaces: [string, number, number][]; entries: Listed[] } {
  expect(file.subarray(0, 4).toString('latin1')).toBe('ZEP\0');
  expect(file.readUInt32LE(4)).toBe(2);
  const count = file.readUInt32LE(8);
  const indexOffset = Number(file.readBigUInt64LE(12));
  const tableStart = indexOffset - file.readUInt32LE(20);
  expect(file.length).toBe(indexOffset + 60 * count);
  const label = (at: number) => file.subarray(at, at + 32).toString('utf8').replace(/\0+$/, '');
  const namespaces: [string, number, number][] = [];
  for (let i = 0; i < file.readUInt32LE(tableStart); i++) {
    const at = tableStart + 4 + 40 * i;
    namespaces.push([label(at), file.readUInt32LE(at + 32), file.readUInt32LE(at + 36)]);
  }
  const entries: Listed[] = [];
  for (let i = 0; i < count; i++) {
    const at = indexOffset + 60 * i;
    const offset = Number(file.readBigUInt64LE(at + 40));
    const storedSize = file.readUInt32LE(at + 52);
    const flags = file[at + 56]!;
    const stored = new Uint8Array(file.subarray(offset, offset + storedSize));
    entries.push({
      namespace: label(at),
      fileId: file.readUInt32LE(at + 32),
      fileType: file.readUInt32LE(at + 36),
      offset,
      uncompressedSize: file.readUInt32LE(at + 48),
      storedSize,
      flags,
      payload: flags & 1 ? decompress(stored) : stored,
    });
  }
  return { namespaces, entries };
}

function zepTool(...args: string[]): Buffer {
  return execFileSync(tool!, args, { maxBuffer: 1 << 30 });
}

describe.skipIf(sampleDir === undefined)('archives written by dat2zep from the sample pair', () => {
  beforeAll(async () => {
    await init();
  });

  describe.each(profiles)('profile %s', (profile) => {
    const path = `${sampleDir}/${profile}.zep`;
    let archive: ZepArchive;
    let file: Buffer;
    beforeAll(async () => {
      file = readFileSync(path);
      archive = await ZepArchive.open(new Uint8Array(file));
    });

    it('reads every entry as an independent parser with libzstd does', async () => {
      const reference = independentParse(file);
      expect(archive.namespaces.map((ns) => [ns.label, ns.firstEntry, ns.entryCount])).toEqual(reference.namespaces);
      expect(archive.entryCount).toBe(reference.entries.length);
      for (const [i, expected] of reference.entries.entries()) {
        const entry = archive.entry(i);
        const { payload, ...record } = expected;
        expect({
          namespace: entry.namespace,
          fileId: entry.fileId,
          fileType: entry.fileType,
          offset: entry.offset,
          uncompressedSize: entry.uncompressedSize,
          storedSize: entry.storedSize,
          flags: entry.flags,
        }).toEqual(record);
        expect(archive.checkEntry(i)).toBeUndefined();
        expectBytes(await archive.read(i), payload, `${entry.namespace}:0x${hex8(entry.fileId)}`);
        expect(archive.indexOf(entry.namespace, entry.fileId)).toBe(i);
      }
    });

    it('finds and reads every entry the same with the index paged', async () => {
      const paged = await ZepArchive.open(new MemorySource(new Uint8Array(file)), { index: 'paged', pageCacheBytes: 2 * PAGE_BYTES });
      const keys = [...archive.entries()].map((e) => ({ namespace: e.namespace, fileId: e.fileId }));
      for (const [i, key] of keys.entries()) expect(await paged.locate(key.namespace, key.fileId)).toBe(i);
      const payloads = await paged.readMany(keys);
      for (const [i, payload] of payloads.entries()) expectBytes(payload, await archive.read(i), `${keys[i]!.namespace}:0x${hex8(keys[i]!.fileId)}`);
      expect(await paged.readKinematics()).toEqual(await archive.readKinematics());
    });

    it.skipIf(tool === undefined)('reads every entry as the C++ zep tool lists and extracts it', async () => {
      const listing: unknown = JSON.parse(zepTool('ls', path, '--json').toString('utf8'));
      const rows = toolRows(listing);
      expect(rows.length).toBe(archive.entryCount);
      // One extraction instead of a process per entry: the payloads as the tool decodes them.
      const extracted = mkdtempSync(join(tmpdir(), 'zep-extract-'));
      try {
        zepTool('extract', path, extracted);
        for (const row of rows) {
          const index = archive.indexOf(row.namespace, row.fileId);
          expect(index, `${row.namespace}:0x${hex8(row.fileId)}`).toBeGreaterThanOrEqual(0);
          const entry = archive.entry(index);
          for (const [field, value] of Object.entries(row.fields)) {
            expect(entry[field as keyof typeof entry], `${field} of ${row.namespace}:0x${hex8(row.fileId)}`).toBe(value);
          }
          const key = `${row.namespace}:0x${hex8(row.fileId)}`;
          const extractedFile = join(extracted, row.namespace, `0x${hex8(row.fileId)}.bin`);
          expectBytes(await archive.read(index), new Uint8Array(readFileSync(extractedFile)), key);
        }
      } finally {
        rmSync(extracted, { recursive: true, force: true });
      }
    });

    it('holds the motion kinematics asset, which decodes and re-encodes to the same bytes', async () => {
      const entry = archive.find(KINEMATICS_NAMESPACE, KINEMATICS_FILE_ID);
      expect(entry, 'every input set with a portal DAT ends with the asset').toBeDefined();
      expect(entry!.fileType).toBe(KINEMATICS_FILE_TYPE);
      expect(entry!.pruned).toBe(false);
      const asset = (await archive.readKinematics())!;
      const tables = new Map(
        asset.tables.map((t) => [
          t.id,
          {
            id: t.id,
            defaultStyle: t.defaultStyle,
            cycles: new Map(
              t.cycles.map((c) => [
                c.key,
                {
                  ...(c.velocity ? { velocity: [c.velocity.x, c.velocity.y, c.velocity.z] as [number, number, number] } : {}),
                  ...(c.omega ? { omega: [c.omega.x, c.omega.y, c.omega.z] as [number, number, number] } : {}),
                },
              ]),
            ),
          },
        ]),
      );
      const setupDefaults = new Map(asset.setupDefaults.map((s) => [s.setupId, s.motionTableId]));
      expectBytes(writeKinematics({ setupDefaults, tables }), await archive.read(entry!), 'kinematics asset');
      // The asset covers the portal DAT's setups and motion tables, whatever the profile kept.
      const full = await ZepArchive.open(new Uint8Array(readFileSync(`${sampleDir}/full.zep`)));
      const portalIds = (type: number) =>
        [...full.entries()].filter((e) => e.namespace === 'eor/portal' && e.fileType === type).map((e) => e.fileId);
      expect(asset.tables.map((t) => t.id)).toEqual(portalIds(9));
      for (const { setupId } of asset.setupDefaults) expect(portalIds(2)).toContain(setupId);
    });
  });
});

interface ToolRow {
  namespace: string;
  fileId: number;
  /** The listing's fields under the names of ZepEntry's properties. */
  fields: Record<string, number | boolean>;
}

interface ListedByTool {
  namespace: string;
  id: number;
  id_hex: string;
  type: number;
  type_name?: string | null;
  offset: number;
  stored_size: number;
  uncompressed_size: number;
  compressed: boolean;
  pruned: boolean;
}

/** `zep ls --json` prints an array of entry objects with snake_case fields. */
function toolRows(listing: unknown): ToolRow[] {
  expect(Array.isArray(listing), 'zep ls --json prints an array').toBe(true);
  return (listing as ListedByTool[]).map((row) => {
    expect(row.id_hex).toBe(`0x${hex8(row.id)}`);
    // The viewer's type list names what the tool names; the rest both show as codes.
    if (typeof row.type_name === 'string' && row.type_name !== '') expect(fileTypeName(row.type), `name of type 0x${row.type.toString(16)}`).toBe(row.type_name);
    return {
      namespace: row.namespace,
      fileId: row.id,
      fields: {
        fileType: row.type,
        offset: row.offset,
        storedSize: row.stored_size,
        uncompressedSize: row.uncompressed_size,
        compressed: row.compressed,
        pruned: row.pruned,
      },
    };
  });
}
