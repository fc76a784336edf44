// A table that keeps only its visible rows in the DOM, for row counts in the hundreds of thousands.

export interface Column {
  readonly key: string;
  readonly title: string;
  /** CSS grid track size, e.g. "8rem" or "1fr". */
  readonly width: string;
  readonly numeric?: boolean;
  readonly sortable?: boolean;
  /** Text of this column for the data row `row`. */
  cell(row: number): string;
}

export interface SortState {
  readonly key: string;
  readonly descending: boolean;
}

export interface VirtualTableOptions {
  readonly rowHeight?: number;
  readonly testId?: string;
  onSelect?(row: number): void;
  onSort?(state: SortState): void;
}

/** Browsers cap element heights (around 16 to 33 million pixels); taller lists scroll scaled. */
const MAX_SPACER_HEIGHT = 8_000_000;

export class VirtualTable {
  readonly element: HTMLElement;
  private readonly viewport: HTMLElement;
  private readonly spacer: HTMLElement;
  private readonly layer: HTMLElement;
  private readonly header: HTMLElement;
  private readonly rowHeight: number;
  private readonly pool: HTMLElement[] = [];
  private rows: ArrayLike<number> = new Uint32Array(0);
  private selected = -1;
  private sort: SortState | undefined;
  private frame = 0;

  constructor(
    private readonly columns: readonly Column[],
    private readonly options: VirtualTableOptions = {},
  ) {
    this.rowHeight = options.rowHeight ?? 24;
    const template = columns.map((c) => c.width).join(' ');
    this.element = document.createElement('div');
    this.element.className = 'vt';
    this.element.style.setProperty('--vt-columns', template);
    this.element.style.setProperty('--vt-row-height', `${this.rowHeight}px`);
    if (options.testId !== undefined) this.element.dataset.testid = options.testId;

    this.header = document.createElement('div');
    this.header.className = 'vt-row vt-header';
    for (const column of columns) {
      const cell = document.createElement(column.sortable ? 'button' : 'div');
      cell.className = `vt-cell${column.numeric ? ' num' : ''}`;
      cell.textContent = column.title;
      cell.dataset.key = column.key;
      if (column.sortable) cell.addEventListener('click', () => this.toggleSort(column.key));
      this.header.append(cell);
    }

    this.viewport = document.createElement('div');
    this.viewport.className = 'vt-viewport';
    this.viewport.tabIndex = 0;
    this.spacer = document.createElement('div');
    this.spacer.className = 'vt-spacer';
    this.layer = document.createElement('div');
    this.layer.className = 'vt-layer';
    this.viewport.append(this.spacer, this.layer);
    this.element.append(this.header, this.viewport);

    this.viewport.addEventListener('scroll', () => this.schedule());
    this.viewport.addEventListener('click', (event) => {
      const target = (event.target as HTMLElement).closest<HTMLElement>('.vt-row');
      if (target?.dataset.position !== undefined) this.select(Number(target.dataset.position));
    });
    this.viewport.addEventListener('keydown', (event) => this.onKey(event));
    new ResizeObserver(() => this.schedule()).observe(this.viewport);
  }

  /** Shows `rows` (data row numbers, in display order); the selection is cleared. */
  setRows(rows: ArrayLike<number>): void {
    this.rows = rows;
    this.selected = -1;
    this.spacer.style.height = `${Math.min(rows.length * this.rowHeight, MAX_SPACER_HEIGHT)}px`;
    this.viewport.scrollTop = 0;
    this.render();
  }

  get rowCount(): number {
    return this.rows.length;
  }

  /** Re-renders visible cells, e.g. after their data changed. */
  refresh(): void {
    this.render();
  }

  /** Selects the row at display position `position` and scrolls it into view. */
  select(position: number): void {
    if (position < 0 || position >= this.rows.length) return;
    this.selected = position;
    const scale = this.scale();
    const top = position * this.rowHeight;
    const virtualTop = this.viewport.scrollTop * scale;
    if (top < virtualTop) this.viewport.scrollTop = top / scale;
    else if (top + this.rowHeight > virtualTop + this.viewport.clientHeight) {
      this.viewport.scrollTop = Math.ceil((top + this.rowHeight - this.viewport.clientHeight) / scale);
    }
    this.render();
    this.options.onSelect?.(this.rows[position]!);
  }

  private toggleSort(key: string): void {
    this.sort = this.sort?.key === key ? { key, descending: !this.sort.descending } : { key, descending: false };
    for (const cell of this.header.children) {
      const el = cell as HTMLElement;
      el.dataset.sort = el.dataset.key === key ? (this.sort.descending ? 'desc' : 'asc') : '';
    }
    this.options.onSort?.(this.sort);
  }

  private onKey(event: KeyboardEvent): void {
    const page = Math.max(1, Math.floor(this.viewport.clientHeight / this.rowHeight) - 1);
    const far = this.rows.length;
    const moves: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, End: far, Home: -far };
    const move = moves[event.key];
    if (move === undefined) return;
    event.preventDefault();
    this.select(Math.min(this.rows.length - 1, Math.max(0, (this.selected < 0 ? -1 : this.selected) + move)));
  }

  private schedule(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  /** Virtual pixels per scrolled pixel: 1 unless the list is taller than the spacer may be. */
  private scale(): number {
    const total = this.rows.length * this.rowHeight;
    if (total <= MAX_SPACER_HEIGHT) return 1;
    const h = this.viewport.clientHeight;
    return (total - h) / (MAX_SPACER_HEIGHT - h);
  }

  private render(): void {
    const height = this.viewport.clientHeight || 600;
    const scrollTop = this.viewport.scrollTop;
    const virtualTop = scrollTop * this.scale();
    const first = Math.max(0, Math.floor(virtualTop / this.rowHeight) - 2);
    const count = Math.min(this.rows.length - first, Math.ceil(height / this.rowHeight) + 5);
    while (this.pool.length < count) {
      const row = document.createElement('div');
      row.className = 'vt-row';
      for (const column of this.columns) {
        const cell = document.createElement('div');
        cell.className = `vt-cell${column.numeric ? ' num' : ''}`;
        row.append(cell);
      }
      this.pool.push(row);
      this.layer.append(row);
    }
    this.pool.forEach((row, i) => {
      if (i >= count) {
        row.hidden = true;
        return;
      }
      const position = first + i;
      const dataRow = this.rows[position]!;
      row.hidden = false;
      row.dataset.position = String(position);
      row.dataset.row = String(dataRow);
      row.style.transform = `translateY(${scrollTop + position * this.rowHeight - virtualTop}px)`;
      row.classList.toggle('selected', position === this.selected);
      const cells = row.children;
      this.columns.forEach((column, c) => {
        const text = column.cell(dataRow);
        const cell = cells[c] as HTMLElement;
        if (cell.textContent !== text) cell.textContent = text;
      });
    });
  }
}
