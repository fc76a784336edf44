// A landblock scene as three.js objects: its terrain mesh, and an instance of a shared model for
// every placed object, outdoor ones and cells (with what stands in them) in groups of their own so
// that cells can be hidden. Objects appear as their models arrive.

import * as THREE from 'three';
import { hex8 } from '../zep';
import type { LandblockScene, PlacedObject } from '../scene/types';
import { interpolateFrame } from './cyclePlayer';
import { setFrame } from './gpuMaterials';
import { instantiate, type IdleMotion, type ModelInstance, type ModelLibrary } from './sceneModels';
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

interface Animated {
  readonly instance: ModelInstance;
  readonly idle: IdleMotion;
  /** Seconds the instance's cycle is ahead, so that neighbours do not move in step. */
  readonly phase: number;
}

export class Landblock3d {
  readonly group = new THREE.Group();
  readonly outdoor = new THREE.Group();
  /** Cells and the objects standing in them. */
  readonly cells = new THREE.Group();
  readonly terrain: THREE.Mesh | undefined;
  readonly failures: DrawFailure[] = [];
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
    this.ready = Promise.all(
      scene.objects.map(async (object, index) => {
        try {
          const template =
            object.source === 'cell' && object.cellId !== undefined ? await context.models.cell(context.cellNamespace, object.cellId) : await context.models.model(object.modelId);
          if (this.disposed) return;
          const instance = instantiate(template);
          const o = instance.object;
          o.position.set(object.position[0] - ox, object.position[1] - oy, object.position[2]);
          const [w, x, y, z] = object.rotation;
          o.quaternion.set(x, y, z, w).normalize();
          o.scale.setScalar(object.scale);
          o.userData = { index, source: object.source };
          (object.source === 'cell' || object.source === 'cell-stab' ? this.cells : this.outdoor).add(o);
          if (template.idle !== undefined) this.animated.push({ instance, idle: template.idle, phase: (index * 0.618034) % 1 * 4 });
          this.drawn++;
          context.onChange();
        } catch (error) {
          this.failures.push({ index, object, message: error instanceof Error ? error.message : String(error) });
        }
      }),
    ).then(() => undefined);
  }

  get animating(): boolean {
    return this.animated.length > 0;
  }

  /** Poses every animated setup at `seconds` into its idle cycle. */
  animate(seconds: number): void {
    for (const { instance, idle, phase } of this.animated) {
      const at = idle.player.at(seconds + phase);
      const animation = at === undefined ? undefined : idle.animations[at.step];
      if (at === undefined || animation === undefined) continue;
      const from = animation.partFrames[at.from]?.frames;
      const to = animation.partFrames[at.to]?.frames;
      if (from === undefined || to === undefined) continue;
      instance.parts.forEach((part, i) => {
        const a = from[i];
        const b = to[i];
        if (a !== undefined && b !== undefined) setFrame(part, interpolateFrame(a, b, at.t));
      });
    }
  }

  /** Geometry and materials belong to the shared library; only the terrain's geometry is this block's. */
  dispose(): void {
    this.disposed = true;
    this.terrain?.geometry.dispose();
    this.group.removeFromParent();
  }
}
