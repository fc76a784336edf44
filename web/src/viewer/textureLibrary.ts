// The textures of one archive, as the viewer draws them: Surfaces followed to their pixels once and
// kept, so that a model's second appearance (or a part used twice) decodes nothing. DXT data goes
// to the GPU as it is stored where the browser can take it; everything else is decoded to RGBA.

import {
  argbToRgba,
  checkTexture,
  decodePalette,
  decodeRenderSurface,
  decodeSurfaceTexture,
  findNamespace,
  hex8,
  isDxt,
  resolveSurface,
  textureToRgba,
  type Palette,
  type RenderSurface,
  type RgbaImage,
  type Surface,
  type ZepArchive,
} from '../zep';

/** Pixels ready for a GPU: RGBA, or S3TC blocks as stored. */
export interface TextureImage {
  /** Names the decoded pixels: the RenderSurface's namespace and id, and the palette used. */
  readonly key: string;
  readonly width: number;
  readonly height: number;
  readonly rgba?: Uint8Array;
  readonly dxt?: { readonly format: number; readonly data: Uint8Array };
}

export type SurfaceLook =
  | { readonly kind: 'colour'; readonly surface: Surface; readonly rgba: Uint8Array }
  | { readonly kind: 'texture'; readonly surface: Surface; readonly image: TextureImage }
  | { readonly kind: 'missing'; readonly reason: string };

export interface RenderSurfaceImage extends RgbaImage {
  readonly surface: RenderSurface;
  /** The palette an indexed format was drawn with. */
  readonly palette?: Palette;
}

/** Decoded RGBA kept per archive, least recently used dropped first past this many bytes. */
const RGBA_BUDGET = 256 * 1024 * 1024;

/**
 * Where textures are sought: a high-resolution DAT converted under a label of its own first, then
 * the portal database, then the rest.
 */
export function textureNamespaces(archive: ZepArchive): string[] {
  const labels = archive.namespaces.map((ns) => ns.label);
  const usual = ['eor/portal', 'eor/cell'];
  return [...labels.filter((l) => !usual.includes(l)), ...usual.filter((l) => labels.includes(l))];
}

export class TextureLibrary {
  /** Textures decoded to RGBA so far: a cache hit adds nothing. */
  decodes = 0;
  readonly namespaces: readonly string[];
  private readonly looks = new Map<string, Promise<SurfaceLook>>();
  private readonly rgba = new Map<string, { promise: Promise<RenderSurfaceImage>; bytes: number }>();
  private rgbaBytes = 0;

  constructor(readonly archive: ZepArchive) {
    this.namespaces = textureNamespaces(archive);
  }

  /** How Surface `surfaceId` is drawn; a chain that breaks gives a 'missing' look with the reason. */
  surfaceLook(surfaceId: number, compressed: boolean): Promise<SurfaceLook> {
    const key = `${surfaceId}:${compressed}`;
    let look = this.looks.get(key);
    if (look === undefined) {
      look = this.resolveLook(surfaceId, compressed);
      this.looks.set(key, look);
    }
    return look;
  }

  /** A RenderSurface entry's pixels, with the palette its format needs (its default one unless given). */
  renderSurfaceImage(namespace: string, fileId: number, paletteId?: number): Promise<RenderSurfaceImage> {
    const key = `${namespace}:${hex8(fileId)}:${paletteId ?? 'default'}`;
    const cached = this.rgba.get(key);
    if (cached !== undefined) {
      // Most recently used last.
      this.rgba.delete(key);
      this.rgba.set(key, cached);
      return cached.promise;
    }
    const entry = { promise: this.decodeEntry(namespace, fileId, paletteId), bytes: 0 };
    this.rgba.set(key, entry);
    entry.promise.then(
      (image) => {
        if (this.rgba.get(key) !== entry) return;
        entry.bytes = image.rgba.length;
        this.rgbaBytes += entry.bytes;
        for (const [k, e] of this.rgba) {
          if (this.rgbaBytes <= RGBA_BUDGET || k === key) break;
          this.rgba.delete(k);
          this.rgbaBytes -= e.bytes;
        }
      },
      () => this.rgba.get(key) === entry && this.rgba.delete(key),
    );
    return entry.promise;
  }

  /** A SurfaceTexture's first RenderSurface as RGBA (terrain names its textures so, not by Surface). */
  async surfaceTextureImage(textureId: number): Promise<RenderSurfaceImage> {
    const namespace = await findNamespace(this.archive, textureId, this.namespaces);
    if (namespace === undefined) throw new Error(`SurfaceTexture 0x${hex8(textureId)} is in none of ${this.namespaces.join(', ')}`);
    const first = decodeSurfaceTexture(await this.archive.readFile(namespace, textureId), textureId).renderSurfaces[0];
    if (first === undefined) throw new Error(`SurfaceTexture 0x${hex8(textureId)} lists no RenderSurface`);
    const found = await findNamespace(this.archive, first, this.namespaces);
    if (found === undefined) throw new Error(`RenderSurface 0x${hex8(first)} of SurfaceTexture 0x${hex8(textureId)} is in none of ${this.namespaces.join(', ')}`);
    return this.renderSurfaceImage(found, first);
  }

  async palette(fileId: number): Promise<{ palette: Palette; namespace: string }> {
    for (const namespace of this.namespaces) {
      if ((await this.archive.locate(namespace, fileId)) >= 0) {
        return { palette: decodePalette(await this.archive.readFile(namespace, fileId), fileId), namespace };
      }
    }
    throw new Error(`Palette 0x${hex8(fileId)} is in none of ${this.namespaces.join(', ')}`);
  }

  private async decodeEntry(namespace: string, fileId: number, paletteId?: number): Promise<RenderSurfaceImage> {
    const surface = decodeRenderSurface(await this.archive.readFile(namespace, fileId), fileId);
    const wanted = paletteId ?? surface.defaultPalette ?? 0;
    const palette = surface.defaultPalette === null || wanted === 0 ? undefined : (await this.palette(wanted)).palette;
    this.decodes++;
    const image = await textureToRgba(surface, palette);
    return { ...image, surface, ...(palette !== undefined ? { palette } : {}) };
  }

  private async resolveLook(surfaceId: number, compressed: boolean): Promise<SurfaceLook> {
    try {
      const resolved = await resolveSurface(this.archive, surfaceId, this.namespaces);
      if (resolved.kind === 'colour') return { kind: 'colour', surface: resolved.surface, rgba: argbToRgba(resolved.colour) };
      const rs = resolved.renderSurface;
      const key = `${resolved.renderSurfaceNamespace}:${hex8(rs.id)}:${resolved.palette === undefined ? '' : hex8(resolved.palette.id)}`;
      // WebGL takes S3TC blocks only for whole blocks at level 0.
      if (compressed && isDxt(rs.pixelFormat) && rs.width % 4 === 0 && rs.height % 4 === 0) {
        checkTexture(rs);
        return { kind: 'texture', surface: resolved.surface, image: { key, width: rs.width, height: rs.height, dxt: { format: rs.pixelFormat, data: rs.data } } };
      }
      const image = await this.renderSurfaceImage(resolved.renderSurfaceNamespace, rs.id, resolved.palette?.id ?? 0);
      return { kind: 'texture', surface: resolved.surface, image: { key, width: image.width, height: image.height, rgba: image.rgba } };
    } catch (error) {
      return { kind: 'missing', reason: error instanceof Error ? error.message : String(error) };
    }
  }
}

const libraries = new WeakMap<ZepArchive, TextureLibrary>();

/** The one library of an archive. */
export function textureLibrary(archive: ZepArchive): TextureLibrary {
  let library = libraries.get(archive);
  if (library === undefined) libraries.set(archive, (library = new TextureLibrary(archive)));
  return library;
}
