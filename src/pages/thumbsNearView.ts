// Which of the pages panel's cells hold a decoded image: those within a
// margin of the scrolled view. The cells stack from top to bottom, so both
// ends are found by bisection, which reads the spans of only a few cells.

export interface CellSpan {
  top: number;
  bottom: number;
}

export interface NearRange {
  // Inclusive; empty when first > last.
  first: number;
  last: number;
}

export const NO_CELLS: NearRange = { first: 0, last: -1 };

// The cells in order: how many, and the span of one, read when asked.
export interface Cells {
  readonly count: number;
  span(index: number): CellSpan;
}

export const cellsOf = (spans: readonly CellSpan[]): Cells => ({ count: spans.length, span: (i) => spans[i] });

export function thumbsNearView(cells: Cells, viewTop: number, viewBottom: number, margin: number): NearRange {
  const from = viewTop - margin;
  const to = viewBottom + margin;
  // The first cell that ends at or below the upper edge.
  let lo = 0;
  let hi = cells.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cells.span(mid).bottom < from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  // The first cell that starts below the lower edge.
  hi = cells.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cells.span(mid).top <= to) lo = mid + 1;
    else hi = mid;
  }
  return first < lo ? { first, last: lo - 1 } : NO_CELLS;
}

export function inRange(r: NearRange, page: number): boolean {
  return page >= r.first && page <= r.last;
}

export function sameRange(a: NearRange, b: NearRange): boolean {
  return (a.first > a.last && b.first > b.last) || (a.first === b.first && a.last === b.last);
}
