// The 3D picture of one entry: three.js meshes with orbit controls, drawing and physics polygons
// and the bounding sphere as layers the user toggles. Renders on demand, never in a loop.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import {
  PixelFormat,
  SURFACE_ADDITIVE,
  SURFACE_ALPHA,
  SURFACE_CLIP_MAP,
  SURFACE_LUMINOUS,
  SURFACE_TRANSLUCENT,
  type Frame,
  type Mesh,
  type RecordMesh,
  type Vec3,
} from '../zep';
import type { SurfaceLook, TextureImage } from './textureLibrary';

/** A mesh pair placed in the model's space (a setup's part, a cell's structure). */
export interface PlacedMesh {
  readonly mesh: RecordMesh;
  readonly frame?: Frame;
  readonly scale?: Vec3;
  /** Surface ids (0x08...) by the polygons' surface index; without them, one colour per index. */
  readonly surfaces?: readonly number[];
}

/** How each Surface id is drawn; ids without a look are drawn in the neutral colour. */
export type SurfaceLooks = ReadonlyMap<number, SurfaceLook>;

const NEUTRAL = 0x9a9a9a;
/** GPU textures kept between pictures; past this many, those the current picture does not use go. */
const KEPT_TEXTURES = 256;
const S3TC_FORMATS: Record<number, THREE.CompressedPixelFormat> = {
  [PixelFormat.DXT1]: THREE.RGBA_S3TC_DXT1_Format,
  [PixelFormat.DXT3]: THREE.RGBA_S3TC_DXT3_Format,
  [PixelFormat.DXT5]: THREE.RGBA_S3TC_DXT5_Format,
};

function gpuTexture(image: TextureImage): THREE.Texture {
  let texture: THREE.Texture;
  if (image.dxt !== undefined) {
    texture = new THREE.CompressedTexture([{ data: image.dxt.data, width: image.width, height: image.height }] as unknown as ImageData[], image.width, image.height, S3TC_FORMATS[image.dxt.format]!);
    texture.minFilter = THREE.LinearFilter;
    texture.generateMipmaps = false;
  } else {
    texture = new THREE.DataTexture(image.rgba!, image.width, image.height, THREE.RGBAFormat, THREE.UnsignedByteType);
    texture.minFilter = THREE.LinearMipmapLinearFilter;
    texture.generateMipmaps = true;
  }
  // Rows are stored top first and v runs down the image, as the data already lies.
  texture.flipY = false;
  texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
  texture.magFilter = THREE.LinearFilter;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.needsUpdate = true;
  return texture;
}

/**
 * From the Surface's flags: clip maps alpha-tested, translucent, alpha and additive ones blended,
 * luminous ones lit from within by their luminosity.
 */
function blend(material: THREE.MeshStandardMaterial, flags: number, translucency: number, luminosity = 0): void {
  if (flags & SURFACE_LUMINOUS && luminosity > 0) {
    material.emissive.copy(material.map !== null ? new THREE.Color(0xffffff) : material.color).multiplyScalar(Math.min(1, luminosity));
    material.emissiveMap = material.map;
  }
  if (flags & SURFACE_CLIP_MAP) material.alphaTest = 0.5;
  const translucent = (flags & SURFACE_TRANSLUCENT) !== 0;
  if (translucent || flags & SURFACE_ALPHA || flags & SURFACE_ADDITIVE) {
    material.transparent = true;
    material.depthWrite = false;
    if (translucent) material.opacity = Math.min(1, Math.max(0.05, 1 - translucency));
    if (flags & SURFACE_ADDITIVE) material.blending = THREE.AdditiveBlending;
  }
}

export type Layer = 'drawing' | 'physics' | 'sphere';

const BACKGROUND = 0x20242c;

/** One colour per surface index, so that neighbouring surfaces stay apart without textures. */
function surfaceColour(surface: number): THREE.Color {
  return new THREE.Color().setHSL(((surface * 0.618034) % 1 + 1) % 1, 0.45, 0.62);
}

function geometry(mesh: Mesh): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(mesh.positions, 3));
  g.setAttribute('normal', new THREE.BufferAttribute(mesh.normals, 3));
  g.setAttribute('uv', new THREE.BufferAttribute(mesh.uvs, 2));
  g.setIndex(new THREE.BufferAttribute(mesh.indices, 1));
  mesh.groups.forEach((group, i) => g.addGroup(group.start, group.count, i));
  return g;
}

function place(object: THREE.Object3D, placed: PlacedMesh): void {
  if (placed.frame !== undefined) {
    const { origin, orientation: q } = placed.frame;
    object.position.set(origin.x, origin.y, origin.z);
    object.quaternion.set(q.x, q.y, q.z, q.w).normalize();
  }
  if (placed.scale !== undefined) object.scale.set(placed.scale.x, placed.scale.y, placed.scale.z);
}

export class ModelView {
  readonly canvas: HTMLCanvasElement;
  private readonly renderer: THREE.WebGLRenderer;
  private readonly scene = new THREE.Scene();
  private readonly camera = new THREE.PerspectiveCamera(40, 4 / 3, 0.01, 1e6);
  private readonly controls: OrbitControls;
  private readonly layers: Record<Layer, THREE.Group> = { drawing: new THREE.Group(), physics: new THREE.Group(), sphere: new THREE.Group() };
  private readonly owned: { dispose(): void }[] = [];
  /** GPU textures by TextureImage key, kept across pictures until forgetTextures(). */
  private readonly textures = new Map<string, THREE.Texture>();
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
    const extensions = this.renderer.extensions;
    this.compressedTextures =
      options.compressed !== false && extensions.has('WEBGL_compressed_texture_s3tc') && extensions.has('WEBGL_compressed_texture_s3tc_srgb');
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
    const used = new Set<string>();
    const drawingMaterials = new Map<string, THREE.Material>();
    const remember = (key: string, m: THREE.Material) => {
      drawingMaterials.set(key, m);
      this.owned.push(m);
      return m;
    };
    const material = (part: PlacedMesh, surface: number): THREE.Material => {
      if (part.surfaces === undefined) {
        return drawingMaterials.get(`index ${surface}`) ?? remember(`index ${surface}`, new THREE.MeshStandardMaterial({ color: surfaceColour(surface), roughness: 0.85, side: THREE.DoubleSide, flatShading: true }));
      }
      const id = part.surfaces[surface];
      const look = id === undefined ? undefined : looks.get(id);
      const key = look === undefined || look.kind === 'missing' ? 'neutral' : `surface ${id}`;
      const known = drawingMaterials.get(key);
      if (known !== undefined) return known;
      const m = new THREE.MeshStandardMaterial({ color: NEUTRAL, roughness: 0.85, side: THREE.DoubleSide });
      if (look?.kind === 'colour') {
        const [r, g, b, a] = look.rgba;
        m.color.setRGB(r! / 255, g! / 255, b! / 255, THREE.SRGBColorSpace);
        blend(m, look.surface.typeFlags, look.surface.translucency, look.surface.luminosity);
        if (a! < 255 && !m.transparent) Object.assign(m, { transparent: true, opacity: a! / 255, depthWrite: false });
      } else if (look?.kind === 'texture') {
        let texture = this.textures.get(look.image.key);
        if (texture === undefined) this.textures.set(look.image.key, (texture = gpuTexture(look.image)));
        used.add(look.image.key);
        m.color.set(0xffffff);
        m.map = texture;
        blend(m, look.surface.typeFlags, look.surface.translucency, look.surface.luminosity);
      }
      return remember(key, m);
    };
    const physicsFill = new THREE.MeshBasicMaterial({ color: 0xff9d3c, transparent: true, opacity: 0.25, side: THREE.DoubleSide, depthWrite: false });
    const physicsEdges = new THREE.LineBasicMaterial({ color: 0xffb86b });
    this.owned.push(physicsFill, physicsEdges);
    for (const part of parts) {
      const drawing = geometry(part.mesh.drawing);
      const d = new THREE.Mesh(drawing, part.mesh.drawing.groups.map((group) => material(part, group.surface)));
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
    if (this.textures.size > KEPT_TEXTURES) {
      for (const [key, texture] of this.textures) {
        if (used.has(key)) continue;
        texture.dispose();
        this.textures.delete(key);
      }
    }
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
    for (const texture of this.textures.values()) texture.dispose();
    this.textures.clear();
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
