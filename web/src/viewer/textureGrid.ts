// The texture browser: every RenderSurface of the archive as a thumbnail with its format, size and
// palette, in a grid that keeps only its visible cells in the DOM and decodes a texture only when
// its cell comes into view.

import { hex8, pixelFormatName, type ZepArchive } from '../zep';
import { paintRgba } from './rgbaCanvas';
import { textureLibrary, type TextureLibrary } from './textureLibrary';

const RENDER_SURFACE_TYPE = 0x06;
const CELL_WIDTH = 140;
const CELL_HEIGHT = 156;
const THUMB = 96;
/** Decodes in flight at once; more would only delay the ones the user is looking at. */
const CONCURRENCY = 3;
/** Thumbnails kept (about 36 KiB each). */
const THUMB_CACHE = 3000;

interface Thumb {
  readonly state: 'done' | 'error';
  readonly canvas?: HTMLCanvasElement;
  readonly caption: string[];
  readonly title: string;
}

export interface TextureGridOptions {
  onSelect?(entryIndex: number): void;
  onProgress?(decoded: number, total: number): void;
}

export class TextureGrid {
  readonly element: HTMLElement;
  private readonly viewport: HTMLElement;
  private readonly spacer: HTMLElement;
  private readonly layer: HTMLElement;
  /** Entry positions of the RenderSurfaces, in index order. */
  readonly items: Uint32Array;
  private readonly library: TextureLibrary;
  private readonly thumbs = new Map<number, Thumb>();
  private readonly queued = new Set<number>();
  private readonly pool: HTMLElement[] = [];
  private visible = new Set<number>();
  private running = 0;
  private selected = -1;
  private frame = 0;

  constructor(
    private readonly archive: ZepArchive,
    private readonly options: TextureGridOptions = {},
  ) {
    this.library = textureLibrary(archive);
    const items: number[] = [];
    for (let i = 0; i < archive.entryCount; i++) if (archive.fileTypeAt(i) === RENDER_SURFACE_TYPE) items.push(i);
    this.items = Uint32Array.from(items);
    this.element = document.createElement('div');
    this.element.className = 'tg';
    this.element.dataset.testid = 'texture-grid';
    this.viewport = document.createElement('div');
    this.viewport.className = 'tg-viewport';
    this.spacer = document.createElement('div');
    this.layer = document.createElement('div');
    this.layer.className = 'tg-layer';
    this.viewport.append(this.spacer, this.layer);
    this.element.append(this.viewport);
    this.viewport.addEventListener('scroll', () => this.schedule());
    this.viewport.addEventListener('click', (event) => {
      const cell = (event.target as HTMLElement).closest<HTMLElement>('.tg-cell');
      if (cell?.dataset.item === undefined) return;
      this.selected = Number(cell.dataset.item);
      this.render();
      this.options.onSelect?.(this.items[this.selected]!);
    });
    new ResizeObserver(() => this.schedule()).observe(this.viewport);
  }

  get decoded(): number {
    return this.thumbs.size;
  }

  private schedule(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  render(): void {
    const width = this.viewport.clientWidth || 600;
    const height = this.viewport.clientHeight || 400;
    const columns = Math.max(1, Math.floor(width / CELL_WIDTH));
    const rows = Math.ceil(this.items.length / columns);
    this.spacer.style.height = `${rows * CELL_HEIGHT}px`;
    const firstRow = Math.floor(this.viewport.scrollTop / CELL_HEIGHT);
    const lastRow = Math.min(rows - 1, Math.floor((this.viewport.scrollTop + height) / CELL_HEIGHT));
    const first = firstRow * columns;
    const end = Math.min(this.items.length, (lastRow + 1) * columns);
    this.visible = new Set();
    for (let item = first; item < end; item++) this.visible.add(item);
    while (this.pool.length < end - first) {
      const cell = document.createElement('div');
      cell.className = 'tg-cell';
      cell.dataset.testid = 'texture-cell';
      const thumb = document.createElement('canvas');
      thumb.className = 'tg-thumb';
      const caption = document.createElement('div');
      caption.className = 'tg-caption';
      cell.append(thumb, caption);
      this.layer.append(cell);
      this.pool.push(cell);
    }
    this.pool.forEach((cell, slot) => {
      const item = first + slot;
      if (item >= end) {
        cell.hidden = true;
        return;
      }
      cell.hidden = false;
      cell.style.transform = `translate(${(item % columns) * CELL_WIDTH}px, ${Math.floor(item / columns) * CELL_HEIGHT}px)`;
      cell.classList.toggle('selected', item === this.selected);
      if (cell.dataset.item === String(item) && cell.dataset.state !== 'loading') return;
      cell.dataset.item = String(item);
      this.fill(cell, item);
    });
    for (let item = first; item < end; item++) if (!this.thumbs.has(item)) this.request(item);
  }

  private fill(cell: HTMLElement, item: number): void {
    const canvas = cell.firstElementChild as HTMLCanvasElement;
    const caption = cell.lastElementChild as HTMLElement;
    const thumb = this.thumbs.get(item);
    const entry = this.items[item]!;
    const id = `0x${hex8(this.archive.fileIdAt(entry))}`;
    cell.dataset.state = thumb?.state ?? 'loading';
    cell.title = thumb?.title ?? id;
    canvas.width = canvas.height = THUMB;
    const context = canvas.getContext('2d')!;
    context.clearRect(0, 0, THUMB, THUMB);
    if (thumb?.canvas !== undefined) context.drawImage(thumb.canvas, 0, 0);
    caption.replaceChildren(
      ...(thumb?.caption ?? [id, '…']).map((line) => {
        const div = document.createElement('div');
        div.textContent = line;
        return div;
      }),
    );
  }

  private request(item: number): void {
    if (this.queued.has(item)) return;
    this.queued.add(item);
    this.pump();
  }

  private pump(): void {
    while (this.running < CONCURRENCY) {
      // The user's view first: anything scrolled away waits until it is seen again.
      const next = [...this.queued].find((item) => this.visible.has(item));
      if (next === undefined) {
        this.queued.clear();
        return;
      }
      this.queued.delete(next);
      this.running++;
      void this.decode(next).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  private async decode(item: number): Promise<void> {
    const entry = this.archive.entry(this.items[item]!);
    const id = `0x${hex8(entry.fileId)}`;
    let thumb: Thumb;
    try {
      const image = await this.library.renderSurfaceImage(entry.namespace, entry.fileId);
      const s = image.surface;
      const full = document.createElement('canvas');
      paintRgba(full, image);
      const small = document.createElement('canvas');
      small.width = small.height = THUMB;
      const scale = Math.min(THUMB / image.width, THUMB / image.height);
      const w = Math.max(1, Math.round(image.width * scale));
      const h = Math.max(1, Math.round(image.height * scale));
      const context = small.getContext('2d')!;
      // Enlarged texels stay sharp; reduced images are smoothed.
      context.imageSmoothingEnabled = scale < 1;
      context.drawImage(full, (THUMB - w) / 2, (THUMB - h) / 2, w, h);
      const format = pixelFormatName(s.pixelFormat) ?? String(s.pixelFormat);
      const caption = [id, `${format} ${s.width}×${s.height}`];
      if (s.defaultPalette !== null) caption.push(`palette 0x${hex8(s.defaultPalette)}`);
      thumb = { state: 'done', canvas: small, caption, title: `${entry.namespace}:${id}` };
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      thumb = { state: 'error', caption: [id, 'cannot decode'], title: `${entry.namespace}:${id}: ${message}` };
    }
    this.thumbs.set(item, thumb);
    if (this.thumbs.size > THUMB_CACHE) {
      for (const key of this.thumbs.keys()) {
        if (!this.visible.has(key)) {
          this.thumbs.delete(key);
          break;
        }
      }
    }
    this.options.onProgress?.(this.thumbs.size, this.items.length);
    const cell = this.pool.find((c) => c.dataset.item === String(item) && !c.hidden);
    if (cell !== undefined) this.fill(cell, item);
  }
}
