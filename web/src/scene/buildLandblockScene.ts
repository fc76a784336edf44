// One landblock as a player sees it, from the archive's records: the terrain record, its LandblockInfo,
// the Region, the Scenes its scenery grows from and its environment cells, placed in world metres.

import {
  hex8,
  LANDBLOCK_POINTS,
  type DecodedRecord,
  type EnvCell,
  type Frame,
  type Landblock,
  type LandblockInfo,
  type RecordKind,
  type Region,
  type Scene,
  type Stab,
} from '../records';
import { isZepError, type ZepArchive } from '../zep';
import {
  headingOf,
  LANDBLOCK_METRES,
  onRoad,
  sceneChoiceFraction,
  sceneryFraction,
  sceneryTurnFraction,
  SQUARE_METRES,
  terrainAt,
  turnOffset,
  withHeading,
  type Rotation,
} from './placement';
import type { LandblockScene, LandblockTerrain, PlacedObject, PlacementSource, SceneProblem, TerrainTypeTexture } from './types';

/** What the scene needs of an archive (a ZepArchive is one); records decode where its reader decodes them. */
export type SceneArchive = Pick<ZepArchive, 'namespaces' | 'locate' | 'readRecord'>;

export interface LandblockSceneOptions {
  /** Labels of the portal and cell namespaces; by default those holding the Region and the landblock. */
  readonly namespaces?: { readonly portal?: string; readonly cell?: string };
  /** Environment cells and their stabs (default true). */
  readonly cells?: boolean;
  /** Scenery grown from the Region's scenes (default true). */
  readonly scenery?: boolean;
  /** Aborting rejects the scene with the signal's reason; reads not yet made are not made. */
  readonly signal?: AbortSignal;
}

export const REGION_ID = 0x13000000;
const ENVIRONMENT_TYPE = 0x0d000000;
const FIRST_CELL = 0x0100;
/** Cells run from 0x0100 up to below the LandblockInfo (0xFFFE). */
const MAX_CELLS = 0xfffe - FIRST_CELL;
const TERRAIN_TYPES = 32;
const SIDE = 9;

/** The first of `preferred`, then the archive's other labels, that holds one of `ids`. */
async function namespaceHolding(archive: SceneArchive, ids: readonly number[], preferred: string, signal: AbortSignal | undefined): Promise<string | undefined> {
  const labels = [...new Set([preferred, ...archive.namespaces.map((ns) => ns.label)])].filter((l) => archive.namespaces.some((ns) => ns.label === l));
  for (const label of labels) {
    try {
      const found = await Promise.all(ids.map((id) => archive.locate(label, id, signal ? { signal } : {})));
      if (found.some((index) => index >= 0)) return label;
    } catch {
      // A namespace whose index cannot be read holds nothing this scene can use.
      signal?.throwIfAborted();
    }
  }
  return undefined;
}

/** A graphics object or setup; a bare id is a setup's; anything else is not placeable. */
export function placeableModel(id: number): number | undefined {
  const type = id >>> 24;
  if (type === 0x01 || type === 0x02) return id >>> 0;
  if (type === 0) return (0x02000000 | id) >>> 0;
  return undefined;
}

class Assembly {
  readonly problems: SceneProblem[] = [];
  private readonly seen = new Set<string>();
  private readonly bySource = new Map<PlacementSource, PlacedObject[]>();

  constructor(readonly landblockId: number) {}

  problem(recordId: number, message: string): void {
    const key = `${recordId}:${message}`;
    if (this.seen.has(key)) return;
    this.seen.add(key);
    this.problems.push({ recordId: recordId >>> 0, message });
  }

  get offset(): [number, number] {
    return [(this.landblockId >>> 24) * LANDBLOCK_METRES, ((this.landblockId >>> 16) & 0xff) * LANDBLOCK_METRES];
  }

  place(source: PlacementSource, modelId: number, local: readonly [number, number, number], rotation: Rotation, scale = 1, cellId?: number): void {
    const [ox, oy] = this.offset;
    const placed: PlacedObject = {
      source,
      modelId: modelId >>> 0,
      ...(cellId === undefined ? {} : { cellId: cellId >>> 0 }),
      position: [local[0] + ox, local[1] + oy, local[2]],
      rotation,
      scale,
    };
    const list = this.bySource.get(source) ?? [];
    list.push(placed);
    this.bySource.set(source, list);
  }

  /** A stab, building or cell stab at its landblock-local frame, when its model is placeable. */
  placeFrame(source: PlacementSource, modelId: number, frame: Frame, recordId: number, what: string, cellId?: number): void {
    const model = placeableModel(modelId);
    if (model === undefined) {
      this.problem(recordId, `${what} names 0x${hex8(modelId)}, neither a graphics object (0x01) nor a setup (0x02); not placed`);
      return;
    }
    const { origin: o, orientation: q } = frame;
    this.place(source, model, [o.x, o.y, o.z], [q.w, q.x, q.y, q.z], 1, cellId);
  }

  objects(): PlacedObject[] {
    return (['stab', 'building', 'scenery', 'cell', 'cell-stab'] as const).flatMap((source) => this.bySource.get(source) ?? []);
  }
}

/** The records a scene reads, by kind. */
interface SceneRecords {
  Landblock: Landblock;
  LandblockInfo: LandblockInfo;
  Region: Region;
  Scene: Scene;
  EnvCell: EnvCell;
}
type Read<T> = { record: T } | { missing: true } | { error: string };

function recordOr<T>(scene: Assembly, recordId: number, read: Read<T>, what: string): T | undefined {
  if ('missing' in read) {
    scene.problem(recordId, `${what} 0x${hex8(recordId)} is not in the archive`);
    return undefined;
  }
  if ('error' in read) {
    scene.problem(recordId, read.error);
    return undefined;
  }
  return read.record;
}

interface SharedRead {
  readonly promise: Promise<DecodedRecord>;
  readonly controller: AbortController;
  /** Callers still waiting that may abort; the read is abandoned when the last of them does. */
  waiting: number;
}

/**
 * The Region and Scenes every landblock of an archive shares, decoded once: a 3 x 3 neighbourhood
 * would otherwise decode the Region nine times. Only decoded records stay; a read that fails
 * (missing, damaged, aborted, a lost worker) is forgotten, so that the next scene asks again.
 */
const sharedReads = new WeakMap<SceneArchive, Map<string, SharedRead>>();

function sharedRecord(archive: SceneArchive, namespace: string, fileId: number, kind: RecordKind, signal: AbortSignal | undefined): Promise<DecodedRecord> {
  signal?.throwIfAborted();
  let reads = sharedReads.get(archive);
  if (reads === undefined) sharedReads.set(archive, (reads = new Map()));
  const key = `${kind} ${namespace} ${fileId >>> 0}`;
  let read = reads.get(key);
  if (read === undefined) {
    // Its own signal: one scene walking away must not fail the others waiting for the same record.
    const controller = new AbortController();
    const entry: SharedRead = { promise: archive.readRecord(namespace, fileId, kind, { signal: controller.signal }), controller, waiting: 0 };
    entry.promise.catch(() => reads.get(key) === entry && reads.delete(key));
    reads.set(key, (read = entry));
  }
  const entry = read;
  entry.waiting++;
  if (signal === undefined) return entry.promise;
  return new Promise((resolve, reject) => {
    const leave = () => {
      reject(signal.reason);
      if (--entry.waiting > 0) return;
      if (reads.get(key) === entry) reads.delete(key);
      entry.controller.abort(signal.reason);
    };
    if (signal.aborted) leave();
    else signal.addEventListener('abort', leave, { once: true });
    void entry.promise.then(resolve, reject).then(() => signal.removeEventListener('abort', leave));
  });
}

/**
 * The landblock `landblockId` (its terrain record's id, 0xXXYYFFFF) with everything placed on and
 * under it. Missing or damaged records are listed in `problems` and left out; only an abort rejects.
 */
export async function buildLandblockScene(archive: SceneArchive, landblockId: number, options: LandblockSceneOptions = {}): Promise<LandblockScene> {
  const signal = options.signal;
  signal?.throwIfAborted();
  const id = (landblockId | 0xffff) >>> 0;
  const infoId = (id - 1) >>> 0;
  const scene = new Assembly(id);
  const readOptions = signal ? { signal } : {};

  const [cellNs, portalNs] = await Promise.all([
    options.namespaces?.cell ?? namespaceHolding(archive, [id, infoId], 'eor/cell', signal),
    options.namespaces?.portal ?? namespaceHolding(archive, [REGION_ID], 'eor/portal', signal),
  ]);
  signal?.throwIfAborted();

  /** Reads issued together share index pages and requests; the records decode in the archive's decode pool. */
  const read = async <K extends keyof SceneRecords>(namespace: string | undefined, fileId: number, kind: K, shared = false): Promise<Read<SceneRecords[K]>> => {
    if (namespace === undefined) return { missing: true };
    try {
      const decoded = shared ? sharedRecord(archive, namespace, fileId, kind, signal) : archive.readRecord(namespace, fileId, kind, readOptions);
      return { record: (await decoded).record as SceneRecords[K] };
    } catch (error) {
      signal?.throwIfAborted();
      if (isZepError(error) && error.code === 'NotFound') return { missing: true };
      return { error: error instanceof Error ? error.message : String(error) };
    }
  };

  const [terrainRead, infoRead, regionRead] = await Promise.all([
    read(cellNs, id, 'Landblock'),
    read(cellNs, infoId, 'LandblockInfo'),
    read(portalNs, REGION_ID, 'Region', true),
  ]);
  signal?.throwIfAborted();
  const landblock = recordOr(scene, id, terrainRead, 'Landblock');
  const region = recordOr(scene, REGION_ID, regionRead, 'Region');
  // Without the terrain record, a LandblockInfo that is there is still used; one that is not is no fault.
  let info: LandblockInfo | undefined;
  if (landblock === undefined ? !('missing' in infoRead) : landblock.hasObjects !== 0) {
    info = recordOr(scene, infoId, infoRead, 'LandblockInfo');
  }

  const choices = landblock && region && options.scenery !== false ? sceneChoices(scene, landblock, region) : [];
  const sceneIds = [...new Set(choices.map((c) => c.sceneId))];
  let cellCount = options.cells !== false && info ? info.numCells : 0;
  if (cellCount > MAX_CELLS) {
    scene.problem(infoId, `LandblockInfo 0x${hex8(infoId)} counts ${cellCount} cells; only ${MAX_CELLS} ids exist, the rest are not sought`);
    cellCount = MAX_CELLS;
  }
  const cellIds = Array.from({ length: cellCount }, (_, k) => ((id & 0xffff0000) >>> 0) + FIRST_CELL + k);
  const [sceneReads, cellReads] = await Promise.all([
    Promise.all(sceneIds.map((sceneId) => read(portalNs, sceneId, 'Scene', true))),
    Promise.all(cellIds.map((cellId) => read(cellNs, cellId, 'EnvCell'))),
  ]);
  signal?.throwIfAborted();

  if (info) {
    info.objects.forEach((stab, i) => scene.placeFrame('stab', stab.stabId, stab.position, infoId, `stab ${i}`));
    info.buildings.forEach((b, i) => scene.placeFrame('building', b.modelId, b.frame, infoId, `building ${i}`));
  }
  if (landblock && region && choices.length > 0) {
    const scenes = new Map<number, Scene | undefined>();
    sceneIds.forEach((sceneId, i) => scenes.set(sceneId, recordOr(scene, sceneId, sceneReads[i]!, 'Scene')));
    placeScenery(scene, landblock, region, info, choices, scenes);
  }
  const cells: [number, EnvCell][] = [];
  cellIds.forEach((cellId, k) => {
    const cell = recordOr(scene, cellId, cellReads[k]!, 'EnvCell');
    if (cell) cells.push([cellId, cell]);
  });
  for (const [cellId, cell] of cells) {
    const { origin: o, orientation: q } = cell.cellPosition;
    scene.place('cell', (ENVIRONMENT_TYPE | cell.environmentId) >>> 0, [o.x, o.y, o.z], [q.w, q.x, q.y, q.z], 1, cellId);
  }
  for (const [cellId, cell] of cells) {
    cell.stabs.forEach((stab: Stab, i) => scene.placeFrame('cell-stab', stab.stabId, stab.position, cellId, `stab ${i}`, cellId));
  }

  return {
    landblockId: id,
    terrain: landblock && region ? terrainOf(id, landblock, region) : undefined,
    objects: scene.objects(),
    problems: scene.problems,
  };
}

function terrainOf(id: number, landblock: Landblock, region: Region): LandblockTerrain {
  const table = region.landDefs.landHeightTable;
  const heights = new Float32Array(LANDBLOCK_POINTS);
  const terrainTypes = new Uint8Array(LANDBLOCK_POINTS);
  const roads = new Uint8Array(LANDBLOCK_POINTS);
  for (let i = 0; i < LANDBLOCK_POINTS; i++) {
    heights[i] = table[landblock.heights[i]!]!;
    terrainTypes[i] = (landblock.terrain[i]! >> 2) & 0x1f;
    roads[i] = landblock.terrain[i]! & 0x3;
  }
  const textures: (TerrainTypeTexture | undefined)[] = Array.from({ length: TERRAIN_TYPES }, (_, type) => {
    const t = region.terrain.textures.find((x) => x.terrainType === type);
    return t && { terrainType: type, textureId: t.textureId, tiling: t.texTiling, detailTextureId: t.detailTextureId, detailTiling: t.detailTexTiling };
  });
  return { landblockId: id, origin: [(id >>> 24) * LANDBLOCK_METRES, ((id >>> 16) & 0xff) * LANDBLOCK_METRES], heights, terrainTypes, roads, roadWidth: region.landDefs.roadWidth, textures };
}

interface SceneChoice {
  /** Vertex index, x * 9 + y. */
  readonly vertex: number;
  readonly sceneId: number;
}

/** The scene each vertex grows, from its terrain type and scenery bits. */
function sceneChoices(scene: Assembly, landblock: Landblock, region: Region): SceneChoice[] {
  const sceneTypes = region.sceneTypes;
  if (sceneTypes === null) return [];
  const out: SceneChoice[] = [];
  // The grid follows the landblock asked for, whatever id its record carries.
  const [bx, by] = [scene.landblockId >>> 24, (scene.landblockId >>> 16) & 0xff];
  for (let i = 0; i < LANDBLOCK_POINTS; i++) {
    const word = landblock.terrain[i]!;
    const typeIndex = region.terrain.terrainTypes[(word >> 2) & 0x1f]?.sceneTypes[(word >> 11) & 0x1f];
    const scenes = typeIndex === undefined ? undefined : sceneTypes[typeIndex]?.scenes;
    if (scenes === undefined || scenes.length === 0) continue;
    const gx = bx * 8 + Math.floor(i / SIDE);
    const gy = by * 8 + (i % SIDE);
    const pick = Math.floor(scenes.length * sceneChoiceFraction(gx, gy));
    out.push({ vertex: i, sceneId: scenes[pick < scenes.length ? pick : 0]! });
  }
  return out;
}

function placeScenery(
  scene: Assembly,
  landblock: Landblock,
  region: Region,
  info: LandblockInfo | undefined,
  choices: readonly SceneChoice[],
  scenes: ReadonlyMap<number, Scene | undefined>,
): void {
  const id = scene.landblockId;
  const table = region.landDefs.landHeightTable;
  const heights = Float64Array.from(landblock.heights, (h) => table[h]!);
  const roads = Uint8Array.from(landblock.terrain, (w) => w & 0x3);
  const roadWidth = region.landDefs.roadWidth;
  const buildingSquares = new Set<number>();
  for (const b of info?.buildings ?? []) {
    const sx = Math.floor(b.frame.origin.x / SQUARE_METRES);
    const sy = Math.floor(b.frame.origin.y / SQUARE_METRES);
    if (sx >= 0 && sx < 8 && sy >= 0 && sy < 8) buildingSquares.add(sx * 8 + sy);
  }
  for (const { vertex, sceneId } of choices) {
    const objects = scenes.get(sceneId)?.objects;
    if (objects === undefined) continue;
    const vx = Math.floor(vertex / SIDE);
    const vy = vertex % SIDE;
    const gx = (id >>> 24) * 8 + vx;
    const gy = ((id >>> 16) & 0xff) * 8 + vy;
    const turn = sceneryTurnFraction(gx, gy);
    objects.forEach((o, j) => {
      if (!(sceneryFraction(gx, gy, 23399 + j) < o.frequency) || o.weenieObject !== 0) return;
      const base = o.baseLocation.origin;
      const dx = o.displaceX > 0 ? base.x + o.displaceX * sceneryFraction(gx, gy, 45773 + j) : base.x;
      const dy = o.displaceY > 0 ? base.y + o.displaceY * sceneryFraction(gx, gy, 72719 + j) : base.y;
      const [tx, ty] = turnOffset(dx, dy, turn);
      const x = vx * SQUARE_METRES + tx;
      const y = vy * SQUARE_METRES + ty;
      if (!(x >= 0 && y >= 0 && x < LANDBLOCK_METRES && y < LANDBLOCK_METRES)) return;
      if (onRoad(roads, roadWidth, x, y)) return;
      if (buildingSquares.has(Math.floor(x / SQUARE_METRES) * 8 + Math.floor(y / SQUARE_METRES))) return;
      const ground = terrainAt(heights, id, x, y);
      const nz = ground.normal[2];
      if (!(nz >= o.minSlope && nz <= o.maxSlope)) return;
      const q = o.baseLocation.orientation;
      const baseRotation: Rotation = [q.w, q.x, q.y, q.z];
      let rotation = baseRotation;
      if (o.align !== 0) rotation = withHeading(baseRotation, headingOf(-ground.normal[0], -ground.normal[1]));
      else if (o.maxRotation > 0) rotation = withHeading(baseRotation, sceneryFraction(gx, gy, 63127 + j) * o.maxRotation);
      const scale = o.minScale === o.maxScale ? o.minScale : o.minScale * Math.pow(o.maxScale / o.minScale, sceneryFraction(gx, gy, 32593 + j));
      const model = placeableModel(o.objectId);
      if (model === undefined) {
        scene.problem(sceneId, `scene object ${j} names 0x${hex8(o.objectId)}, neither a graphics object (0x01) nor a setup (0x02); not placed`);
        return;
      }
      scene.place('scenery', model, [x, y, ground.z], rotation, scale);
    });
  }
}
