// A landblock scene as three.js objects: its terrain mesh, and its placed objects drawn from shared
// models, outdoor ones and cells (with what stands in them) in groups of their own so that cells
// can be hidden. Objects appear as their models arrive. Every object of one model in one group is
// an instance of one instanced mesh per part: a village's hundred trees, or its idling creatures,
// cost a few draw calls. Each child of those groups has userData.indices: the objects it draws.

import * as THREE from 'three';
import { hex8 } from '../zep';
import type { LandblockScene, PlacedObject } from '../scene/types';
import { interpolateFrame } from './cyclePlayer';
import type { IdleMotion, ModelLibrary, ModelPart, ModelTemplate } from './sceneModels';
import { terrainGeometry, type TerrainTextures } from './terrain3d';

export interface SceneContext {
  readonly models: ModelLibrary;
  readonly terrain: TerrainTextures;
  /** Where the scene's environment cells are read from. */
  readonly cellNamespace: string;
  /**
   * World metres subtracted from every position: the GPU works in 32-bit floats, which lose
   * centimetres 30 km from the origin.
   */
  readonly origin: readonly [number, number];
  /** Something was added or changed: draw again. */
  onChange(): void;
}

/** An object the scene lists that could not be drawn, and why. */
export interface DrawFailure {
  readonly index: number;
  readonly object: PlacedObject;
  readonly message: string;
}

/** The object's matrix in the scene, its position taken from `ox`, `oy`. */
function placement(object: PlacedObject, ox: number, oy: number): THREE.Matrix4 {
  const [w, x, y, z] = object.rotation;
  return new THREE.Matrix4().compose(
    new THREE.Vector3(object.position[0] - ox, object.position[1] - oy, object.position[2]),
    new THREE.Quaternion(x, y, z, w).normalize(),
    new THREE.Vector3(object.scale, object.scale, object.scale),
  );
}

/** A part's matrix in its model, from its frame and scale. */
function partMatrix(part: ModelPart, frame = part.frame): THREE.Matrix4 {
  return new THREE.Matrix4().compose(
    frame === undefined ? new THREE.Vector3() : new THREE.Vector3(frame.origin.x, frame.origin.y, frame.origin.z),
    frame === undefined ? new THREE.Quaternion() : new THREE.Quaternion(frame.orientation.x, frame.orientation.y, frame.orientation.z, frame.orientation.w).normalize(),
    part.scale === undefined ? new THREE.Vector3(1, 1, 1) : new THREE.Vector3(part.scale.x, part.scale.y, part.scale.z),
  );
}

/** The instances of one setup that idles. */
interface Animated {
  readonly template: ModelTemplate;
  readonly idle: IdleMotion;
  /** One per part. */
  readonly meshes: readonly THREE.InstancedMesh[];
  readonly placements: readonly THREE.Matrix4[];
  /** Seconds each instance's cycle is ahead, so that neighbours do not move in step. */
  readonly phases: readonly number[];
}

export class Landblock3d {
  readonly group = new THREE.Group();
  readonly outdoor = new THREE.Group();
  /** Cells and the objects standing in them. */
  readonly cells = new THREE.Group();
  readonly terrain: THREE.Mesh | undefined;
  readonly failures: DrawFailure[] = [];
  /** What the models drawn left out (a missing part, an animation that would not read), by model. */
  readonly notes = new Map<number, readonly string[]>();
  /** Settles when every object has been drawn or has failed. */
  readonly ready: Promise<void>;
  /** Objects drawn so far. */
  drawn = 0;
  private readonly animated: Animated[] = [];
  private disposed = false;

  constructor(
    readonly scene: LandblockScene,
    context: SceneContext,
  ) {
    const [ox, oy] = context.origin;
    this.group.name = `landblock 0x${hex8(scene.landblockId)}`;
    this.group.add(this.outdoor, this.cells);
    if (scene.terrain !== undefined) {
      this.terrain = new THREE.Mesh(terrainGeometry(scene.terrain), context.terrain.material);
      this.terrain.position.set(scene.terrain.origin[0] - ox, scene.terrain.origin[1] - oy, 0);
      this.terrain.name = 'terrain';
      this.group.add(this.terrain);
      void context.terrain.load(scene.terrain);
    }
    // Objects that stand for the same model in the same group load together and, unless they
    // move, draw as one instanced mesh per part: a village's hundred trees cost a few draw calls.
    const batches = new Map<string, number[]>();
    scene.objects.forEach((object, index) => {
      const inCell = object.source === 'cell' || object.source === 'cell-stab';
      const key = object.source === 'cell' && object.cellId !== undefined ? `cell ${object.cellId}` : `${inCell ? 'in' : 'out'} ${object.modelId}`;
      let batch = batches.get(key);
      if (batch === undefined) batches.set(key, (batch = []));
      batch.push(index);
    });
    this.ready = Promise.all(
      [...batches.values()].map(async (indices) => {
        const first = scene.objects[indices[0]!]!;
        let template: ModelTemplate;
        try {
          template = first.source === 'cell' && first.cellId !== undefined ? await context.models.cell(context.cellNamespace, first.cellId) : await context.models.model(first.modelId);
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          for (const index of indices) this.failures.push({ index, object: scene.objects[index]!, message });
          return;
        }
        if (this.disposed) return;
        if (template.notes.length > 0) this.notes.set(first.source === 'cell' && first.cellId !== undefined ? first.cellId : first.modelId, template.notes);
        const container = first.source === 'cell' || first.source === 'cell-stab' ? this.cells : this.outdoor;
        const placements = indices.map((index) => placement(scene.objects[index]!, ox, oy));
        const batch = new THREE.Group();
        batch.userData = { indices };
        const meshes = template.parts.map((part) => {
          const mesh = new THREE.InstancedMesh(part.geometry, part.materials as THREE.Material[], indices.length);
          const rest = partMatrix(part);
          placements.forEach((m, i) => mesh.setMatrixAt(i, m.clone().multiply(rest)));
          mesh.computeBoundingSphere();
          // Moving parts leave the sphere of their resting pose.
          if (template.idle !== undefined) mesh.frustumCulled = false;
          batch.add(mesh);
          return mesh;
        });
        container.add(batch);
        if (template.idle !== undefined) {
          this.animated.push({ template, idle: template.idle, meshes, placements, phases: indices.map((index) => ((index * 0.618034) % 1) * 4) });
        }
        this.drawn += indices.length;
        context.onChange();
      }),
    ).then(() => undefined);
  }

  get animating(): boolean {
    return this.animated.length > 0;
  }

  /** Objects playing their idle cycle. */
  get animatedCount(): number {
    return this.animated.reduce((sum, a) => sum + a.placements.length, 0);
  }

  /** Poses every animated setup at `seconds` into its idle cycle. */
  animate(seconds: number): void {
    const m = new THREE.Matrix4();
    for (const { template, idle, meshes, placements, phases } of this.animated) {
      placements.forEach((placed, i) => {
        const at = idle.player.at(seconds + phases[i]!);
        const animation = at === undefined ? undefined : idle.animations[at.step];
        const from = at === undefined ? undefined : animation?.partFrames[at.from]?.frames;
        const to = at === undefined ? undefined : animation?.partFrames[at.to]?.frames;
        if (from === undefined || to === undefined) return;
        template.parts.forEach((part, p) => {
          const a = from[p];
          const b = to[p];
          if (a === undefined || b === undefined) return;
          meshes[p]!.setMatrixAt(i, m.multiplyMatrices(placed, partMatrix(part, interpolateFrame(a, b, at!.t))));
        });
      });
      for (const mesh of meshes) mesh.instanceMatrix.needsUpdate = true;
    }
  }

  /** Geometry and materials belong to the shared library; the terrain's geometry and the instances are this block's. */
  dispose(): void {
    this.disposed = true;
    this.terrain?.geometry.dispose();
    this.group.traverse((object) => {
      if (object instanceof THREE.InstancedMesh) object.dispose();
    });
    this.group.removeFromParent();
  }
}
