// The picture beside an entry's details: a 3D model, a landblock's heightmap, or why there is none.

import { hex8, type ZepArchive, type ZepEntry } from '../zep';
import type { Layer, ModelView, SurfaceLooks } from './modelView';
import { pictureOf, type Picture } from './pictures';
import { TERRAIN_COLOURS, paintLandblock, terrainCounts } from './terrain';
import { paintRgba } from './rgbaCanvas';
import { textureLibrary, type SurfaceLook, type TextureLibrary } from './textureLibrary';

/** Largest side of a texture shown beside an entry, in CSS pixels. */
const IMAGE_PIXELS = 288;
const SWATCH = 16;
/** Missing surfaces named one by one in the note, at most. */
const MISSING_LISTED = 3;

function paintPalette(canvas: HTMLCanvasElement, colours: Uint32Array): void {
  const columns = 16;
  canvas.width = columns * SWATCH;
  canvas.height = Math.max(1, Math.ceil(colours.length / columns)) * SWATCH;
  const context = canvas.getContext('2d')!;
  colours.forEach((c, i) => {
    context.fillStyle = `rgba(${(c >>> 16) & 0xff}, ${(c >>> 8) & 0xff}, ${c & 0xff}, ${(c >>> 24) / 255})`;
    context.fillRect((i % columns) * SWATCH, Math.floor(i / columns) * SWATCH, SWATCH, SWATCH);
  });
}

const LANDBLOCK_PIXELS = 288;
const LAYERS: readonly Layer[] = ['drawing', 'physics', 'sphere'];

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (element === null) throw new Error(`page lacks #${id}`);
  return element as T;
}

function triangles(picture: Extract<Picture, { kind: 'model' }>, which: 'drawing' | 'physics'): number {
  return picture.parts.reduce((sum, part) => sum + part.mesh[which].indices.length / 3, 0);
}

export class PicturePanel {
  private readonly root = byId('picture');
  private readonly modelHost = byId('model-host');
  private readonly landblockCanvas = byId<HTMLCanvasElement>('landblock-canvas');
  private readonly legend = byId('terrain-legend');
  private readonly tools = byId('picture-tools');
  private readonly note = byId('picture-note');
  private readonly imageCanvas = byId<HTMLCanvasElement>('texture-canvas');
  /** The archive whose textures the model view holds on the GPU. */
  private library: TextureLibrary | undefined;
  /** Made on the first model: WebGL contexts are few, so one serves every archive and entry. */
  private model: ModelView | undefined;
  private token = 0;

  constructor() {
    for (const layer of LAYERS) {
      byId<HTMLInputElement>(`layer-${layer}`).addEventListener('change', (event) => {
        this.model?.setVisible(layer, (event.target as HTMLInputElement).checked);
      });
    }
  }

  clear(): void {
    this.token++;
    this.root.hidden = true;
    delete this.root.dataset.picture;
  }

  /** Draws the entry's picture; a later call or clear() makes an unfinished one give up. */
  async show(archive: ZepArchive, entry: ZepEntry, payload: Uint8Array): Promise<void> {
    const token = ++this.token;
    const key = `${entry.namespace}:0x${hex8(entry.fileId)}`;
    this.root.dataset.picture = '';
    let picture: Picture;
    try {
      picture = await pictureOf(archive, entry, payload);
    } catch (error) {
      picture = { kind: 'none', message: `No picture: ${error instanceof Error ? error.message : String(error)}` };
    }
    // The renderer is most of the viewer's code: fetched when the first model is shown.
    const renderer = picture.kind === 'model' && this.model === undefined ? await import('./modelView') : undefined;
    if (token !== this.token) return;
    let looks: SurfaceLooks = new Map();
    let decoded = 0;
    if (picture.kind === 'model') {
      // ?s3tc=off draws DXT textures decoded, as browsers without S3TC do.
      this.model ??= new renderer!.ModelView(this.modelHost, { compressed: new URLSearchParams(location.search).get('s3tc') !== 'off' });
      const library = textureLibrary(archive);
      if (this.library !== library) {
        this.model.forgetTextures();
        this.library = library;
      }
      const before = library.decodes;
      const ids = [...new Set(picture.parts.flatMap((part) => part.surfaces ?? []))];
      const compressed = this.model.compressedTextures;
      looks = new Map(await Promise.all(ids.map(async (id) => [id, await library.surfaceLook(id, compressed)] as [number, SurfaceLook])));
      decoded = library.decodes - before;
      if (token !== this.token) return;
    }
    if (picture.kind === 'none' && picture.message === '') {
      this.root.hidden = true;
      return;
    }
    this.root.hidden = false;
    this.root.dataset.kind = picture.kind;
    this.modelHost.hidden = picture.kind !== 'model';
    this.tools.hidden = picture.kind !== 'model';
    this.landblockCanvas.hidden = this.legend.hidden = picture.kind !== 'landblock';
    this.imageCanvas.hidden = picture.kind !== 'image' && picture.kind !== 'palette';
    delete this.root.dataset.decodes;
    if (picture.kind === 'model' && this.model !== undefined) {
      const drawn = triangles(picture, 'drawing');
      // Pruned records keep only physics polygons: show those rather than an empty picture.
      const layers: Record<Layer, boolean> = { drawing: drawn > 0, physics: drawn === 0, sphere: true };
      for (const layer of LAYERS) {
        byId<HTMLInputElement>(`layer-${layer}`).checked = layers[layer];
        this.model.setVisible(layer, layers[layer]);
      }
      const radius = this.model.show(picture.parts, looks);
      const missing = [...looks].filter((entry): entry is [number, Extract<SurfaceLook, { kind: 'missing' }>] => entry[1].kind === 'missing');
      const textured = [...looks.values()].filter((look) => look.kind === 'texture');
      // Polygons whose surface index lies past their record's list.
      const unlisted = new Set(
        picture.parts.flatMap((part) => (part.surfaces === undefined ? [] : part.mesh.drawing.groups.filter((g) => g.surface < 0 || g.surface >= part.surfaces!.length).map((g) => g.surface))),
      );
      const missingNote = [
        ...(unlisted.size === 0 ? [] : [`surface indices past the record's list drawn grey: ${[...unlisted].sort((a, b) => a - b).join(', ')}`]),
        ...(missing.length === 0
          ? []
          : [
              `${missing.length} ${missing.length === 1 ? 'surface' : 'surfaces'} drawn grey: ` +
                missing.slice(0, MISSING_LISTED).map(([id, look]) => `0x${hex8(id)} (${look.reason})`).join(', ') +
                (missing.length > MISSING_LISTED ? ', …' : ''),
            ]),
      ];
      this.note.textContent = [
        `${picture.parts.length === 1 ? '' : `${picture.parts.length} parts, `}${drawn.toLocaleString('en-US')} drawing and ${triangles(picture, 'physics').toLocaleString('en-US')} physics triangles, bounding sphere radius ${radius.toPrecision(4)}`,
        ...picture.notes,
        ...missingNote,
      ].join('; ');
      // For tests and the curious: what this picture cost in texture decoding.
      this.root.dataset.decodes = String(decoded);
      this.root.dataset.textures = String(textured.length);
      this.root.dataset.compressed = String(textured.filter((look) => look.kind === 'texture' && look.image.dxt !== undefined).length);
      this.root.dataset.missing = String(missing.length);
    } else if (picture.kind === 'landblock') {
      const canvas = this.landblockCanvas;
      canvas.width = canvas.height = LANDBLOCK_PIXELS;
      const context = canvas.getContext('2d')!;
      const image = context.createImageData(LANDBLOCK_PIXELS, LANDBLOCK_PIXELS);
      paintLandblock(image, picture.landblock, 0, 0, LANDBLOCK_PIXELS);
      context.putImageData(image, 0, 0);
      this.legend.replaceChildren(
        ...terrainCounts(picture.landblock).map(([type, points]) => {
          const item = document.createElement('li');
          const swatch = document.createElement('span');
          swatch.className = 'swatch';
          swatch.style.background = `rgb(${TERRAIN_COLOURS[type]!.join(',')})`;
          item.append(swatch, `type ${type}: ${points} points`);
          return item;
        }),
      );
      const heights = picture.landblock.heights;
      this.note.textContent = `heights ${Math.min(...heights)} to ${Math.max(...heights)}; north up, lit from the north-west; roads in brown`;
    } else if (picture.kind === 'image') {
      paintRgba(this.imageCanvas, picture.image);
      const scale = Math.max(1, Math.floor(IMAGE_PIXELS / Math.max(picture.image.width, picture.image.height)));
      this.imageCanvas.style.width = `${Math.min(IMAGE_PIXELS, picture.image.width * scale)}px`;
      this.note.textContent = picture.notes.join('; ');
    } else if (picture.kind === 'palette') {
      paintPalette(this.imageCanvas, picture.colours);
      this.imageCanvas.style.width = `${this.imageCanvas.width}px`;
      this.note.textContent = picture.notes.join('; ');
    } else if (picture.kind === 'none') {
      this.note.textContent = picture.message;
    }
    this.root.dataset.picture = key;
  }
}
