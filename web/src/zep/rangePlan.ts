// Merges byte ranges read together into few requests: ranges that touch, overlap or lie close
// are fetched as one span and split afterwards.

export const DEFAULT_MERGE_GAP = 16 * 1024;
/** A span never grows past this by merging, so one answer stays a modest allocation. */
export const MAX_SPAN_BYTES = 8 * 1024 * 1024;

export interface ByteRange {
  readonly offset: number;
  readonly length: number;
}

export interface Span extends ByteRange {
  /** Indices into the planned ranges that this span serves. */
  readonly parts: readonly number[];
}

/** Spans covering every non-empty range, in offset order; a gap of at most `gap` bytes is read through. */
export function planSpans(ranges: readonly ByteRange[], gap = DEFAULT_MERGE_GAP, maxSpan = MAX_SPAN_BYTES): Span[] {
  const order = ranges
    .map((range, i) => ({ ...range, i }))
    .filter((range) => range.length > 0)
    .sort((a, b) => a.offset - b.offset || a.length - b.length);
  const spans: { offset: number; end: number; parts: number[] }[] = [];
  for (const range of order) {
    const end = range.offset + range.length;
    const last = spans[spans.length - 1];
    if (last !== undefined && range.offset - last.end <= gap && Math.max(end, last.end) - last.offset <= maxSpan) {
      last.end = Math.max(last.end, end);
      last.parts.push(range.i);
    } else {
      spans.push({ offset: range.offset, end, parts: [range.i] });
    }
  }
  return spans.map((s) => ({ offset: s.offset, length: s.end - s.offset, parts: s.parts }));
}
