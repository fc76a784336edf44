// The viewer page: opens an archive, shows its header, namespaces, entry table, payloads and kinematics.

import { ZepArchive, fileTypeName, hex8, type MotionKinematics, type Vec3 } from '../zep';
import { hexDump } from './hex';
import { PicturePanel } from './picturePanel';
import { TextureGrid } from './textureGrid';
import type { SceneView } from './sceneView';
import { VirtualTable, type SortState } from './virtualTable';
import { WorldMap } from './worldMap';

const PREVIEW_LIMIT = 64 * 1024;

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (element === null) throw new Error(`page lacks #${id}`);
  return element as T;
}

function setState(state: 'empty' | 'loading' | 'ready' | 'error'): void {
  document.body.dataset.state = state;
}

function fillList(list: HTMLElement, pairs: [string, string][]): void {
  list.replaceChildren(
    ...pairs.flatMap(([term, value]) => {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      return [dt, dd];
    }),
  );
}

function option(value: string, text: string): HTMLOptionElement {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = text;
  return element;
}

function number(value: number): string {
  return value.toLocaleString('en-US');
}

function count(value: number, singular: string, plural = `${singular}s`): string {
  return `${number(value)} ${value === 1 ? singular : plural}`;
}

function float(value: number): string {
  return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(7)));
}

function vec(value: Vec3 | null): string {
  return value === null ? '—' : `(${float(value.x)}, ${float(value.y)}, ${float(value.z)})`;
}

function flagsText(flags: number): string {
  const parts = [];
  if (flags & 1) parts.push('zstd');
  if (flags & 4) parts.push('pruned');
  if (flags & ~5) parts.push(`0x${flags.toString(16)}`);
  return parts.join(' ');
}

/** Parses the id filter: a hex prefix of the eight-digit id, with or without "0x". */
function idPrefix(text: string): { shift: number; value: number } | undefined | 'invalid' {
  const digits = text.trim().replace(/^0x/i, '');
  if (digits === '') return undefined;
  if (!/^[0-9a-f]{1,8}$/i.test(digits)) return 'invalid';
  return { shift: 4 * (8 - digits.length), value: parseInt(digits, 16) };
}

/** A landblock typed as XXYY or as its record's id XXYYFFFF (either with "0x"): its record's id. */
function landblockOf(text: string): number | undefined {
  const digits = text.trim().replace(/^0x/i, '');
  if (!/^([0-9a-f]{4}|[0-9a-f]{8})$/i.test(digits)) return undefined;
  return ((parseInt(digits.slice(0, 4), 16) << 16) | 0xffff) >>> 0;
}

class Viewer {
  private readonly table: VirtualTable;
  private rows: Uint32Array = new Uint32Array(0);
  private sort: SortState | undefined;
  private readonly sortKeys = new Map<string, Float64Array>();
  private previewToken = 0;
  private payloadUrl: string | undefined;

  private readonly world: WorldMap;
  private scene: Promise<SceneView> | undefined;
  private showPane: (pane: 'entries' | 'world' | 'textures' | 'scene') => void = () => {};

  constructor(
    private readonly archive: ZepArchive,
    private readonly label: string,
    openMs: number,
    private readonly picture: PicturePanel,
  ) {
    const a = archive;
    fillList(byId('header'), [
      ['Source', label],
      ['Version', String(a.header.version)],
      ['Entries', number(a.entryCount)],
      ['Namespaces', number(a.namespaces.length)],
      ['Payload bytes', number(a.header.namespaceTableOffset - 24)],
      ['Namespace table', `${number(a.header.namespaceTableSize)} B at ${number(a.header.namespaceTableOffset)}`],
      ['Index', `${number(a.entryCount * 60)} B at ${number(a.header.indexOffset)}`],
      ['Archive size', `${number(a.header.end)} B`],
      ['Index ready in', `${openMs.toFixed(1)} ms`],
    ]);

    const list = byId('namespaces');
    list.replaceChildren(
      ...a.namespaces.map((ns, i) => {
        const item = document.createElement('li');
        item.dataset.namespace = ns.label;
        const name = document.createElement('span');
        name.textContent = ns.label;
        const count = document.createElement('span');
        count.className = 'count';
        count.textContent = number(ns.entryCount);
        item.append(name, count);
        item.addEventListener('click', () => {
          const select = byId<HTMLSelectElement>('filter-namespace');
          select.value = select.value === String(i) ? '' : String(i);
          this.applyFilters();
        });
        return item;
      }),
    );

    const nsSelect = byId<HTMLSelectElement>('filter-namespace');
    nsSelect.replaceChildren(
      option('', 'All namespaces'),
      ...a.namespaces.map((ns, i) => option(String(i), `${ns.label} (${number(ns.entryCount)})`)),
    );
    const longestLabel = Math.max(9, ...a.namespaces.map((ns) => ns.label.length));
    const typeCounts = new Map<number, number>();
    for (let i = 0; i < a.entryCount; i++) {
      const type = a.fileTypeAt(i);
      typeCounts.set(type, (typeCounts.get(type) ?? 0) + 1);
    }
    const typeSelect = byId<HTMLSelectElement>('filter-type');
    typeSelect.replaceChildren(
      option('', 'All types'),
      ...[...typeCounts.entries()]
        .sort((x, y) => x[0] - y[0])
        .map(([type, count]) => option(String(type), `${fileTypeName(type)} (${number(count)})`)),
    );
    const idInput = byId<HTMLInputElement>('filter-id');
    idInput.value = '';
    nsSelect.onchange = typeSelect.onchange = () => this.applyFilters();
    idInput.oninput = () => this.applyFilters();

    this.table = new VirtualTable(
      [
        { key: 'index', title: '#', width: '4.5rem', numeric: true, sortable: true, cell: (i) => String(i) },
        { key: 'namespace', title: 'Namespace', width: `minmax(calc(${longestLabel}ch + 14px), 1fr)`, sortable: true, cell: (i) => a.namespaces[a.namespaceIndexAt(i)]!.label },
        { key: 'id', title: 'File id', width: '7.5rem', sortable: true, cell: (i) => `0x${hex8(a.fileIdAt(i))}` },
        { key: 'type', title: 'Type', width: '8.5rem', sortable: true, cell: (i) => fileTypeName(a.fileTypeAt(i)) },
        { key: 'size', title: 'Size', width: '5.5rem', numeric: true, sortable: true, cell: (i) => number(a.uncompressedSizeAt(i)) },
        { key: 'stored', title: 'Stored', width: '5.5rem', numeric: true, sortable: true, cell: (i) => number(a.storedSizeAt(i)) },
        { key: 'flags', title: 'Flags', width: '6rem', sortable: true, cell: (i) => flagsText(a.flagsAt(i)) },
        { key: 'offset', title: 'Offset', width: '6.5rem', numeric: true, sortable: true, cell: (i) => number(a.offsetAt(i)) },
      ],
      {
        testId: 'entry-table',
        onSelect: (row) => void this.preview(row),
        onSort: (state) => {
          this.sort = state;
          this.applyFilters();
        },
      },
    );
    byId('entry-table').replaceChildren(this.table.element);
    byId('entry').replaceChildren();
    this.picture.clear();
    this.world = this.setUpWorld();
    byId('hex').textContent = '';
    byId<HTMLButtonElement>('download').disabled = true;
    this.applyFilters();
    void this.showKinematics();
  }

  dispose(): void {
    if (this.payloadUrl !== undefined) URL.revokeObjectURL(this.payloadUrl);
    void this.scene?.then((view) => view.dispose());
  }

  /** Opens the Scene tab over landblock `landblockId` of `namespace` and its neighbours. */
  openScene(namespace: string, landblockId: number): void {
    byId<HTMLInputElement>('scene-id').value = hex8(landblockId).slice(0, 4);
    this.showPane('scene');
    void this.sceneView().then((view) => view.open(landblockId, namespace));
  }

  /** Made on the first scene: it brings the renderer, and a WebGL context of its own. */
  private sceneView(): Promise<SceneView> {
    this.scene ??= Promise.all([import('./sceneView'), import('../scene')]).then(([{ SceneView }, { buildLandblockScene }]) => {
      const archive = this.archive;
      const view = new SceneView(
        archive,
        (landblockId, signal) => buildLandblockScene(archive, landblockId, { signal }),
        { host: byId('scene-host'), status: byId('scene-status'), summary: byId('scene-summary'), objects: byId('scene-objects'), problems: byId('scene-problems') },
        // ?s3tc=off draws DXT textures decoded, as browsers without S3TC do.
        { compressed: new URLSearchParams(location.search).get('s3tc') !== 'off' },
      );
      view.setCellsVisible(byId<HTMLInputElement>('scene-cells').checked);
      view.setTerrainVisible(byId<HTMLInputElement>('scene-terrain').checked);
      view.setActive(!byId('scene-pane').hidden);
      return view;
    });
    return this.scene;
  }

  private setUpWorld(): WorldMap {
    const progress = byId<HTMLProgressElement>('world-progress');
    const status = byId('world-status');
    const canvas = byId<HTMLCanvasElement>('world-canvas');
    canvas.width = canvas.height = 1;
    canvas.dataset.state = 'empty';
    progress.value = 0;
    status.textContent = '';
    const world = new WorldMap(this.archive, canvas, byId('world-mark'), {
      onSelect: (index) => {
        void this.preview(index);
        const entry = this.archive.entry(index);
        this.openScene(entry.namespace, entry.fileId);
      },
      onProgress: ({ loaded, total, failed, ms, requests }) => {
        progress.max = Math.max(1, total);
        progress.value = loaded;
        const done = loaded === total;
        status.textContent =
          `${number(loaded)} of ${count(total, 'landblock')}${failed > 0 ? `, ${number(failed)} unreadable` : ''}` +
          (done ? ` in ${(ms / 1000).toFixed(1)} s, ${count(requests, 'request')}` : '');
        canvas.dataset.state = done ? 'done' : 'loading';
        canvas.dataset.ms = ms.toFixed(0);
        canvas.dataset.requests = String(requests);
      },
    });
    const select = byId<HTMLSelectElement>('world-namespace');
    const labels = WorldMap.namespaces(this.archive);
    select.replaceChildren(...labels.map((label) => option(label, label)));
    const draw = byId<HTMLButtonElement>('world-draw');
    draw.disabled = labels.length === 0;
    if (labels.length === 0) status.textContent = 'No namespace holds landblocks.';
    draw.onclick = () => void world.draw(select.value);
    const panes = ['entries', 'world', 'textures', 'scene'] as const;
    let grid: TextureGrid | undefined;
    const gridHost = byId('texture-grid-host');
    gridHost.replaceChildren();
    byId('texture-status').textContent = '';
    const show = (pane: (typeof panes)[number]) => {
      for (const name of panes) {
        byId(`${name}-pane`).hidden = pane !== name;
        byId(`tab-${name}`).setAttribute('aria-selected', String(pane === name));
      }
      // The first visit draws the map; later ones keep what is drawn.
      if (pane === 'world' && canvas.dataset.state === 'empty' && labels.length > 0) void world.draw(select.value);
      if (pane === 'textures') {
        grid ??= this.setUpTextures(gridHost);
        grid.render();
      }
      byId('main').dataset.pane = pane;
      // The scene renders only while it is seen.
      void this.scene?.then((view) => view.setActive(pane === 'scene'));
    };
    for (const name of panes) byId(`tab-${name}`).onclick = () => show(name);
    this.showPane = show;
    show('entries');
    const sceneId = byId<HTMLInputElement>('scene-id');
    sceneId.value = '';
    byId('scene-status').textContent = labels.length === 0 ? 'No namespace holds landblocks.' : 'Click a landblock on the world map, or type its id.';
    byId('scene-summary').textContent = '';
    byId('scene-host').replaceChildren();
    byId('scene-objects').replaceChildren();
    byId('scene-problems').replaceChildren();
    byId<HTMLFormElement>('scene-form').onsubmit = (event) => {
      event.preventDefault();
      const id = landblockOf(sceneId.value);
      if (id === undefined) {
        byId('scene-status').textContent = 'A landblock id is four hex digits (e.g. A9B4), or the eight of its record (A9B4FFFF).';
        return;
      }
      if (labels.length > 0) this.openScene(select.value || labels[0]!, id);
    };
    byId<HTMLInputElement>('scene-cells').onchange = (event) => void this.scene?.then((view) => view.setCellsVisible((event.target as HTMLInputElement).checked));
    byId<HTMLInputElement>('scene-terrain').onchange = (event) => void this.scene?.then((view) => view.setTerrainVisible((event.target as HTMLInputElement).checked));
    return world;
  }

  private setUpTextures(host: HTMLElement): TextureGrid {
    const status = byId('texture-status');
    const grid = new TextureGrid(this.archive, {
      onSelect: (index) => void this.preview(index),
      onProgress: (decoded, total) => {
        status.textContent = `${count(total, 'texture')} (RenderSurfaces), ${number(decoded)} decoded so far`;
      },
    });
    status.textContent = grid.items.length === 0 ? 'The archive holds no RenderSurfaces.' : `${count(grid.items.length, 'texture')} (RenderSurfaces)`;
    host.replaceChildren(grid.element);
    return grid;
  }

  private applyFilters(): void {
    const a = this.archive;
    const nsValue = byId<HTMLSelectElement>('filter-namespace').value;
    const typeValue = byId<HTMLSelectElement>('filter-type').value;
    const prefix = idPrefix(byId<HTMLInputElement>('filter-id').value);
    for (const item of byId('namespaces').children) {
      const el = item as HTMLElement;
      el.classList.toggle('active', nsValue !== '' && a.namespaces[Number(nsValue)]?.label === el.dataset.namespace);
    }
    const ns = nsValue === '' ? undefined : a.namespaces[Number(nsValue)];
    const start = ns?.firstEntry ?? 0;
    const end = ns === undefined ? a.entryCount : ns.firstEntry + ns.entryCount;
    const type = typeValue === '' ? undefined : Number(typeValue);
    let rows = new Uint32Array(end - start);
    let n = 0;
    if (prefix !== 'invalid') {
      for (let i = start; i < end; i++) {
        if (type !== undefined && a.fileTypeAt(i) !== type) continue;
        if (prefix !== undefined && (prefix.shift === 32 ? 0 : a.fileIdAt(i) >>> prefix.shift) !== prefix.value) continue;
        rows[n++] = i;
      }
    }
    rows = rows.subarray(0, n);
    if (this.sort !== undefined && this.sort.key !== 'index' && this.sort.key !== 'namespace') {
      const keys = this.sortKey(this.sort.key);
      rows.sort((x, y) => keys[x]! - keys[y]! || x - y);
    }
    if (this.sort?.descending) rows.reverse();
    this.rows = rows;
    this.table.setRows(rows);
    byId('shown').textContent =
      prefix === 'invalid' ? 'file id filter: hex digits only' : `${number(n)} of ${count(a.entryCount, 'entry', 'entries')}`;
  }

  /** One numeric sort key per entry for a column, computed once. */
  private sortKey(key: string): Float64Array {
    let keys = this.sortKeys.get(key);
    if (keys !== undefined) return keys;
    const a = this.archive;
    const get: Record<string, (i: number) => number> = {
      id: (i) => a.fileIdAt(i),
      type: (i) => a.fileTypeAt(i),
      size: (i) => a.uncompressedSizeAt(i),
      stored: (i) => a.storedSizeAt(i),
      flags: (i) => a.flagsAt(i),
      offset: (i) => a.offsetAt(i),
    };
    const f = get[key] ?? ((i: number) => i);
    keys = new Float64Array(a.entryCount);
    for (let i = 0; i < keys.length; i++) keys[i] = f(i);
    this.sortKeys.set(key, keys);
    return keys;
  }

  private async preview(index: number): Promise<void> {
    const token = ++this.previewToken;
    const entry = this.archive.entry(index);
    const details: [string, string][] = [
      ['Key', `${entry.namespace}:0x${hex8(entry.fileId)}`],
      ['Index record', String(index)],
      ['Type', `${fileTypeName(entry.fileType)} (0x${hex8(entry.fileType)})`],
      ['Size', `${number(entry.uncompressedSize)} B`],
      ['Stored', `${number(entry.storedSize)} B${entry.compressed ? ` (zstd, ${((100 * entry.storedSize) / entry.uncompressedSize).toFixed(1)}%)` : ''}`],
      ['Flags', `0x${entry.flags.toString(16)} ${flagsText(entry.flags)}`.trim()],
      ['Offset', number(entry.offset)],
    ];
    fillList(byId('entry'), details);
    this.picture.clear();
    this.world.highlight(entry.namespace, entry.fileId);
    const hex = byId('hex');
    const download = byId<HTMLButtonElement>('download');
    download.disabled = true;
    hex.textContent = 'Loading…';
    hex.dataset.entry = '';
    try {
      const payload = await this.archive.read(index);
      if (token !== this.previewToken) return;
      const note = payload.length > PREVIEW_LIMIT ? `\n… ${number(payload.length - PREVIEW_LIMIT)} more bytes (download to see all)` : '';
      hex.textContent = payload.length === 0 ? '(empty payload)' : hexDump(payload, PREVIEW_LIMIT) + note;
      hex.dataset.entry = `${entry.namespace}:0x${hex8(entry.fileId)}`;
      if (this.payloadUrl !== undefined) URL.revokeObjectURL(this.payloadUrl);
      this.payloadUrl = URL.createObjectURL(new Blob([payload.slice()]));
      download.disabled = false;
      void this.picture.show(this.archive, entry, payload);
      download.onclick = () => {
        const link = document.createElement('a');
        link.href = this.payloadUrl!;
        link.download = `${entry.namespace.replace(/[^\w.-]+/g, '_')}_${hex8(entry.fileId)}.bin`;
        link.click();
      };
    } catch (error) {
      if (token !== this.previewToken) return;
      hex.textContent = error instanceof Error ? error.message : String(error);
      hex.dataset.entry = 'error';
    }
  }

  private async showKinematics(): Promise<void> {
    const section = byId('kinematics');
    section.hidden = true;
    if (!this.archive.hasKinematics()) return;
    let asset: MotionKinematics;
    try {
      asset = (await this.archive.readKinematics())!;
    } catch (error) {
      section.hidden = false;
      byId('kinematics-summary').textContent = error instanceof Error ? error.message : String(error);
      byId('kin-setups').replaceChildren();
      byId('kin-cycles').replaceChildren();
      return;
    }
    section.hidden = false;
    const cycleTable: number[] = [];
    const cycleIndex: number[] = [];
    asset.tables.forEach((table, t) => {
      if (table.cycles.length === 0) {
        cycleTable.push(t);
        cycleIndex.push(-1);
      }
      table.cycles.forEach((_, c) => {
        cycleTable.push(t);
        cycleIndex.push(c);
      });
    });
    const cycleCount = asset.tables.reduce((sum, t) => sum + t.cycles.length, 0);
    byId('kinematics-summary').textContent =
      `${count(asset.setupDefaults.length, 'setup')} with a default motion table, ${count(asset.tables.length, 'motion table')}, ${count(cycleCount, 'cycle')} (format version ${asset.version}).`;

    const setups = new VirtualTable(
      [
        { key: 'setup', title: 'Setup', width: '1fr', cell: (i) => `0x${hex8(asset.setupDefaults[i]!.setupId)}` },
        { key: 'table', title: 'Motion table', width: '1fr', cell: (i) => `0x${hex8(asset.setupDefaults[i]!.motionTableId)}` },
      ],
      { testId: 'kin-setups' },
    );
    byId('kin-setups').replaceChildren(setups.element);
    setups.setRows(Uint32Array.from(asset.setupDefaults.keys()));

    const cycle = (i: number) => asset.tables[cycleTable[i]!]!.cycles[cycleIndex[i]!];
    const cycles = new VirtualTable(
      [
        { key: 'table', title: 'Motion table', width: '8.5rem', cell: (i) => `0x${hex8(asset.tables[cycleTable[i]!]!.id)}` },
        { key: 'style', title: 'Default style', width: '8.5rem', cell: (i) => `0x${hex8(asset.tables[cycleTable[i]!]!.defaultStyle)}` },
        { key: 'cycle', title: 'Cycle', width: '7.5rem', cell: (i) => (cycle(i) === undefined ? '(no cycles)' : `0x${hex8(cycle(i)!.key)}`) },
        { key: 'velocity', title: 'Velocity', width: '1fr', cell: (i) => (cycle(i) === undefined ? '' : vec(cycle(i)!.velocity)) },
        { key: 'omega', title: 'Omega', width: '1fr', cell: (i) => (cycle(i) === undefined ? '' : vec(cycle(i)!.omega)) },
      ],
      { testId: 'kin-cycles' },
    );
    byId('kin-cycles').replaceChildren(cycles.element);
    cycles.setRows(Uint32Array.from(cycleTable.keys()));
  }
}

let viewer: Viewer | undefined;
let picture: PicturePanel | undefined;
let opening = 0;

async function openArchive(input: File | string, label: string): Promise<void> {
  const token = ++opening;
  setState('loading');
  byId('status').textContent = `Opening ${label}…`;
  byId('error').hidden = true;
  const started = performance.now();
  try {
    // The entry table lists, filters and sorts every record, so the viewer holds the whole index.
    const archive = await ZepArchive.open(input, { index: 'whole' });
    const openMs = performance.now() - started;
    if (token !== opening) return;
    viewer?.dispose();
    byId('main').hidden = false;
    picture ??= new PicturePanel();
    viewer = new Viewer(archive, label, openMs, picture);
    const warnings = archive.warnings.length > 0 ? ` (${archive.warnings.join('; ')})` : '';
    byId('status').textContent =
      `${label}: ${count(archive.entryCount, 'entry', 'entries')} in ${count(archive.namespaces.length, 'namespace')}, index ready in ${openMs.toFixed(1)} ms${warnings}`;
    setState('ready');
  } catch (error) {
    if (token !== opening) return;
    const box = byId('error');
    box.textContent = `Cannot open ${label}: ${error instanceof Error ? error.message : String(error)}`;
    box.hidden = false;
    byId('status').textContent = '';
    setState('error');
  }
}

function start(): void {
  const fileInput = byId<HTMLInputElement>('file');
  fileInput.addEventListener('change', () => {
    const file = fileInput.files?.[0];
    if (file !== undefined) void openArchive(file, file.name);
  });
  byId<HTMLFormElement>('url-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const url = byId<HTMLInputElement>('url').value.trim();
    if (url === '') return;
    const next = new URL(location.href);
    next.searchParams.set('url', url);
    history.replaceState(null, '', next);
    void openArchive(new URL(url, location.href).href, url);
  });
  const drop = byId('drop');
  let depth = 0;
  window.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth++;
    drop.hidden = false;
  });
  window.addEventListener('dragleave', () => {
    if (--depth <= 0) {
      depth = 0;
      drop.hidden = true;
    }
  });
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    drop.hidden = true;
    const file = event.dataTransfer?.files[0];
    if (file !== undefined) void openArchive(file, file.name);
  });
  const url = new URLSearchParams(location.search).get('url');
  if (url !== null && url !== '') {
    byId<HTMLInputElement>('url').value = url;
    void openArchive(new URL(url, location.href).href, url);
  }
}

start();
