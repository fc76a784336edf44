// Following a Surface to its pixels in an open archive: Surface (0x08) -> SurfaceTexture (0x05) ->
// its first RenderSurface (0x06) -> the Palette (0x04) indexed formats need. Each record is sought in
// the namespaces in the caller's order (a high-resolution DAT's label first, then the portal's).

import type { ZepArchive } from '../zep/archive';
import { hex8 } from '../zep/errors';
import { RecordError } from './cursor';
import { decodePalette, type Palette } from './palette';
import { hasPalette } from './pixelFormat';
import { decodeRenderSurface, type RenderSurface } from './renderSurface';
import { decodeSurface, surfaceHasTexture, type Surface } from './surface';
import { decodeSurfaceTexture, type SurfaceTexture } from './surfaceTexture';
import { textureToRgba, type RgbaImage, type TextureOptions } from './textureRgba';

/** What the chain needs of an archive. */
export type SurfaceSource = Pick<ZepArchive, 'namespaces' | 'locate' | 'readFile'>;

export type ResolvedSurface =
  | { readonly kind: 'colour'; readonly surfaceId: number; readonly surface: Surface; readonly namespace: string; readonly colour: number }
  | {
      readonly kind: 'texture';
      readonly surfaceId: number;
      readonly surface: Surface;
      readonly namespace: string;
      readonly texture: SurfaceTexture;
      readonly renderSurface: RenderSurface;
      /** Where the RenderSurface was found. */
      readonly renderSurfaceNamespace: string;
      /** The Surface's palette when it names one, else the RenderSurface's default; none for other formats. */
      readonly palette: Palette | undefined;
    };

/** The first of `namespaces` (that the archive has) holding `fileId`. */
export async function findNamespace(archive: SurfaceSource, fileId: number, namespaces: readonly string[]): Promise<string | undefined> {
  for (const label of namespaces) {
    if (!archive.namespaces.some((ns) => ns.label === label)) continue;
    if ((await archive.locate(label, fileId)) >= 0) return label;
  }
  return undefined;
}

async function fetchRecord<T>(
  archive: SurfaceSource,
  namespaces: readonly string[],
  fileId: number,
  decode: (bytes: Uint8Array, id: number) => T,
  referrer: { kind: string; id: number; field: string; offset: number },
  what: string,
): Promise<{ record: T; namespace: string }> {
  const namespace = await findNamespace(archive, fileId, namespaces);
  if (namespace === undefined) {
    throw new RecordError('Missing', referrer.kind, referrer.id, referrer.field, referrer.offset, `${what} 0x${hex8(fileId)} is in none of ${namespaces.join(', ')}`);
  }
  return { record: decode(await archive.readFile(namespace, fileId), fileId), namespace };
}

/** Reads the Surface and, when it is textured, its texture, first RenderSurface and palette. */
export async function resolveSurface(archive: SurfaceSource, surfaceId: number, namespaces: readonly string[]): Promise<ResolvedSurface> {
  const found = await findNamespace(archive, surfaceId, namespaces);
  if (found === undefined) {
    throw new RecordError('Missing', 'Surface', surfaceId, '', 0, `Surface 0x${hex8(surfaceId)} is in none of ${namespaces.join(', ')}`);
  }
  const surface = decodeSurface(await archive.readFile(found, surfaceId), surfaceId);
  if (!surfaceHasTexture(surface)) return { kind: 'colour', surfaceId, surface, namespace: found, colour: surface.colour };
  const texture = await fetchRecord(archive, namespaces, surface.textureId, decodeSurfaceTexture, { kind: 'Surface', id: surfaceId, field: 'textureId', offset: 4 }, 'SurfaceTexture');
  const first = texture.record.renderSurfaces[0];
  if (first === undefined) {
    throw new RecordError('Missing', 'SurfaceTexture', surface.textureId, 'count', 9, 'the texture lists no RenderSurface');
  }
  const render = await fetchRecord(archive, namespaces, first, decodeRenderSurface, { kind: 'SurfaceTexture', id: surface.textureId, field: 'renderSurfaces[0]', offset: 13 }, 'RenderSurface');
  let palette: Palette | undefined;
  if (hasPalette(render.record.pixelFormat)) {
    const paletteId = surface.paletteId !== 0 ? surface.paletteId : render.record.defaultPalette ?? 0;
    const referrer =
      surface.paletteId !== 0
        ? { kind: 'Surface', id: surfaceId, field: 'paletteId', offset: 8 }
        : { kind: 'RenderSurface', id: first, field: 'defaultPalette', offset: 24 + render.record.data.length };
    palette = (await fetchRecord(archive, namespaces, paletteId, decodePalette, referrer, 'Palette')).record;
  }
  return {
    kind: 'texture',
    surfaceId,
    surface,
    namespace: found,
    texture: texture.record,
    renderSurface: render.record,
    renderSurfaceNamespace: render.namespace,
    palette,
  };
}

/** 0xAARRGGBB as one RGBA pixel. */
export function argbToRgba(colour: number): Uint8Array {
  return Uint8Array.of((colour >>> 16) & 0xff, (colour >>> 8) & 0xff, colour & 0xff, colour >>> 24);
}

/** A Surface's image: its texture as RGBA, or a 1 x 1 image of its colour. */
export async function surfaceToRgba(
  archive: SurfaceSource,
  surfaceId: number,
  namespaces: readonly string[],
  options: TextureOptions = {},
): Promise<RgbaImage & { readonly resolved: ResolvedSurface }> {
  const resolved = await resolveSurface(archive, surfaceId, namespaces);
  if (resolved.kind === 'colour') return { width: 1, height: 1, rgba: argbToRgba(resolved.colour), resolved };
  return { ...(await textureToRgba(resolved.renderSurface, resolved.palette, options)), resolved };
}
