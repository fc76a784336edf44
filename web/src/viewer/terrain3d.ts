// Landblock terrain in 3D: each 24 m square cut as the game cuts it, the terrain types' textures
// blended across every triangle from its three corners, roads laid over them. One texture array
// holds every terrain type's picture, so a whole neighbourhood draws with one material.

import * as THREE from 'three';
import type { LandblockTerrain } from '../scene/types';
import { splitsSouthWestToNorthEast } from '../scene/terrainSplit';
import { TERRAIN_COLOURS } from './terrain';
import type { TextureLibrary } from './textureLibrary';

const SIDE = 9;
const SQUARE = 24;
const TYPES = 32;
/** Side of every layer of the texture array: terrain pictures are resampled to it. */
export const LAYER_SIZE = 256;
const ROAD_COLOUR = new THREE.Color(0x8c7455);
/** Until a terrain says otherwise. */
const DEFAULT_ROAD_WIDTH = 5;

/**
 * The terrain of one landblock, its vertices in metres from its south-west corner (place the mesh
 * at `terrain.origin`). Not indexed: each triangle's vertices carry the three corners' terrain
 * types and road flags, and a barycentric weight, so that the shader blends the corners' textures.
 */
export function terrainGeometry(terrain: LandblockTerrain): THREE.BufferGeometry {
  const blockX = terrain.landblockId >>> 24;
  const blockY = (terrain.landblockId >>> 16) & 0xff;
  const height = (x: number, y: number) => terrain.heights[Math.min(Math.max(x, 0), SIDE - 1) * SIDE + Math.min(Math.max(y, 0), SIDE - 1)]!;
  const normal = (x: number, y: number): [number, number, number] => {
    const dx = (height(x + 1, y) - height(x - 1, y)) / ((Math.min(x + 1, SIDE - 1) - Math.max(x - 1, 0)) * SQUARE);
    const dy = (height(x, y + 1) - height(x, y - 1)) / ((Math.min(y + 1, SIDE - 1) - Math.max(y - 1, 0)) * SQUARE);
    const length = Math.hypot(dx, dy, 1);
    return [-dx / length, -dy / length, 1 / length];
  };
  const squares = (SIDE - 1) * (SIDE - 1);
  const vertices = squares * 6;
  const position = new Float32Array(vertices * 3);
  const normals = new Float32Array(vertices * 3);
  const uv = new Float32Array(vertices * 2);
  const types = new Float32Array(vertices * 3);
  const roads = new Float32Array(vertices * 3);
  const squareRoads = new Float32Array(vertices * 4);
  const squareCorner = new Float32Array(vertices * 2);
  const weights = new Float32Array(vertices * 3);
  let v = 0;
  const road = (x: number, y: number) => (terrain.roads[x * SIDE + y]! !== 0 ? 1 : 0);
  const triangle = (corners: readonly (readonly [number, number])[], sx: number, sy: number) => {
    const square = [road(sx, sy), road(sx + 1, sy), road(sx, sy + 1), road(sx + 1, sy + 1)];
    const cornerTypes = corners.map(([x, y]) => terrain.terrainTypes[x * SIDE + y]! % TYPES);
    const cornerRoads = corners.map(([x, y]) => road(x, y));
    corners.forEach(([x, y], i) => {
      position.set([x * SQUARE, y * SQUARE, height(x, y)], 3 * v);
      normals.set(normal(x, y), 3 * v);
      // One picture per square; whole numbers at the landblock's edges keep neighbours seamless.
      uv.set([x, y], 2 * v);
      types.set(cornerTypes, 3 * v);
      roads.set(cornerRoads, 3 * v);
      squareRoads.set(square, 4 * v);
      squareCorner.set([sx, sy], 2 * v);
      weights[3 * v + i] = 1;
      v++;
    });
  };
  for (let x = 0; x < SIDE - 1; x++) {
    for (let y = 0; y < SIDE - 1; y++) {
      const sw = [x, y] as const;
      const se = [x + 1, y] as const;
      const ne = [x + 1, y + 1] as const;
      const nw = [x, y + 1] as const;
      // Counter-clockwise seen from above, on either diagonal.
      if (splitsSouthWestToNorthEast(blockX * 8 + x, blockY * 8 + y)) {
        triangle([sw, se, ne], x, y);
        triangle([sw, ne, nw], x, y);
      } else {
        triangle([sw, se, nw], x, y);
        triangle([se, ne, nw], x, y);
      }
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(position, 3));
  g.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
  g.setAttribute('terrainTypes', new THREE.BufferAttribute(types, 3));
  g.setAttribute('roads', new THREE.BufferAttribute(roads, 3));
  g.setAttribute('squareRoads', new THREE.BufferAttribute(squareRoads, 4));
  g.setAttribute('squareCorner', new THREE.BufferAttribute(squareCorner, 2));
  g.setAttribute('cornerWeights', new THREE.BufferAttribute(weights, 3));
  g.computeBoundingSphere();
  return g;
}

const VERTEX = /* glsl */ `
attribute vec3 terrainTypes;
attribute vec3 roads;
attribute vec3 cornerWeights;
attribute vec4 squareRoads;
attribute vec2 squareCorner;
varying vec2 vUv;
flat varying vec4 vSquareRoads;
flat varying vec2 vSquareCorner;
varying vec3 vNormal;
varying vec3 vWeights;
flat varying vec3 vTypes;
flat varying vec3 vRoads;
#include <fog_pars_vertex>
void main() {
  vUv = uv;
  vNormal = normal;
  vWeights = cornerWeights;
  vTypes = terrainTypes;
  vRoads = roads;
  vSquareRoads = squareRoads;
  vSquareCorner = squareCorner;
  vec4 mvPosition = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * mvPosition;
  #include <fog_vertex>
}`;

const FRAGMENT = /* glsl */ `
precision highp sampler2DArray;
uniform sampler2DArray layers;
uniform vec3 roadColour;
uniform float roadWidth;
uniform vec3 sun;
varying vec2 vUv;
varying vec3 vNormal;
varying vec3 vWeights;
flat varying vec3 vTypes;
flat varying vec3 vRoads;
flat varying vec4 vSquareRoads;
flat varying vec2 vSquareCorner;
#include <fog_pars_fragment>
float segmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  return length(p - (a + clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0) * ab));
}
// Metres to the nearest road corner of the square or line between two of them: the ground the
// scenery keeps off, so that roads are drawn as wide as the Region makes them.
float roadDistance(vec2 p) {
  vec2 corners[4] = vec2[4](vec2(0.0), vec2(${SQUARE}.0, 0.0), vec2(0.0, ${SQUARE}.0), vec2(${SQUARE}.0));
  float d = 1e6;
  for (int i = 0; i < 4; i++) {
    if (vSquareRoads[i] < 0.5) continue;
    d = min(d, length(p - corners[i]));
    for (int k = i + 1; k < 4; k++) {
      if (vSquareRoads[k] > 0.5) d = min(d, segmentDistance(p, corners[i], corners[k]));
    }
  }
  return d;
}
void main() {
  vec3 t0 = texture(layers, vec3(vUv, vTypes.x)).rgb;
  vec3 t1 = texture(layers, vec3(vUv, vTypes.y)).rgb;
  vec3 t2 = texture(layers, vec3(vUv, vTypes.z)).rgb;
  // A road corner's own type shows only on the road: off it, the other corners' ground.
  vec3 offRoad = vWeights * (1.0 - vRoads);
  float offSum = offRoad.x + offRoad.y + offRoad.z;
  vec3 w = offSum > 1e-4 ? offRoad / offSum : vWeights;
  vec3 colour = w.x * t0 + w.y * t1 + w.z * t2;
  vec3 onRoad = vWeights * vRoads;
  float onSum = onRoad.x + onRoad.y + onRoad.z;
  vec3 roadGround = onSum > 1e-4 ? (onRoad.x * t0 + onRoad.y * t1 + onRoad.z * t2) / onSum : colour;
  float grain = dot(roadGround, vec3(0.299, 0.587, 0.114));
  float road = 1.0 - smoothstep(roadWidth - 0.75, roadWidth + 0.75, roadDistance((vUv - vSquareCorner) * ${SQUARE}.0));
  colour = mix(colour, roadColour * (0.6 + 0.8 * grain), road);
  float light = 0.55 + 0.65 * max(dot(normalize(vNormal), sun), 0.0);
  gl_FragColor = vec4(colour * light, 1.0);
  #include <colorspace_fragment>
  #include <fog_fragment>
}`;

/** Bilinear resampling of an RGBA picture to size x size, wrapping at the edges as the texture tiles. */
export function resampleRgba(rgba: Uint8Array, width: number, height: number, size: number): Uint8Array {
  const out = new Uint8Array(size * size * 4);
  if (width === size && height === size) {
    out.set(rgba.subarray(0, out.length));
    return out;
  }
  for (let y = 0; y < size; y++) {
    const fy = ((y + 0.5) * height) / size - 0.5;
    const y0 = Math.floor(fy);
    const ty = fy - y0;
    const r0 = ((y0 % height) + height) % height;
    const r1 = (r0 + 1) % height;
    for (let x = 0; x < size; x++) {
      const fx = ((x + 0.5) * width) / size - 0.5;
      const x0 = Math.floor(fx);
      const tx = fx - x0;
      const c0 = ((x0 % width) + width) % width;
      const c1 = (c0 + 1) % width;
      for (let k = 0; k < 4; k++) {
        const a = rgba[4 * (r0 * width + c0) + k]!;
        const b = rgba[4 * (r0 * width + c1) + k]!;
        const c = rgba[4 * (r1 * width + c0) + k]!;
        const d = rgba[4 * (r1 * width + c1) + k]!;
        out[4 * (y * size + x) + k] = Math.round((a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty);
      }
    }
  }
  return out;
}

/**
 * The terrain types' pictures as one array texture and the material that draws every landblock with
 * it. A type starts as its map colour and takes its texture when that arrives.
 */
export class TerrainTextures {
  readonly material: THREE.ShaderMaterial;
  private readonly array: THREE.DataArrayTexture;
  /** Texture id each layer holds or is loading, so that a neighbour's request costs nothing. */
  private readonly requested = new Map<number, number>();
  /** Terrain types whose texture could not be loaded, with why. */
  readonly failures = new Map<number, string>();

  constructor(
    private readonly library: TextureLibrary,
    /** A texture arrived, or failed (see failures). */
    private readonly changed: () => void,
  ) {
    const layer = LAYER_SIZE * LAYER_SIZE * 4;
    const data = new Uint8Array(layer * TYPES);
    for (let type = 0; type < TYPES; type++) {
      // One pixel, then doubled: a per-pixel loop here held the first frame of every scene for 70 ms.
      const start = type * layer;
      data.set([...TERRAIN_COLOURS[type]!, 255], start);
      for (let filled = 4; filled < layer; filled *= 2) data.copyWithin(start + filled, start, start + Math.min(filled, layer - filled));
    }
    this.array = new THREE.DataArrayTexture(data, LAYER_SIZE, LAYER_SIZE, TYPES);
    this.array.wrapS = this.array.wrapT = THREE.RepeatWrapping;
    this.array.magFilter = THREE.LinearFilter;
    this.array.minFilter = THREE.LinearMipmapLinearFilter;
    this.array.generateMipmaps = true;
    this.array.colorSpace = THREE.SRGBColorSpace;
    this.array.needsUpdate = true;
    this.material = new THREE.ShaderMaterial({
      // The scene's fog fades far ground into the sky as it does the objects on it.
      fog: true,
      uniforms: {
        ...THREE.UniformsUtils.clone(THREE.UniformsLib.fog),
        layers: { value: this.array },
        roadColour: { value: ROAD_COLOUR.clone().convertSRGBToLinear() },
        roadWidth: { value: DEFAULT_ROAD_WIDTH },
        sun: { value: new THREE.Vector3(0.4, -0.6, 1).normalize() },
      },
      vertexShader: VERTEX,
      fragmentShader: FRAGMENT,
    });
  }

  /** Starts loading the textures `terrain` names for its types; resolves when they are in. */
  async load(terrain: LandblockTerrain): Promise<void> {
    this.material.uniforms.roadWidth!.value = terrain.roadWidth;
    const types = new Set(terrain.terrainTypes);
    await Promise.all(
      [...types].map(async (type) => {
        const texture = terrain.textures[type];
        if (texture === undefined || type >= TYPES || this.requested.get(type) === texture.textureId) return;
        this.requested.set(type, texture.textureId);
        try {
          const image = await this.library.surfaceTextureImage(texture.textureId);
          if (this.requested.get(type) !== texture.textureId) return;
          const pixels = resampleRgba(image.rgba, image.width, image.height, LAYER_SIZE);
          (this.array.image.data as Uint8Array).set(pixels, type * pixels.length);
          this.array.addLayerUpdate(type);
          this.array.needsUpdate = true;
          this.failures.delete(type);
          this.changed();
        } catch (error) {
          this.failures.set(type, error instanceof Error ? error.message : String(error));
          this.changed();
        }
      }),
    );
  }

  dispose(): void {
    this.array.dispose();
    this.material.dispose();
  }
}
