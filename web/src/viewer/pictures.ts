// What the viewer draws for an entry: the decoded record turned into placed meshes, a landblock, or
// a sentence saying why there is no picture. Related records (a setup's parts, a cell's
// Environment) are fetched through the reader, all at once.

import {
  cellStructMesh,
  decodePalette,
  decodeSurface,
  decodeSurfaceTexture,
  pixelFormatName,
  SURFACE_ID_BASE,
  surfaceHasTexture,
  surfaceToRgba,
  decodeEnvCell,
  decodeEnvironment,
  decodeGfxObj,
  decodeLandblock,
  decodeSetup,
  gfxObjMesh,
  hex8,
  recordKind,
  type Environment,
  type Landblock,
  type PlacementFrame,
  type RecordKind,
  type RgbaImage,
  type SetupModel,
  type ZepArchive,
  type ZepEntry,
} from '../zep';
import type { PlacedMesh } from './modelView';
import { textureLibrary } from './textureLibrary';

export type Picture =
  | { readonly kind: 'model'; readonly record: RecordKind; readonly parts: readonly PlacedMesh[]; readonly notes: readonly string[] }
  | { readonly kind: 'landblock'; readonly landblock: Landblock }
  | { readonly kind: 'image'; readonly image: RgbaImage; readonly notes: readonly string[] }
  | { readonly kind: 'palette'; readonly colours: Uint32Array; readonly notes: readonly string[] }
  | { readonly kind: 'none'; readonly message: string };

/** A record's surface list, or none when it is empty (pruned forms drop it): then one colour per index. */
const surfaceList = (ids: readonly number[]): { surfaces?: readonly number[] } => (ids.length > 0 ? { surfaces: ids } : {});

/** Placement key of a setup's resting pose. */
const DEFAULT_PLACEMENT = 0x65;
const ENVIRONMENT_TYPE = 0x0d000000;
/** Where Environments live when an archive keeps the usual labels. */
const PORTAL_NAMESPACE = 'eor/portal';

export function defaultPlacement(setup: SetupModel): PlacementFrame | undefined {
  return setup.placementFrames.find((p) => p.key === DEFAULT_PLACEMENT) ?? setup.placementFrames[0];
}

/** The namespace holding `fileId`: the entry's own first, then the portal namespace, then any. */
async function namespaceOf(archive: ZepArchive, fileId: number, preferred: readonly string[]): Promise<string | undefined> {
  const labels = [...new Set([...preferred, ...archive.namespaces.map((ns) => ns.label)])];
  for (const label of labels) {
    if (archive.namespaces.some((ns) => ns.label === label) && (await archive.locate(label, fileId)) >= 0) return label;
  }
  return undefined;
}

async function setupPicture(archive: ZepArchive, entry: ZepEntry, setup: SetupModel): Promise<Picture> {
  const placement = defaultPlacement(setup);
  const notes: string[] = [];
  const found = await Promise.all(setup.partIds.map((id) => archive.locate(entry.namespace, id)));
  const present = setup.partIds.flatMap((id, part) => (found[part]! >= 0 ? [{ id, part }] : []));
  const missing = setup.partIds.filter((_, part) => found[part]! < 0);
  if (missing.length > 0) notes.push(`parts not in the archive: ${missing.map((id) => `0x${hex8(id)}`).join(', ')}`);
  if (placement === undefined) notes.push('no placement frames: parts drawn at the origin');
  const payloads = await archive.readMany(present.map(({ id }) => ({ namespace: entry.namespace, fileId: id })));
  const parts: PlacedMesh[] = present.map(({ id, part }, i) => {
    const frame = placement?.frames[part];
    const scale = setup.defaultScales[part];
    const obj = decodeGfxObj(payloads[i]!, id);
    return {
      mesh: gfxObjMesh(obj),
      ...surfaceList(obj.surfaces),
      ...(frame !== undefined ? { frame } : {}),
      ...(scale !== undefined ? { scale } : {}),
    };
  });
  if (parts.length === 0) return { kind: 'none', message: `Setup has ${setup.partIds.length} parts and none is in the archive.` };
  return { kind: 'model', record: 'SetupModel', parts, notes };
}

function environmentPicture(environment: Environment): Picture {
  // Each structure has its own origin; side by side along x they do not hide one another.
  const parts: PlacedMesh[] = [];
  let x = 0;
  for (const cell of environment.cells) {
    const mesh = cellStructMesh(cell);
    let low = Infinity;
    let high = -Infinity;
    for (const m of [mesh.drawing, mesh.physics]) {
      for (let i = 0; i < m.positions.length; i += 3) {
        low = Math.min(low, m.positions[i]!);
        high = Math.max(high, m.positions[i]!);
      }
    }
    if (low > high) low = high = 0;
    const gap = parts.length === 0 ? 0 : Math.max(1, 0.1 * (high - low));
    x += gap - low;
    parts.push({ mesh, frame: { origin: { x, y: 0, z: 0 }, orientation: { w: 1, x: 0, y: 0, z: 0 } } });
    x += high;
  }
  if (parts.length === 0) return { kind: 'none', message: 'Environment holds no cell structures.' };
  const notes = environment.cells.length > 1 ? [`${environment.cells.length} cell structures, side by side from west to east in key order`] : [];
  return { kind: 'model', record: 'Environment', parts, notes };
}

function describe(image: RgbaImage, surface: { width: number; height: number; pixelFormat: number; defaultPalette: number | null }, palette?: number): string {
  const format = pixelFormatName(surface.pixelFormat) ?? `format ${surface.pixelFormat}`;
  const defaultPalette = surface.defaultPalette === null ? '' : `, default palette 0x${hex8(surface.defaultPalette)}`;
  const drawn = palette !== undefined && palette !== surface.defaultPalette ? `, drawn with palette 0x${hex8(palette)}` : '';
  return `${format}, ${image.width} x ${image.height}${defaultPalette}${drawn}`;
}

/** A texture record's image (a Surface's through its chain), or a palette's colours. */
async function texturePicture(archive: ZepArchive, entry: ZepEntry, payload: Uint8Array, kind: 'Palette' | 'SurfaceTexture' | 'RenderSurface' | 'Surface'): Promise<Picture> {
  const library = textureLibrary(archive);
  const id = entry.fileId;
  switch (kind) {
    case 'Palette': {
      const palette = decodePalette(payload, id);
      return { kind: 'palette', colours: palette.colours, notes: [`${palette.colours.length} colours`] };
    }
    case 'RenderSurface': {
      const image = await library.renderSurfaceImage(entry.namespace, id);
      return { kind: 'image', image, notes: [describe(image, image.surface, image.palette?.id)] };
    }
    case 'SurfaceTexture': {
      const texture = decodeSurfaceTexture(payload, id);
      const first = texture.renderSurfaces[0];
      if (first === undefined) return { kind: 'none', message: 'SurfaceTexture lists no RenderSurface.' };
      const namespace = await namespaceOf(archive, first, library.namespaces);
      if (namespace === undefined) return { kind: 'none', message: `RenderSurface 0x${hex8(first)} of this texture is not in the archive.` };
      const image = await library.renderSurfaceImage(namespace, first);
      const count = texture.renderSurfaces.length;
      return { kind: 'image', image, notes: [`RenderSurface ${namespace}:0x${hex8(first)}${count > 1 ? ` (first of ${count})` : ''}: ${describe(image, image.surface, image.palette?.id)}`] };
    }
    case 'Surface': {
      const surface = decodeSurface(payload, id);
      const flags = `flags 0x${surface.typeFlags.toString(16)}`;
      if (!surfaceHasTexture(surface)) {
        const image = await surfaceToRgba(archive, id, [entry.namespace]);
        return { kind: 'image', image, notes: [`solid colour 0x${hex8(surface.colour)}, ${flags}`] };
      }
      const image = await surfaceToRgba(archive, id, [entry.namespace, ...library.namespaces]);
      if (image.resolved.kind !== 'texture') throw new Error('Surface changed kind');
      const rs = image.resolved.renderSurface;
      return {
        kind: 'image',
        image,
        notes: [`texture 0x${hex8(surface.textureId)} -> RenderSurface ${image.resolved.renderSurfaceNamespace}:0x${hex8(rs.id)}: ${describe(image, rs, image.resolved.palette?.id)}, ${flags}, translucency ${surface.translucency}`],
      };
    }
  }
}

export async function pictureOf(archive: ZepArchive, entry: ZepEntry, payload: Uint8Array): Promise<Picture> {
  const kind = recordKind(entry.fileType);
  switch (kind) {
    case undefined:
    default:
      // Records with no picture of their own (motion, world description): the hex dump says it all.
      return { kind: 'none', message: '' };
    case 'Palette':
    case 'SurfaceTexture':
    case 'RenderSurface':
    case 'Surface':
      return texturePicture(archive, entry, payload, kind);
    case 'GfxObj': {
      const obj = decodeGfxObj(payload, entry.fileId);
      return { kind: 'model', record: kind, parts: [{ mesh: gfxObjMesh(obj), ...surfaceList(obj.surfaces) }], notes: [] };
    }
    case 'SetupModel':
      return setupPicture(archive, entry, decodeSetup(payload, entry.fileId));
    case 'Environment':
      return environmentPicture(decodeEnvironment(payload, entry.fileId));
    case 'Landblock':
      return { kind: 'landblock', landblock: decodeLandblock(payload, entry.fileId) };
    case 'EnvCell': {
      const cell = decodeEnvCell(payload, entry.fileId);
      const environmentId = (ENVIRONMENT_TYPE | cell.environmentId) >>> 0;
      const namespace = await namespaceOf(archive, environmentId, [PORTAL_NAMESPACE, entry.namespace]);
      if (namespace === undefined) {
        return { kind: 'none', message: `Environment 0x${hex8(environmentId)} of this cell is not in the archive; nothing to draw.` };
      }
      const environment = decodeEnvironment(await archive.readFile(namespace, environmentId), environmentId);
      const structure = environment.cells.find((c) => c.key === cell.cellStructure);
      if (structure === undefined) {
        return { kind: 'none', message: `Environment 0x${hex8(environmentId)} has no cell structure ${cell.cellStructure}; nothing to draw.` };
      }
      return {
        kind: 'model',
        record: kind,
        // The cell's list names Surfaces by their low 16 bits.
        parts: [{ mesh: cellStructMesh(structure), frame: cell.cellPosition, ...surfaceList(Array.from(cell.surfaces, (s) => (SURFACE_ID_BASE | s) >>> 0)) }],
        notes: [`structure ${cell.cellStructure} of Environment ${namespace}:0x${hex8(environmentId)}`],
      };
    }
  }
}
