// The 3D picture of one entry: three.js meshes with orbit controls, drawing and physics polygons
// and the bounding sphere as layers the user toggles. Renders on demand, never in a loop.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { geometry, place, SurfaceMaterials, takesS3tc, TextureCache, type PlacedMesh, type SurfaceLooks } from './gpuMaterials';

export type { PlacedMesh, SurfaceLooks } from './gpuMaterials';

/** GPU textures kept between pictures; past this many, those the current picture does not use go. */
const KEPT_TEXTURES = 256;

export type Layer = 'drawing' | 'physics' | 'sphere';

const BACKGROUND = 0x20242c;

export class ModelView {
  readonly canvas: HTMLCanvasElement;
  private readonly renderer: THREE.WebGLRenderer;
  private readonly scene = new THREE.Scene();
  private readonly camera = new THREE.PerspectiveCamera(40, 4 / 3, 0.01, 1e6);
  private readonly controls: OrbitControls;
  private readonly layers: Record<Layer, THREE.Group> = { drawing: new THREE.Group(), physics: new THREE.Group(), sphere: new THREE.Group() };
  private readonly owned: { dispose(): void }[] = [];
  /** GPU textures, kept across pictures until forgetTextures(). */
  private readonly textures = new TextureCache();
  /** Whether the GPU takes DXT blocks as stored (S3TC, with its sRGB forms). */
  readonly compressedTextures: boolean;

  /** `compressed: false` uploads every texture as RGBA, even where the GPU takes S3TC. */
  constructor(
    private readonly host: HTMLElement,
    options: { compressed?: boolean } = {},
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.dataset.testid = 'model-canvas';
    // Kept so that the picture can be copied or captured after the frame is shown.
    this.renderer = new THREE.WebGLRenderer({ canvas: this.canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.renderer.setClearColor(BACKGROUND);
    this.compressedTextures = options.compressed !== false && takesS3tc(this.renderer);
    this.camera.up.set(0, 0, 1);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x404050, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.4);
    sun.position.set(0.4, -0.6, 1);
    this.scene.add(sun, this.layers.drawing, this.layers.physics, this.layers.sphere);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.addEventListener('change', () => this.render());
    host.replaceChildren(this.canvas);
    new ResizeObserver(() => this.resize()).observe(host);
    this.resize();
  }

  /** Replaces the picture; returns the bounding sphere radius (0 when nothing is drawn). */
  show(parts: readonly PlacedMesh[], looks: SurfaceLooks = new Map()): number {
    this.clear();
    const materials = new SurfaceMaterials(this.textures);
    this.owned.push(materials);
    const physicsFill = new THREE.MeshBasicMaterial({ color: 0xff9d3c, transparent: true, opacity: 0.25, side: THREE.DoubleSide, depthWrite: false });
    const physicsEdges = new THREE.LineBasicMaterial({ color: 0xffb86b });
    this.owned.push(physicsFill, physicsEdges);
    for (const part of parts) {
      const drawing = geometry(part.mesh.drawing);
      const d = new THREE.Mesh(drawing, part.mesh.drawing.groups.map((group) => materials.get(part, group.surface, looks)));
      place(d, part);
      this.layers.drawing.add(d);
      const physics = geometry(part.mesh.physics);
      const edges = new THREE.WireframeGeometry(physics);
      const p = new THREE.Group();
      p.add(new THREE.Mesh(physics, physicsFill), new THREE.LineSegments(edges, physicsEdges));
      place(p, part);
      this.layers.physics.add(p);
      this.owned.push(drawing, physics, edges);
    }
    this.textures.trim(KEPT_TEXTURES);
    this.scene.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(this.layers.drawing).union(new THREE.Box3().setFromObject(this.layers.physics));
    if (box.isEmpty()) {
      this.render();
      return 0;
    }
    // The smallest sphere about the box's centre that holds every placed vertex.
    const center = box.getCenter(new THREE.Vector3());
    let radius = 0;
    const point = new THREE.Vector3();
    for (const layer of [this.layers.drawing, this.layers.physics]) {
      layer.traverse((object) => {
        if (!(object instanceof THREE.Mesh)) return;
        const positions = (object.geometry as THREE.BufferGeometry).getAttribute('position');
        for (let i = 0; i < positions.count; i++) {
          point.fromBufferAttribute(positions, i).applyMatrix4(object.matrixWorld);
          radius = Math.max(radius, point.distanceTo(center));
        }
      });
    }
    radius = Math.max(radius, 1e-3);
    const sphereGeometry = new THREE.SphereGeometry(radius, 32, 16);
    const sphereMaterial = new THREE.MeshBasicMaterial({ color: 0x7fb4ff, wireframe: true, transparent: true, opacity: 0.3 });
    this.owned.push(sphereGeometry, sphereMaterial);
    const sphere = new THREE.Mesh(sphereGeometry, sphereMaterial);
    sphere.position.copy(center);
    this.layers.sphere.add(sphere);

    // Looks from the south-east and above, far enough that the whole sphere fits with a margin.
    const fov = THREE.MathUtils.degToRad(this.camera.fov);
    const distance = (radius / Math.sin(Math.min(fov, fov * this.camera.aspect) / 2)) * 1.15;
    this.camera.near = distance / 1000;
    this.camera.far = distance * 10;
    this.camera.position.copy(center).add(new THREE.Vector3(0.6, -0.9, 0.55).normalize().multiplyScalar(distance));
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(center);
    this.controls.update();
    this.render();
    return radius;
  }

  setVisible(layer: Layer, visible: boolean): void {
    this.layers[layer].visible = visible;
    this.render();
  }

  /** Drops the GPU textures, e.g. when another archive is opened. */
  forgetTextures(): void {
    this.textures.dispose();
  }

  dispose(): void {
    this.clear();
    this.forgetTextures();
    this.controls.dispose();
    this.renderer.dispose();
  }

  private clear(): void {
    for (const layer of Object.values(this.layers)) layer.clear();
    for (const item of this.owned.splice(0)) item.dispose();
  }

  private resize(): void {
    const width = Math.max(1, this.host.clientWidth);
    const height = Math.round(width * 0.75);
    this.renderer.setSize(width, height);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  private render(): void {
    this.renderer.render(this.scene, this.camera);
  }
}
