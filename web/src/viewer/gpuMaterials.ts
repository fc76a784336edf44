// What the single-model picture and the scene share on the GPU: textures made once per decoded
// image, materials once per Surface, and geometry from the reader's meshes.

import * as THREE from 'three';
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
const S3TC_FORMATS: Record<number, THREE.CompressedPixelFormat> = {
  [PixelFormat.DXT1]: THREE.RGBA_S3TC_DXT1_Format,
  [PixelFormat.DXT3]: THREE.RGBA_S3TC_DXT3_Format,
  [PixelFormat.DXT5]: THREE.RGBA_S3TC_DXT5_Format,
};

/** Whether the renderer takes DXT blocks as stored (S3TC, with its sRGB forms). */
export function takesS3tc(renderer: THREE.WebGLRenderer): boolean {
  const extensions = renderer.extensions;
  return extensions.has('WEBGL_compressed_texture_s3tc') && extensions.has('WEBGL_compressed_texture_s3tc_srgb');
}

export function gpuTexture(image: TextureImage): THREE.Texture {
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

/** One colour per surface index, so that neighbouring surfaces stay apart without textures. */
function surfaceColour(surface: number): THREE.Color {
  return new THREE.Color().setHSL(((surface * 0.618034) % 1 + 1) % 1, 0.45, 0.62);
}

export function geometry(mesh: Mesh): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(mesh.positions, 3));
  g.setAttribute('normal', new THREE.BufferAttribute(mesh.normals, 3));
  g.setAttribute('uv', new THREE.BufferAttribute(mesh.uvs, 2));
  g.setIndex(new THREE.BufferAttribute(mesh.indices, 1));
  mesh.groups.forEach((group, i) => g.addGroup(group.start, group.count, i));
  return g;
}

export function setFrame(object: THREE.Object3D, frame: Frame): void {
  const { origin, orientation: q } = frame;
  object.position.set(origin.x, origin.y, origin.z);
  object.quaternion.set(q.x, q.y, q.z, q.w).normalize();
}

export function place(object: THREE.Object3D, placed: PlacedMesh): void {
  if (placed.frame !== undefined) setFrame(object, placed.frame);
  if (placed.scale !== undefined) object.scale.set(placed.scale.x, placed.scale.y, placed.scale.z);
}

/** GPU textures by TextureImage key, shared by every material made through it. */
export class TextureCache {
  private readonly textures = new Map<string, THREE.Texture>();
  /** Keys asked for since the last trim. */
  private readonly used = new Set<string>();

  get(image: TextureImage): THREE.Texture {
    let texture = this.textures.get(image.key);
    if (texture === undefined) this.textures.set(image.key, (texture = gpuTexture(image)));
    this.used.add(image.key);
    return texture;
  }

  get size(): number {
    return this.textures.size;
  }

  /** Past `keep` textures, drops those not asked for since the last trim. */
  trim(keep: number): void {
    if (this.textures.size > keep) {
      for (const [key, texture] of this.textures) {
        if (this.used.has(key)) continue;
        texture.dispose();
        this.textures.delete(key);
      }
    }
    this.used.clear();
  }

  dispose(): void {
    for (const texture of this.textures.values()) texture.dispose();
    this.textures.clear();
    this.used.clear();
  }
}

/**
 * Drawing materials by what they show: a Surface id, the neutral grey of a missing one, or a colour
 * per surface index where a record has no surface list. Every mesh drawn with the same Surface
 * shares one material.
 */
export class SurfaceMaterials {
  private readonly materials = new Map<string, THREE.Material>();

  constructor(private readonly textures: TextureCache) {}

  /** The material of `part`'s surface index `surface`, given the looks of its Surface ids. */
  get(part: Pick<PlacedMesh, 'surfaces'>, surface: number, looks: SurfaceLooks): THREE.Material {
    if (part.surfaces === undefined) {
      const key = `index ${surface}`;
      return this.materials.get(key) ?? this.keep(key, new THREE.MeshStandardMaterial({ color: surfaceColour(surface), roughness: 0.85, side: THREE.DoubleSide, flatShading: true }));
    }
    const id = part.surfaces[surface];
    const look = id === undefined ? undefined : looks.get(id);
    const key = look === undefined || look.kind === 'missing' ? 'neutral' : `surface ${id}`;
    const known = this.materials.get(key);
    if (known !== undefined) {
      if (look?.kind === 'texture') this.textures.get(look.image);
      return known;
    }
    const m = new THREE.MeshStandardMaterial({ color: NEUTRAL, roughness: 0.85, side: THREE.DoubleSide });
    if (look?.kind === 'colour') {
      const [r, g, b, a] = look.rgba;
      m.color.setRGB(r! / 255, g! / 255, b! / 255, THREE.SRGBColorSpace);
      blend(m, look.surface.typeFlags, look.surface.translucency, look.surface.luminosity);
      if (a! < 255 && !m.transparent) Object.assign(m, { transparent: true, opacity: a! / 255, depthWrite: false });
    } else if (look?.kind === 'texture') {
      m.color.set(0xffffff);
      m.map = this.textures.get(look.image);
      blend(m, look.surface.typeFlags, look.surface.translucency, look.surface.luminosity);
    }
    return this.keep(key, m);
  }

  dispose(): void {
    for (const m of this.materials.values()) m.dispose();
    this.materials.clear();
  }

  private keep(key: string, m: THREE.Material): THREE.Material {
    this.materials.set(key, m);
    return m;
  }
}
