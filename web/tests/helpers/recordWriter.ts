// Fixture builder for the record decoders: writes records, given in the decoders' own shapes, to bytes
// following the layouts directly (sharing no code with the decoders).

import type {
  BspNode,
  BspTree,
  CellStruct,
  EnvCell,
  Environment,
  Frame,
  GfxObj,
  Landblock,
  Polygon,
  SetupModel,
  Sphere,
  Vec3,
  Vertex,
} from '../../src/records';

export class Bytes {
  private buffer = new Uint8Array(256);
  private view = new DataView(this.buffer.buffer);
  length = 0;

  private grow(n: number): number {
    if (this.length + n > this.buffer.length) {
      const next = new Uint8Array(Math.max(this.buffer.length * 2, this.length + n));
      next.set(this.buffer);
      this.buffer = next;
      this.view = new DataView(next.buffer);
    }
    const at = this.length;
    this.length += n;
    return at;
  }

  u8(v: number): this {
    const at = this.grow(1);
    this.view.setUint8(at, v);
    return this;
  }
  u16(v: number): this {
    const at = this.grow(2);
    this.view.setUint16(at, v, true);
    return this;
  }
  i16(v: number): this {
    const at = this.grow(2);
    this.view.setInt16(at, v, true);
    return this;
  }
  u32(v: number): this {
    const at = this.grow(4);
    this.view.setUint32(at, v >>> 0, true);
    return this;
  }
  i32(v: number): this {
    const at = this.grow(4);
    this.view.setInt32(at, v, true);
    return this;
  }
  f32(v: number): this {
    const at = this.grow(4);
    this.view.setFloat32(at, v, true);
    return this;
  }
  raw(bytes: ArrayLike<number>): this {
    const at = this.grow(bytes.length);
    this.buffer.set(bytes, at);
    return this;
  }
  /** Shortest form unless `long` asks for the four-byte one. */
  compressed(v: number, long = false): this {
    if (!long && v < 0x80) return this.u8(v);
    if (!long && v < 0x4000) return this.u8((v >> 8) | 0x80).u8(v & 0xff);
    return this.u8(((v >>> 24) & 0x3f) | 0xc0).u8((v >>> 16) & 0xff).u16(v & 0xffff);
  }
  vec3(v: Vec3): this {
    return this.f32(v.x).f32(v.y).f32(v.z);
  }
  sphere(s: Sphere): this {
    return this.vec3(s.center).f32(s.radius);
  }
  frame(f: Frame): this {
    return this.vec3(f.origin).f32(f.orientation.w).f32(f.orientation.x).f32(f.orientation.y).f32(f.orientation.z);
  }
  pad(alignment: number, fill = 0): this {
    while (this.length % alignment !== 0) this.u8(fill);
    return this;
  }
  bytes(): Uint8Array {
    return this.buffer.slice(0, this.length);
  }
}

export const v3 = (x: number, y: number, z: number): Vec3 => ({ x, y, z });
export const frameAt = (x: number, y = 0, z = 0): Frame => ({ origin: v3(x, y, z), orientation: { w: 1, x: 0, y: 0, z: 0 } });
export const sphereOf = (r: number): Sphere => ({ center: v3(0, 0, r), radius: r });

export function vertex(id: number, x: number, y: number, z: number, uvs: number = 1): Vertex {
  return {
    id,
    numUvs: uvs,
    origin: v3(x, y, z),
    normal: v3(0, 0, 1),
    uvs: Array.from({ length: uvs }, (_, k) => ({ u: x / 8 + k, v: y / 8 })),
  };
}

/** A polygon whose UV index lists follow its flags and sides, as the layout stores them. */
export function polygon(id: number, vertexIds: number[], options: Partial<Polygon> = {}): Polygon {
  const pointCount = options.pointCount ?? vertexIds.length;
  const uvFlags = options.uvFlags ?? 0;
  const sidesType = options.sidesType ?? 1;
  const n = pointCount;
  const hasPos = n > 0 && (uvFlags & 0x04) === 0;
  const hasNeg = n > 0 && sidesType === 2 && (uvFlags & 0x08) === 0;
  return {
    id,
    pointCount,
    uvFlags,
    sidesType,
    posSurface: options.posSurface ?? 0,
    negSurface: options.negSurface ?? 0,
    vertexIds: Int16Array.from(vertexIds),
    posUvIndices: options.posUvIndices ?? (hasPos ? new Uint8Array(n) : new Uint8Array(0)),
    negUvIndices: options.negUvIndices ?? (hasNeg ? new Uint8Array(n) : new Uint8Array(0)),
  };
}

export function writePolygon(b: Bytes, p: Polygon): void {
  b.u8(p.pointCount).u8(p.uvFlags).i32(p.sidesType).i16(p.posSurface).i16(p.negSurface);
  for (const id of p.vertexIds) b.i16(id);
  b.raw(p.posUvIndices).raw(p.negUvIndices);
}

function writePolygonRecords(b: Bytes, polygons: readonly Polygon[]): void {
  for (const p of polygons) {
    b.u16(p.id);
    writePolygon(b, p);
  }
}

function writeVertices(b: Bytes, vertexType: number, vertices: readonly Vertex[]): void {
  b.u32(vertexType).u32(vertices.length);
  if (vertexType !== 1) return;
  for (const v of vertices) {
    b.u16(v.id).u16(v.numUvs).vec3(v.origin).vec3(v.normal);
    for (const uv of v.uvs) b.f32(uv.u).f32(uv.v);
  }
}

const TAG_BYTES = (name: string) => [...name].reverse().map((ch) => ch.charCodeAt(0));

/** Depth first from node 0, each node's tail after its children, as the format nests them. */
export function writeBsp(b: Bytes, tree: BspTree): void {
  const flavour = tree.flavour;
  const steps: { index: number; tail: boolean }[] = [{ index: 0, tail: false }];
  while (steps.length > 0) {
    const { index, tail } = steps.pop()!;
    const node: BspNode = tree.nodes[index]!;
    if (node.type === 'leaf') {
      b.raw(TAG_BYTES('LEAF')).i32(node.leafIndex);
      if (flavour === 'physics') {
        b.i32(node.solid).sphere(node.sphere ?? sphereOf(0)).u32(node.polygons.length);
        for (const id of node.polygons) b.u16(id);
      }
      continue;
    }
    if (tail) {
      if (node.type === 'portal') {
        if (flavour !== 'drawing') continue;
        b.sphere(node.sphere ?? sphereOf(0)).u32(node.polygons.length).u32(node.portals.length);
        for (const id of node.polygons) b.u16(id);
        for (const p of node.portals) b.u16(p.portalIndex).u16(p.polyId);
        continue;
      }
      if (flavour !== 'splitOnly') b.sphere(node.sphere ?? sphereOf(0));
      if (flavour === 'drawing') {
        b.u32(node.polygons.length);
        for (const id of node.polygons) b.u16(id);
      }
      continue;
    }
    b.raw(TAG_BYTES(node.type === 'portal' ? 'PORT' : node.tag)).vec3(node.plane.normal).f32(node.plane.d);
    steps.push({ index, tail: true });
    if (node.neg >= 0) steps.push({ index: node.neg, tail: false });
    if (node.pos >= 0) steps.push({ index: node.pos, tail: false });
  }
}

export function writeGfxObj(g: GfxObj, options: { longCounts?: boolean } = {}): Uint8Array {
  const b = new Bytes();
  b.u32(g.id).u32(g.flags).compressed(g.surfaces.length, options.longCounts);
  for (const s of g.surfaces) b.u32(s);
  writeVertices(b, g.vertexType, g.vertices);
  if (g.flags & 1) {
    b.compressed(g.physicsPolygons.length, options.longCounts);
    writePolygonRecords(b, g.physicsPolygons);
    writeBsp(b, g.physicsBsp!);
  }
  b.vec3(g.sortCenter);
  if (g.flags & 2) {
    b.compressed(g.drawingPolygons.length, options.longCounts);
    writePolygonRecords(b, g.drawingPolygons);
    writeBsp(b, g.drawingBsp!);
  }
  if (g.flags & 8) b.u32(g.degradeId!);
  return b.bytes();
}

export function writeSetup(s: SetupModel): Uint8Array {
  const b = new Bytes();
  b.u32(s.id).u32(s.flags).u32(s.partIds.length);
  for (const p of s.partIds) b.u32(p);
  if (s.flags & 1) for (const p of s.parentIndices) b.u32(p);
  if (s.flags & 2) for (const v of s.defaultScales) b.vec3(v);
  for (const map of [s.holdingLocations, s.connectionPoints]) {
    b.u32(map.length);
    for (const l of map) b.i32(l.key).i32(l.partId).frame(l.frame);
  }
  b.u32(s.placementFrames.length);
  for (const p of s.placementFrames) {
    b.i32(p.key);
    for (const f of p.frames) b.frame(f);
    b.u32(p.hooks.length);
    for (const h of p.hooks) b.u32(h.hookType).u32(h.direction).raw(h.payload);
  }
  b.u32(s.cylSpheres.length);
  for (const c of s.cylSpheres) b.vec3(c.origin).f32(c.radius).f32(c.height);
  b.u32(s.spheres.length);
  for (const sp of s.spheres) b.sphere(sp);
  b.f32(s.height).f32(s.radius).f32(s.stepUpHeight).f32(s.stepDownHeight).sphere(s.sortingSphere).sphere(s.selectionSphere);
  b.u32(s.lights.length);
  for (const l of s.lights) {
    b.i32(l.key).frame(l.viewerSpaceLocation).u32(l.color).f32(l.intensity).f32(l.falloff).f32(l.coneAngle);
  }
  for (const id of [s.defaultAnimation, s.defaultScript, s.defaultMotionTable, s.defaultSoundTable, s.defaultScriptTable]) {
    b.u32(id ?? 0);
  }
  return b.bytes();
}

export function writeEnvCell(c: EnvCell): Uint8Array {
  const b = new Bytes();
  b.u32(c.id).u32(c.flags).u32(c.secondId).u8(c.surfaces.length).u8(c.cellPortals.length).u16(c.visibleCells.length);
  for (const s of c.surfaces) b.u16(s);
  b.u16(c.environmentId).u16(c.cellStructure).frame(c.cellPosition);
  for (const p of c.cellPortals) b.u16(p.flags).u16(p.polygonId).u16(p.otherCellId).u16(p.otherPortalId);
  for (const v of c.visibleCells) b.u16(v);
  if (c.flags & 2) {
    b.u32(c.stabs.length);
    for (const s of c.stabs) b.u32(s.stabId).frame(s.position);
  }
  if (c.flags & 8) b.u32(c.restrictionId!);
  return b.bytes();
}

export function writeLandblock(lb: Landblock, padByte = 0): Uint8Array {
  const b = new Bytes();
  b.u32(lb.id).u32(lb.hasObjects);
  for (const t of lb.terrain) b.u16(t);
  b.raw(lb.heights);
  return b.pad(4, padByte).bytes();
}

function writeCellStruct(b: Bytes, s: CellStruct): void {
  b.u32(s.key).u32(s.polygons.length).u32(s.physicsPolygons.length).u32(s.portals.length);
  writeVertices(b, s.vertexType, s.vertices);
  writePolygonRecords(b, s.polygons);
  for (const p of s.portals) b.u16(p);
  b.pad(4);
  writeBsp(b, s.cellBsp);
  writePolygonRecords(b, s.physicsPolygons);
  writeBsp(b, s.physicsBsp);
  b.u32(s.drawingBsp ? 1 : 0);
  if (s.drawingBsp) writeBsp(b, s.drawingBsp);
  b.pad(4);
}

export function writeEnvironment(e: Environment): Uint8Array {
  const b = new Bytes();
  b.u32(e.id).u32(e.cells.length);
  for (const s of e.cells) writeCellStruct(b, s);
  return b.bytes();
}

export interface PaletteFixture {
  readonly id: number;
  /** 0xAARRGGBB each. */
  readonly colours: ArrayLike<number>;
}

export function writePalette(p: PaletteFixture): Uint8Array {
  const b = new Bytes().u32(p.id).u32(p.colours.length);
  for (let i = 0; i < p.colours.length; i++) b.u32(p.colours[i]!);
  return b.bytes();
}

export function writeSurfaceTexture(t: { id: number; category?: number; textureKind?: number; renderSurfaces: readonly number[] }): Uint8Array {
  const b = new Bytes().u32(t.id).u32(t.category ?? 0).u8(t.textureKind ?? 2).u32(t.renderSurfaces.length);
  for (const id of t.renderSurfaces) b.u32(id);
  return b.bytes();
}

export interface RenderSurfaceFixture {
  readonly id: number;
  readonly category?: number;
  readonly width: number;
  readonly height: number;
  readonly format: number;
  readonly data: Uint8Array;
  /** Written after the data for P8 (41) and INDEX16 (101) only. */
  readonly defaultPalette?: number;
  /** A data length field other than the data's own, for damaged records. */
  readonly dataLength?: number;
}

export function writeRenderSurface(r: RenderSurfaceFixture): Uint8Array {
  const b = new Bytes().u32(r.id).u32(r.category ?? 0).u32(r.width).u32(r.height).u32(r.format);
  b.u32(r.dataLength ?? r.data.length).raw(r.data);
  if (r.format === 41 || r.format === 101) b.u32(r.defaultPalette ?? 0);
  return b.bytes();
}

export interface SurfaceFixture {
  readonly flags: number;
  readonly textureId?: number;
  readonly paletteId?: number;
  /** 0xAARRGGBB, for surfaces without a texture. */
  readonly colour?: number;
  readonly translucency?: number;
  readonly luminosity?: number;
  readonly diffuse?: number;
}

export function writeSurface(s: SurfaceFixture): Uint8Array {
  const b = new Bytes().u32(s.flags);
  if (s.flags & 0x6) b.u32(s.textureId ?? 0).u32(s.paletteId ?? 0);
  else b.u32(s.colour ?? 0);
  return b.f32(s.translucency ?? 0).f32(s.luminosity ?? 0).f32(s.diffuse ?? 1).bytes();
}
