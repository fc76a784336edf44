// The picture beside an entry's details: a 3D model, a landblock's heightmap, or why there is none.

import { hex8, type ZepArchive, type ZepEntry } from '../zep';
import type { Layer, ModelView } from './modelView';
import { pictureOf, type Picture } from './pictures';
import { TERRAIN_COLOURS, paintLandblock, terrainCounts } from './terrain';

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
    if (picture.kind === 'none' && picture.message === '') {
      this.root.hidden = true;
      return;
    }
    this.root.hidden = false;
    this.root.dataset.kind = picture.kind;
    this.modelHost.hidden = picture.kind !== 'model';
    this.tools.hidden = picture.kind !== 'model';
    this.landblockCanvas.hidden = this.legend.hidden = picture.kind !== 'landblock';
    if (picture.kind === 'model') {
      this.model ??= new renderer!.ModelView(this.modelHost);
      const drawn = triangles(picture, 'drawing');
      // Pruned records keep only physics polygons: show those rather than an empty picture.
      const layers: Record<Layer, boolean> = { drawing: drawn > 0, physics: drawn === 0, sphere: true };
      for (const layer of LAYERS) {
        byId<HTMLInputElement>(`layer-${layer}`).checked = layers[layer];
        this.model.setVisible(layer, layers[layer]);
      }
      const radius = this.model.show(picture.parts);
      this.note.textContent = [
        `${picture.parts.length === 1 ? '' : `${picture.parts.length} parts, `}${drawn.toLocaleString('en-US')} drawing and ${triangles(picture, 'physics').toLocaleString('en-US')} physics triangles, bounding sphere radius ${radius.toPrecision(4)}`,
        ...picture.notes,
      ].join('; ');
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
    } else {
      this.note.textContent = picture.message;
    }
    this.root.dataset.picture = key;
  }
}
