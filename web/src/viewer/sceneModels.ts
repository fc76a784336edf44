// The models a scene places, each read, meshed and textured once however often it stands: graphics
// objects, setups with their parts and idle cycle, and environment cells from their Environment.
// Instances share the geometry and materials; only their placement is their own.

import * as THREE from 'three';
import {
  cellStructMesh,
  decodeAnimation,
  decodeEnvCell,
  decodeEnvironment,
  decodeGfxObj,
  decodeMotionTable,
  decodeSetup,
  findNamespace,
  gfxObjMesh,
  hex8,
  idleCycle,
  SURFACE_ID_BASE,
  type Animation,
  type Environment,
  type Frame,
  type RecordMesh,
  type Vec3,
  type ZepArchive,
} from '../zep';
import { CyclePlayer } from './cyclePlayer';
import { geometry, SurfaceMaterials, type SurfaceLooks } from './gpuMaterials';
import { defaultPlacement } from './pictures';
import type { SurfaceLook, TextureLibrary } from './textureLibrary';

export interface ModelPart {
  readonly geometry: THREE.BufferGeometry;
  readonly materials: readonly THREE.Material[];
  /** Where the part rests in the model's space. */
  readonly frame?: Frame;
  readonly scale?: Vec3;
}

/** A setup's idle cycle: the player, and the animation each of its steps plays (undefined: none). */
export interface IdleMotion {
  readonly player: CyclePlayer;
  readonly animations: readonly (Animation | undefined)[];
}

export interface ModelTemplate {
  readonly parts: readonly ModelPart[];
  readonly idle?: IdleMotion;
  /** What was left out on the way (a missing part, an animation that would not read). */
  readonly notes: readonly string[];
}

const ENVIRONMENT_TYPE = 0x0d000000;
const TYPE_MASK = 0xff000000;
const GFX_OBJ = 0x01000000;
const SETUP = 0x02000000;

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class ModelLibrary {
  private readonly models = new Map<number, Promise<ModelTemplate>>();
  private readonly cells = new Map<number, Promise<ModelTemplate>>();
  private readonly meshes = new Map<string, Promise<{ geometry: THREE.BufferGeometry; surfaces: readonly number[]; mesh: RecordMesh }>>();
  private readonly geometries: THREE.BufferGeometry[] = [];
  /** Environments by id: one holds the structures of many cells. */
  private readonly environments = new Map<number, Promise<Environment>>();
  /** Where portal records are sought: the portal namespace first. */
  private readonly namespaces: readonly string[];

  constructor(
    private readonly archive: ZepArchive,
    private readonly textures: TextureLibrary,
    private readonly materials: SurfaceMaterials,
    private readonly compressed: boolean,
  ) {
    const labels = archive.namespaces.map((ns) => ns.label);
    this.namespaces = [...labels.filter((l) => l === 'eor/portal'), ...labels.filter((l) => l !== 'eor/portal')];
  }

  /** A graphics object (0x01…) or a setup (0x02…); rejects when the model cannot be drawn at all. */
  model(modelId: number): Promise<ModelTemplate> {
    let model = this.models.get(modelId);
    if (model === undefined) {
      const type = (modelId & TYPE_MASK) >>> 0;
      model = type === GFX_OBJ ? this.gfxObjModel(modelId) : type === SETUP ? this.setupModel(modelId) : Promise.reject(new Error(`0x${hex8(modelId)} is neither a graphics object nor a setup`));
      this.models.set(modelId, model);
    }
    return model;
  }

  /** An environment cell of namespace `namespace`, drawn about its own origin (the scene places it). */
  cell(namespace: string, cellId: number): Promise<ModelTemplate> {
    let cell = this.cells.get(cellId);
    if (cell === undefined) this.cells.set(cellId, (cell = this.cellModel(namespace, cellId)));
    return cell;
  }

  dispose(): void {
    for (const g of this.geometries.splice(0)) g.dispose();
    this.models.clear();
    this.cells.clear();
    this.meshes.clear();
    this.environments.clear();
  }

  private keep(g: THREE.BufferGeometry): THREE.BufferGeometry {
    this.geometries.push(g);
    return g;
  }

  private async locate(fileId: number): Promise<string> {
    const namespace = await findNamespace(this.archive, fileId, this.namespaces);
    if (namespace === undefined) throw new Error(`0x${hex8(fileId)} is not in the archive`);
    return namespace;
  }

  /**
   * A record's payload, decompressed off the main thread when the archive has workers, decoded
   * here: these records are small, and a decoded record would cost more to copy between threads
   * than to decode.
   */
  private async record<T>(fileId: number, decode: (bytes: Uint8Array, id: number) => T, namespace?: string): Promise<T> {
    return decode(await this.archive.readFile(namespace ?? (await this.locate(fileId)), fileId), fileId);
  }

  private async looks(surfaces: Iterable<number>): Promise<SurfaceLooks> {
    const ids = [...new Set(surfaces)];
    return new Map(await Promise.all(ids.map(async (id) => [id, await this.textures.surfaceLook(id, this.compressed)] as [number, SurfaceLook])));
  }

  private part(mesh: { geometry: THREE.BufferGeometry; surfaces: readonly number[]; mesh: RecordMesh }, looks: SurfaceLooks): ModelPart['materials'] {
    // Pruned records have no surface list: one colour per index then.
    const owner = mesh.surfaces.length > 0 ? { surfaces: mesh.surfaces } : {};
    return mesh.mesh.drawing.groups.map((group) => this.materials.get(owner, group.surface, looks));
  }

  private gfxObjMesh(id: number): Promise<{ geometry: THREE.BufferGeometry; surfaces: readonly number[]; mesh: RecordMesh }> {
    const key = `gfx ${id}`;
    let mesh = this.meshes.get(key);
    if (mesh === undefined) {
      mesh = (async () => {
        const obj = await this.record(id, decodeGfxObj);
        const built = gfxObjMesh(obj);
        return { geometry: this.keep(geometry(built.drawing)), surfaces: obj.surfaces, mesh: built };
      })();
      this.meshes.set(key, mesh);
    }
    return mesh;
  }

  private async gfxObjModel(id: number): Promise<ModelTemplate> {
    const mesh = await this.gfxObjMesh(id);
    const looks = await this.looks(mesh.surfaces);
    return { parts: [{ geometry: mesh.geometry, materials: this.part(mesh, looks) }], notes: [] };
  }

  private async setupModel(id: number): Promise<ModelTemplate> {
    const setup = await this.record(id, decodeSetup);
    const placement = defaultPlacement(setup);
    const notes: string[] = [];
    const meshes = await Promise.all(
      setup.partIds.map((partId) =>
        this.gfxObjMesh(partId).catch((error: unknown) => {
          notes.push(`part 0x${hex8(partId)}: ${message(error)}`);
          return undefined;
        }),
      ),
    );
    const looks = await this.looks(meshes.flatMap((m) => m?.surfaces ?? []));
    // A part that could not be read stays an empty slot, so that animation frames keep their part index.
    const parts = meshes.map((mesh, i): ModelPart => {
      const frame = placement?.frames[i];
      const scale = setup.defaultScales[i];
      return {
        geometry: mesh?.geometry ?? this.keep(new THREE.BufferGeometry()),
        materials: mesh === undefined ? [] : this.part(mesh, looks),
        ...(frame !== undefined ? { frame } : {}),
        ...(scale !== undefined ? { scale } : {}),
      };
    });
    if (meshes.every((m) => m === undefined) && setup.partIds.length > 0) throw new Error(`setup 0x${hex8(id)}: no part could be read (${notes.join('; ')})`);
    const idle = setup.defaultMotionTable === null ? undefined : await this.idle(setup.defaultMotionTable, notes);
    return { parts, ...(idle !== undefined ? { idle } : {}), notes };
  }

  private async idle(tableId: number, notes: string[]): Promise<IdleMotion | undefined> {
    try {
      const cycle = idleCycle(await this.record(tableId, decodeMotionTable));
      if (cycle === undefined || cycle.anims.length === 0) return undefined;
      const animations = await Promise.all(
        cycle.anims.map(async (anim) => {
          try {
            return await this.record(anim.animId, decodeAnimation);
          } catch (error) {
            notes.push(`animation 0x${hex8(anim.animId)}: ${message(error)}`);
            return undefined;
          }
        }),
      );
      const player = new CyclePlayer(
        cycle.anims.map((anim, i) => ({ frameCount: animations[i]?.partFrames.length ?? 0, lowFrame: anim.lowFrame, highFrame: anim.highFrame, framerate: anim.framerate })),
      );
      return player.playable ? { player, animations } : undefined;
    } catch (error) {
      notes.push(`motion table 0x${hex8(tableId)}: ${message(error)}`);
      return undefined;
    }
  }

  private async cellModel(namespace: string, cellId: number): Promise<ModelTemplate> {
    const cell = await this.record(cellId, decodeEnvCell, namespace);
    const environmentId = (ENVIRONMENT_TYPE | cell.environmentId) >>> 0;
    const key = `env ${environmentId} ${cell.cellStructure}`;
    let mesh = this.meshes.get(key);
    if (mesh === undefined) {
      mesh = (async () => {
        let environment = this.environments.get(environmentId);
        if (environment === undefined) this.environments.set(environmentId, (environment = this.record(environmentId, decodeEnvironment)));
        const structure = (await environment).cells.find((c) => c.key === cell.cellStructure);
        if (structure === undefined) throw new Error(`Environment 0x${hex8(environmentId)} has no cell structure ${cell.cellStructure}`);
        const built = cellStructMesh(structure);
        return { geometry: this.keep(geometry(built.drawing)), surfaces: [], mesh: built };
      })();
      this.meshes.set(key, mesh);
    }
    const structure = await mesh;
    // The cell's list names Surfaces by their low 16 bits; the structure's polygons index it.
    const surfaces = Array.from(cell.surfaces, (s) => (SURFACE_ID_BASE | s) >>> 0);
    const looks = await this.looks(surfaces);
    return { parts: [{ geometry: structure.geometry, materials: this.part({ ...structure, surfaces }, looks) }], notes: [] };
  }
}
