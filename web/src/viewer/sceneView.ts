// The Scene view: a landblock and its neighbours as a player sees them, to orbit and fly over.
// Landblocks load one after another, the centre first, and each object appears when its model
// arrives, while the camera keeps moving: nothing waits for the whole neighbourhood.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { hex8, type ZepArchive } from '../zep';
import type { LandblockScene, PlacedObject, PlacementSource } from '../scene/types';
import { SurfaceMaterials, takesS3tc, TextureCache } from './gpuMaterials';
import { Landblock3d } from './landblockScene3d';
import { ModelLibrary } from './sceneModels';
import { TerrainTextures } from './terrain3d';
import { textureLibrary } from './textureLibrary';
import { VirtualTable } from './virtualTable';

/** Builds the plain scene of one landblock (its terrain record's id, 0xXXYYFFFF). */
export type SceneSource = (landblockId: number, signal: AbortSignal) => Promise<LandblockScene>;

export interface SceneElements {
  readonly host: HTMLElement;
  readonly status: HTMLElement;
  readonly summary: HTMLElement;
  readonly objects: HTMLElement;
  readonly problems: HTMLElement;
}

const SKY = 0x9fc4e8;
const LANDBLOCK = 192;
/** Fly speed in metres a second per metre of distance to the orbit target. */
const FLY_RATE = 0.8;
const SOURCES: readonly PlacementSource[] = ['building', 'stab', 'scenery', 'cell', 'cell-stab'];

/** The centre and those of its 8 neighbours that lie on the map, centre first, then by row. */
export function neighbourhood(landblockId: number): number[] {
  const x = landblockId >>> 24;
  const y = (landblockId >>> 16) & 0xff;
  const ids = [((x << 24) | (y << 16) | 0xffff) >>> 0];
  for (let dy = 1; dy >= -1; dy--) {
    for (let dx = -1; dx <= 1; dx++) {
      if ((dx === 0 && dy === 0) || x + dx < 0 || x + dx > 0xff || y + dy < 0 || y + dy > 0xff) continue;
      ids.push((((x + dx) << 24) | ((y + dy) << 16) | 0xffff) >>> 0);
    }
  }
  return ids;
}

interface Row {
  readonly block: Landblock3d;
  readonly index: number;
}

const fixed = (v: number) => v.toFixed(2);

/** Whether `object` and every group above it are shown. */
function visible(object: THREE.Object3D): boolean {
  for (let o: THREE.Object3D | null = object; o !== null; o = o.parent) if (!o.visible) return false;
  return true;
}

export class SceneView {
  private readonly renderer: THREE.WebGLRenderer;
  private readonly scene = new THREE.Scene();
  private readonly camera = new THREE.PerspectiveCamera(55, 16 / 9, 0.5, 4000);
  private readonly controls: OrbitControls;
  private readonly root = new THREE.Group();
  private readonly textures = new TextureCache();
  private readonly materials = new SurfaceMaterials(this.textures);
  private readonly compressed: boolean;
  private models: ModelLibrary | undefined;
  private terrain: TerrainTextures | undefined;
  private library: ReturnType<typeof textureLibrary> | undefined;
  private blocks: Landblock3d[] = [];
  private rows: Row[] = [];
  private readonly table: VirtualTable;
  private origin: [number, number] = [0, 0];
  private controller = new AbortController();
  private active = false;
  private dirty = true;
  private cellsShown = false;
  private terrainShown = true;
  private readonly keys = new Set<string>();
  private seconds = 0;
  /** Share of the display's pixel ratio drawn at: lowered while frames come slowly. */
  private resolution = 1;
  /** Smoothed milliseconds between drawn frames. */
  private frameMs = 16;
  /** When the previous animation frame began, and whether it drew. */
  private lastFrame = 0;
  private drewLast = false;

  constructor(
    private readonly archive: ZepArchive,
    private readonly source: SceneSource,
    private readonly elements: SceneElements,
    options: { compressed?: boolean } = {},
  ) {
    const canvas = document.createElement('canvas');
    canvas.dataset.testid = 'scene-canvas';
    canvas.tabIndex = 0;
    // Kept so that the picture can be captured after the frame is shown.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.renderer.setClearColor(SKY);
    // Checking each new program's compile status makes the page wait for the GPU's compiler, once
    // per material of a scene that is still loading; the shaders are fixed, and tests see a broken one.
    this.renderer.debug.checkShaderErrors = false;
    this.compressed = options.compressed !== false && takesS3tc(this.renderer);
    this.camera.up.set(0, 0, 1);
    // Hides where the neighbourhood ends.
    this.scene.fog = new THREE.Fog(SKY, 350, 1100);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x505060, 1.5));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(0.4, -0.6, 1);
    this.scene.add(sun, this.root);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = true;
    this.controls.maxPolarAngle = Math.PI * 0.495;
    this.controls.addEventListener('change', () => (this.dirty = true));
    canvas.addEventListener('keydown', (event) => {
      if (/^(Key[WASDQE]|Arrow(Up|Down|Left|Right))$/.test(event.code)) {
        this.keys.add(event.code);
        event.preventDefault();
      }
    });
    canvas.addEventListener('keyup', (event) => this.keys.delete(event.code));
    // A click (not the end of a drag) on an object selects its row and flies to it.
    let down: { x: number; y: number } | undefined;
    canvas.addEventListener('pointerdown', (event) => (down = event.button === 0 ? { x: event.clientX, y: event.clientY } : undefined));
    canvas.addEventListener('pointerup', (event) => {
      if (down !== undefined && Math.hypot(event.clientX - down.x, event.clientY - down.y) < 4) this.pick(event);
      down = undefined;
    });
    canvas.addEventListener('blur', () => this.keys.clear());
    elements.host.replaceChildren(canvas);
    new ResizeObserver(() => this.resize()).observe(elements.host);
    this.table = new VirtualTable(
      [
        { key: 'landblock', title: 'Landblock', width: '6.5rem', cell: (i) => `0x${hex8(this.rows[i]!.block.scene.landblockId).slice(0, 4)}` },
        { key: 'index', title: '#', width: '3rem', numeric: true, cell: (i) => String(this.rows[i]!.index) },
        { key: 'source', title: 'Source', width: '5.5rem', cell: (i) => this.object(i).source },
        { key: 'model', title: 'Model', width: '6.5rem', cell: (i) => `0x${hex8(this.object(i).modelId)}` },
        { key: 'cell', title: 'Cell', width: '6.5rem', cell: (i) => (this.object(i).cellId === undefined ? '' : `0x${hex8(this.object(i).cellId!)}`) },
        { key: 'position', title: 'Position (m)', width: 'minmax(15rem, 1fr)', cell: (i) => this.object(i).position.map(fixed).join(', ') },
      ],
      { testId: 'scene-objects', onSelect: (row) => this.lookAt(this.object(row)) },
    );
    elements.objects.replaceChildren(this.table.element);
    this.resize();
  }

  /** Shows the neighbourhood of `landblockId`, replacing what was shown. */
  async open(landblockId: number, namespace: string): Promise<void> {
    this.controller.abort();
    const controller = (this.controller = new AbortController());
    for (const block of this.blocks) block.dispose();
    this.blocks = [];
    this.rows = [];
    this.table.setRows([]);
    this.elements.problems.replaceChildren();
    this.ensureLibraries();
    const centre = (landblockId | 0xffff) >>> 0;
    this.origin = [(centre >>> 24) * LANDBLOCK, ((centre >>> 16) & 0xff) * LANDBLOCK];
    const ids = neighbourhood(centre).filter((id) => this.archive.indexOf(namespace, id) >= 0);
    const host = this.elements.host;
    host.dataset.state = 'loading';
    host.dataset.centre = `0x${hex8(centre)}`;
    delete host.dataset.drawn;
    this.placeCamera(undefined);
    if (ids[0] !== centre) {
      host.dataset.state = 'done';
      this.elements.status.textContent = `No landblock 0x${hex8(centre).slice(0, 4)} in ${namespace}.`;
      this.summarise();
      return;
    }
    const started = performance.now();
    let loaded = 0;
    const status = () => {
      this.elements.status.textContent = `0x${hex8(centre).slice(0, 4)}: ${loaded} of ${ids.length} landblocks`;
    };
    status();
    /** Builds one landblock's scene and starts drawing it; resolves with the drawing's end. */
    const load = async (id: number): Promise<Promise<void>> => {
      let scene: LandblockScene;
      try {
        scene = await this.source(id, controller.signal);
      } catch (error) {
        scene = { landblockId: id, terrain: undefined, objects: [], problems: [{ recordId: id, message: error instanceof Error ? error.message : String(error) }] };
      }
      if (controller.signal.aborted) return Promise.resolve();
      const block = new Landblock3d(scene, {
        models: this.models!,
        terrain: this.terrain!,
        cellNamespace: namespace,
        origin: this.origin,
        onChange: () => (this.dirty = true),
      });
      block.cells.visible = this.cellsShown;
      if (block.terrain !== undefined) block.terrain.visible = this.terrainShown;
      this.root.add(block.group);
      this.blocks.push(block);
      // Whatever order the scenes arrive in, the panel lists the centre first, then by row.
      this.blocks.sort((a, b) => ids.indexOf(a.scene.landblockId) - ids.indexOf(b.scene.landblockId));
      if (id === centre) this.placeCamera(scene);
      this.rows = this.blocks.flatMap((b) => b.scene.objects.map((_, index) => ({ block: b, index })));
      this.table.setRows(Uint32Array.from(this.rows.keys()));
      this.summarise();
      return block.ready.then(() => {
        if (controller.signal.aborted) return;
        loaded++;
        status();
        this.summarise();
      });
    };
    // Every landblock's reads start together, the centre's first in line: over a slow link the
    // round trips overlap instead of following one another, and models the landblocks share load once.
    await Promise.all(ids.map((id) => load(id)));
    if (controller.signal.aborted) return;
    host.dataset.state = 'done';
    this.elements.status.textContent =
      `0x${hex8(centre).slice(0, 4)} and ${ids.length - 1} ${ids.length === 2 ? 'neighbour' : 'neighbours'} in ${((performance.now() - started) / 1000).toFixed(1)} s`;
    this.summarise();
    this.dirty = true;
  }

  /** Renders while shown (every frame while setups move or the camera glides), never while hidden. */
  setActive(active: boolean): void {
    if (this.active === active) return;
    this.active = active;
    this.keys.clear();
    this.lastFrame = performance.now();
    this.renderer.setAnimationLoop(active ? () => this.frame() : null);
    if (active) this.resize();
  }

  setCellsVisible(visible: boolean): void {
    this.cellsShown = visible;
    for (const block of this.blocks) block.cells.visible = visible;
    this.dirty = true;
  }

  setTerrainVisible(visible: boolean): void {
    this.terrainShown = visible;
    for (const block of this.blocks) if (block.terrain !== undefined) block.terrain.visible = visible;
    this.dirty = true;
  }

  dispose(): void {
    this.controller.abort();
    this.setActive(false);
    for (const block of this.blocks) block.dispose();
    this.models?.dispose();
    this.terrain?.dispose();
    this.materials.dispose();
    this.textures.dispose();
    this.controls.dispose();
    this.renderer.dispose();
  }

  private ensureLibraries(): void {
    const library = textureLibrary(this.archive);
    if (this.library === library) return;
    this.library = library;
    this.models = new ModelLibrary(this.archive, library, this.materials, this.compressed);
    this.terrain = new TerrainTextures(library, () => {
      this.dirty = true;
      // A texture that failed joins the problems.
      if (this.terrain !== undefined && this.terrain.failures.size > 0) this.summarise();
    });
  }

  private object(row: number): PlacedObject {
    const { block, index } = this.rows[row]!;
    return block.scene.objects[index]!;
  }

  /** Above the south-east of the centre, looking north-west at its middle. */
  private placeCamera(scene: LandblockScene | undefined): void {
    const heights = scene?.terrain?.heights;
    const ground = heights === undefined || heights.length === 0 ? 0 : heights.reduce((a, b) => a + b, 0) / heights.length;
    const target = new THREE.Vector3(LANDBLOCK / 2, LANDBLOCK / 2, ground);
    this.controls.target.copy(target);
    this.camera.position.copy(target).add(new THREE.Vector3(80, -130, 75));
    this.controls.update();
    this.dirty = true;
  }

  private pick(event: PointerEvent): void {
    const rect = this.renderer.domElement.getBoundingClientRect();
    const pointer = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(pointer, this.camera);
    for (const hit of ray.intersectObject(this.root, true)) {
      if (!visible(hit.object)) continue;
      // The ground hides what lies behind it.
      if (!(hit.object instanceof THREE.InstancedMesh) || hit.instanceId === undefined) return;
      const indices = hit.object.parent?.userData.indices as number[] | undefined;
      const block = this.blocks.find((b) => hit.object.parent?.parent?.parent === b.group);
      const index = indices?.[hit.instanceId];
      const row = this.rows.findIndex((r) => r.block === block && r.index === index);
      if (row < 0) return;
      this.elements.host.dataset.picked = `0x${hex8(block!.scene.landblockId).slice(0, 4)} #${index}`;
      this.table.select(row);
      return;
    }
  }

  private lookAt(object: PlacedObject): void {
    const target = new THREE.Vector3(object.position[0] - this.origin[0], object.position[1] - this.origin[1], object.position[2]);
    const offset = this.camera.position.clone().sub(this.controls.target);
    // Close enough to see a house whole.
    offset.setLength(Math.min(offset.length(), 60));
    this.controls.target.copy(target);
    this.camera.position.copy(target).add(offset);
    this.controls.update();
    this.dirty = true;
  }

  private summarise(): void {
    const counts = new Map<PlacementSource, number>();
    let problems = 0;
    let drawn = 0;
    const list: HTMLLIElement[] = [];
    const item = (text: string) => {
      const li = document.createElement('li');
      li.textContent = text;
      list.push(li);
    };
    // A record every landblock reads (the Region) reports its fault once per landblock: listed once.
    const shared = new Map<string, number>();
    for (const block of this.blocks) {
      for (const object of block.scene.objects) counts.set(object.source, (counts.get(object.source) ?? 0) + 1);
      drawn += block.drawn;
      for (const p of block.scene.problems) {
        const text = `0x${hex8(p.recordId)}: ${p.message}`;
        shared.set(text, (shared.get(text) ?? 0) + 1);
      }
      for (const f of block.failures) item(`0x${hex8(block.scene.landblockId).slice(0, 4)} #${f.index} ${f.object.source} 0x${hex8(f.object.modelId)}: ${f.message}`);
      problems += block.failures.length;
    }
    for (const [text, times] of shared) item(times === 1 ? text : `${text} (${times} landblocks)`);
    problems += shared.size;
    const notes = new Map<number, readonly string[]>();
    for (const block of this.blocks) for (const [id, list] of block.notes) notes.set(id, list);
    for (const [id, list] of notes) {
      for (const note of list) item(`0x${hex8(id)}: ${note}`);
      problems += list.length;
    }
    for (const [type, message] of this.terrain?.failures ?? []) {
      item(`terrain type ${type}: ${message}`);
      problems++;
    }
    this.elements.problems.replaceChildren(...list);
    const parts = SOURCES.map((source) => `${counts.get(source) ?? 0} ${source === 'cell-stab' ? 'cell stabs' : `${source === 'scenery' ? 'scenery' : `${source}s`}`}`);
    this.elements.summary.textContent = `${this.blocks.length} ${this.blocks.length === 1 ? 'landblock' : 'landblocks'}: ${parts.join(', ')}; ${drawn} drawn; ${problems} ${problems === 1 ? 'problem' : 'problems'}`;
    for (const source of SOURCES) this.elements.summary.dataset[source === 'cell-stab' ? 'cellStab' : source] = String(counts.get(source) ?? 0);
    this.elements.host.dataset.drawn = String(drawn);
    this.elements.host.dataset.animated = String(this.blocks.reduce((sum, block) => sum + block.animatedCount, 0));
  }

  private resize(): void {
    const host = this.elements.host;
    const width = Math.max(1, host.clientWidth);
    const height = Math.max(1, host.clientHeight);
    this.renderer.setSize(width, height);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.dirty = true;
  }

  private frame(): void {
    const now = performance.now();
    const since = now - this.lastFrame;
    this.lastFrame = now;
    const drewLast = this.drewLast;
    this.drewLast = false;
    // A long pause (the tab away) must not throw the camera or the cycles forward.
    const delta = Math.min(since / 1000, 0.1);
    this.seconds += delta;
    this.fly(delta);
    if (this.controls.update(delta)) this.dirty = true;
    let moving = false;
    for (const block of this.blocks) {
      if (!block.animating || !block.group.visible) continue;
      block.animate(this.seconds);
      moving = true;
    }
    if (!this.dirty && !moving) return;
    this.dirty = false;
    // Only the time since a frame that drew tells what drawing costs.
    if (drewLast) this.adaptResolution(since);
    this.drewLast = true;
    this.renderer.render(this.scene, this.camera);
    const info = this.renderer.info.render;
    this.elements.host.dataset.calls = String(info.calls);
    this.elements.host.dataset.triangles = String(info.triangles);
  }

  /**
   * Fewer pixels while frames come slower than the eye follows (a software renderer, a weak GPU),
   * more again when they come fast: the camera keeps moving smoothly either way.
   */
  private adaptResolution(interval: number): void {
    this.frameMs = 0.8 * this.frameMs + 0.2 * interval;
    let next = this.resolution;
    if (this.frameMs > 50 && this.resolution > 0.5) next = Math.max(0.5, this.resolution * 0.8);
    else if (this.frameMs < 20 && this.resolution < 1) next = Math.min(1, this.resolution * 1.25);
    if (next === this.resolution) return;
    this.resolution = next;
    this.frameMs = 33;
    this.renderer.setPixelRatio(window.devicePixelRatio * next);
    this.resize();
  }

  /** W/S along the view, A/D sideways, Q/E down and up: camera and target together. */
  private fly(delta: number): void {
    if (this.keys.size === 0) return;
    const forward = new THREE.Vector3().subVectors(this.controls.target, this.camera.position);
    const distance = forward.length();
    forward.z = 0;
    forward.normalize();
    const right = new THREE.Vector3(forward.y, -forward.x, 0);
    const move = new THREE.Vector3();
    const k = this.keys;
    if (k.has('KeyW') || k.has('ArrowUp')) move.add(forward);
    if (k.has('KeyS') || k.has('ArrowDown')) move.sub(forward);
    if (k.has('KeyD') || k.has('ArrowRight')) move.add(right);
    if (k.has('KeyA') || k.has('ArrowLeft')) move.sub(right);
    if (k.has('KeyE')) move.z += 1;
    if (k.has('KeyQ')) move.z -= 1;
    if (move.lengthSq() === 0) return;
    move.normalize().multiplyScalar(Math.max(10, distance) * FLY_RATE * delta);
    this.camera.position.add(move);
    this.controls.target.add(move);
    this.dirty = true;
  }
}
