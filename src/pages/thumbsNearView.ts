// Which of the pages panel's cells hold a decoded image: those within a
// margin of the scrolled view. The cells stack from top to bottom, so both
// ends are found by bisection.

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

export function thumbsNearView(cells: readonly CellSpan[], viewTop: number, viewBottom: number, margin: number): NearRange {
  const from = viewTop - margin;
  const to = viewBottom + margin;
  // The first cell that ends at or below the upper edge.
  let lo = 0;
  let hi = cells.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cells[mid].bottom < from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  // The first cell that starts below the lower edge.
  hi = cells.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cells[mid].top <= to) lo = mid + 1;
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
