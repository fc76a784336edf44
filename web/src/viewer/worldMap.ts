// The world map: every landblock of a cell namespace painted into one canvas, north up, loaded in
// batches through the reader's merged reads, so that neighbouring landblocks share requests.

import { decodeLandblock, type ZepArchive } from '../zep';
import { paintLandblock } from './terrain';

const LANDBLOCK_TYPE = 0xfe;
/** Landblocks per readMany call: one call's ranges are merged, and progress shows between calls. */
const BATCH = 256;
const IN_FLIGHT = 4;
/** The map's longer side in pixels, before the tile size is rounded down to whole pixels. */
const MAP_PIXELS = 1020;

export interface WorldProgress {
  readonly loaded: number;
  readonly total: number;
  readonly failed: number;
  /** Since the map was started. */
  readonly ms: number;
  /** Payload requests the reader made for the map (after merging). */
  readonly requests: number;
}

export interface WorldMapOptions {
  /** The landblock at index record `index` was clicked. */
  onSelect(index: number): void;
  onProgress(progress: WorldProgress): void;
}

export class WorldMap {
  private token = 0;
  private layout: { namespace: string; minX: number; maxY: number; tile: number } | undefined;

  constructor(
    private readonly archive: ZepArchive,
    private readonly canvas: HTMLCanvasElement,
    private readonly mark: HTMLElement,
    private readonly options: WorldMapOptions,
  ) {
    canvas.addEventListener('click', (event) => this.click(event));
    const host = canvas.closest<HTMLElement>('.world-host');
    if (host !== null) new ResizeObserver(() => this.fit(host)).observe(host);
  }

  /** Scales the map to the largest size that fits its host whole, keeping square landblocks. */
  private fit(host: HTMLElement): void {
    const scale = Math.min((host.clientWidth - 8) / this.canvas.width, (host.clientHeight - 8) / this.canvas.height);
    if (!(scale > 0)) return;
    this.canvas.style.width = `${Math.floor(this.canvas.width * scale)}px`;
    this.canvas.style.height = `${Math.floor(this.canvas.height * scale)}px`;
  }

  /** Namespaces holding landblocks, the only ones a map can be drawn of. */
  static namespaces(archive: ZepArchive): string[] {
    return archive.namespaces
      .filter((ns) => {
        for (let i = ns.firstEntry; i < ns.firstEntry + ns.entryCount; i++) if (archive.fileTypeAt(i) === LANDBLOCK_TYPE) return true;
        return false;
      })
      .map((ns) => ns.label);
  }

  async draw(namespace: string): Promise<void> {
    const token = ++this.token;
    const a = this.archive;
    const ns = a.namespaces.find((n) => n.label === namespace)!;
    const ids: number[] = [];
    for (let i = ns.firstEntry; i < ns.firstEntry + ns.entryCount; i++) if (a.fileTypeAt(i) === LANDBLOCK_TYPE) ids.push(a.fileIdAt(i));
    let minX = 255, maxX = 0, minY = 255, maxY = 0;
    for (const id of ids) {
      const x = id >>> 24;
      const y = (id >>> 16) & 0xff;
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    const columns = Math.max(1, maxX - minX + 1);
    const rows = Math.max(1, maxY - minY + 1);
    const tile = Math.max(1, Math.min(64, Math.floor(MAP_PIXELS / Math.max(columns, rows))));
    this.canvas.width = columns * tile;
    this.canvas.height = rows * tile;
    this.layout = { namespace, minX, maxY, tile };
    const host = this.canvas.closest<HTMLElement>('.world-host');
    if (host !== null) this.fit(host);
    this.mark.hidden = true;
    const context = this.canvas.getContext('2d')!;
    context.fillStyle = '#20242c';
    context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    const image = context.createImageData(tile, tile);
    let loaded = 0;
    let failed = 0;
    const started = performance.now();
    const requestsBefore = a.requestCounts.payloads;
    const report = () =>
      this.options.onProgress({ loaded, total: ids.length, failed, ms: performance.now() - started, requests: a.requestCounts.payloads - requestsBefore });
    report();
    const batches: number[][] = [];
    for (let start = 0; start < ids.length; start += BATCH) batches.push(ids.slice(start, start + BATCH));
    const read = (batch: number[]): Promise<(Uint8Array | undefined)[]> =>
      a.readMany(batch.map((fileId) => ({ namespace, fileId }))).catch(() =>
        // One bad entry fails the whole call; read the batch one by one to keep the good ones.
        Promise.all(batch.map((fileId) => a.readFile(namespace, fileId).catch(() => undefined))),
      );
    // Several batches in flight keep the connections busy while the previous batch is painted.
    const pending: Promise<(Uint8Array | undefined)[]>[] = [];
    let next = 0;
    while (pending.length < IN_FLIGHT && next < batches.length) pending.push(read(batches[next++]!));
    for (const batch of batches) {
      const payloads = await pending.shift()!;
      if (token !== this.token) return;
      if (next < batches.length) pending.push(read(batches[next++]!));
      batch.forEach((id, i) => {
        const payload = payloads[i];
        try {
          if (payload === undefined) throw new Error('unreadable');
          paintLandblock(image, decodeLandblock(payload, id), 0, 0, tile);
          context.putImageData(image, ((id >>> 24) - minX) * tile, (maxY - ((id >>> 16) & 0xff)) * tile);
        } catch {
          failed++;
        }
      });
      loaded += batch.length;
      report();
    }
  }

  /** Outlines the landblock of `fileId` when the map shows its namespace. */
  highlight(namespace: string, fileId: number): void {
    const l = this.layout;
    if (l === undefined || l.namespace !== namespace) return;
    const x = (fileId >>> 24) - l.minX;
    const y = l.maxY - ((fileId >>> 16) & 0xff);
    const columns = this.canvas.width / l.tile;
    const rows = this.canvas.height / l.tile;
    if (x < 0 || x >= columns || y < 0 || y >= rows) return;
    Object.assign(this.mark.style, { left: `${(100 * x) / columns}%`, top: `${(100 * y) / rows}%`, width: `${100 / columns}%`, height: `${100 / rows}%` });
    this.mark.hidden = false;
  }

  private click(event: MouseEvent): void {
    const l = this.layout;
    if (l === undefined) return;
    const rect = this.canvas.getBoundingClientRect();
    const x = Math.floor(((event.clientX - rect.left) / rect.width) * (this.canvas.width / l.tile));
    const y = Math.floor(((event.clientY - rect.top) / rect.height) * (this.canvas.height / l.tile));
    const fileId = (((l.minX + x) << 24) | ((l.maxY - y) << 16) | 0xffff) >>> 0;
    const index = this.archive.indexOf(l.namespace, fileId);
    if (index >= 0) this.options.onSelect(index);
  }

}
