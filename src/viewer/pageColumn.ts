// The column of pages as numbers: where each page lies at a zoom, which
// pages a band of the column holds (found by binary search, so the cost of
// a scroll step does not grow with the page count), and the spacers that
// stand for the pages not laid out.

import type { PageSize } from "../bridge/types";
import { pageCssSize } from "./geometry";

// The space between two pages (the column's flex gap).
export const PAGE_GAP_PX = 24;
// Pages laid out beyond the visible area, above and below: twice the reach
// of the near pages, so a page is in the document before it comes near.
export const WINDOW_MARGIN_PX = 1200;
// Pages laid out before and after the visible ones, however small they are.
export const WINDOW_EXTRA_PAGES = 3;
// The most pages a text selection keeps laid out.
export const MAX_SELECTION_PAGES = 64;

export interface PageColumn {
  // Top of each page from the top of the column, and its box.
  readonly tops: Float64Array;
  readonly heights: Float64Array;
  readonly widths: Float64Array;
  readonly total: number;
  readonly maxWidth: number;
}

export function pageColumn(sizes: readonly PageSize[], zoom: number, gap = PAGE_GAP_PX): PageColumn {
  const boxes = sizes.map((size) => pageCssSize(size, zoom));
  return columnOf(
    boxes.map((b) => b.height),
    boxes.map((b) => b.width),
    gap,
  );
}

// A column of boxes of these heights (and widths), stacked with the gap.
export function columnOf(heightsOf: readonly number[], widthsOf: readonly number[], gap: number): PageColumn {
  const n = heightsOf.length;
  const tops = new Float64Array(n);
  const heights = Float64Array.from(heightsOf);
  const widths = Float64Array.from(widthsOf);
  let y = 0;
  for (let i = 0; i < n; i++) {
    tops[i] = y;
    y += heights[i] + (i + 1 < n ? gap : 0);
  }
  return { tops, heights, widths, total: y, maxWidth: widths.reduce((a, b) => Math.max(a, b), 0) };
}

// The first page whose bottom lies at or below y (n when none).
function firstEndingBelow(c: PageColumn, y: number): number {
  let lo = 0;
  let hi = c.tops.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (c.tops[mid] + c.heights[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The last page whose top lies at or above y (-1 when none).
function lastStartingAbove(c: PageColumn, y: number): number {
  let lo = -1;
  let hi = c.tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (c.tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface PageRange {
  first: number;
  last: number; // inclusive
}

// The pages laid out for a view of top..bottom: those within
// WINDOW_MARGIN_PX of it and WINDOW_EXTRA_PAGES on either side of it.
export function windowFor(c: PageColumn, top: number, bottom: number): PageRange | null {
  const n = c.tops.length;
  const band = pagesInBand(c, top - WINDOW_MARGIN_PX, bottom + WINDOW_MARGIN_PX);
  if (!band) return null;
  const seen = pagesInBand(c, top, bottom) ?? { first: firstEndingBelow(c, top), last: firstEndingBelow(c, top) };
  return {
    first: Math.max(0, Math.min(band.first, seen.first - WINDOW_EXTRA_PAGES)),
    last: Math.min(n - 1, Math.max(band.last, seen.last + WINDOW_EXTRA_PAGES)),
  };
}

// The pages that reach into top..bottom (column pixels); null for none.
export function pagesInBand(c: PageColumn, top: number, bottom: number): PageRange | null {
  if (c.tops.length === 0 || bottom < top) return null;
  const first = firstEndingBelow(c, top);
  const last = lastStartingAbove(c, bottom);
  return first <= last ? { first, last } : null;
}

export function sameRange(a: PageRange | null, b: PageRange | null): boolean {
  return a === b || (a !== null && b !== null && a.first === b.first && a.last === b.last);
}

export function inRange(r: PageRange | null, i: number): boolean {
  return r !== null && i >= r.first && i <= r.last;
}

// The visible fraction of each page that reaches into top..bottom.
export function visibleFractions(c: PageColumn, top: number, bottom: number): Map<number, number> {
  const out = new Map<number, number>();
  const r = pagesInBand(c, top, bottom);
  if (!r) return out;
  for (let i = r.first; i <= r.last; i++) {
    const h = c.heights[i];
    if (h <= 0) continue;
    const seen = Math.min(bottom, c.tops[i] + h) - Math.max(top, c.tops[i]);
    if (seen > 0) out.set(i, Math.min(1, seen / h));
  }
  return out;
}

export type ColumnPiece = { page: number } | { spacer: number; height: number };

// The pages laid out (sorted, distinct) with a spacer for each run of pages
// left out, so that every page laid out lies at its own top in a flex
// column with the given gap.
export function columnPieces(c: PageColumn, pages: readonly number[], gap = PAGE_GAP_PX): ColumnPiece[] {
  const out: ColumnPiece[] = [];
  const n = c.tops.length;
  let prev = -1;
  for (const p of pages) {
    if (p - prev > 1) {
      // From the bottom of the page before (or the column's top) to this
      // page's top, less the gaps the column puts around the spacer.
      const from = prev < 0 ? 0 : c.tops[prev] + c.heights[prev] + gap;
      out.push({ spacer: p, height: Math.max(0, c.tops[p] - from - gap) });
    }
    out.push({ page: p });
    prev = p;
  }
  if (n > 0 && prev < n - 1) {
    const from = prev < 0 ? 0 : c.tops[prev] + c.heights[prev] + gap;
    out.push({ spacer: n, height: Math.max(0, c.total - from) });
  }
  return out;
}

// The pages to lay out: the window, and the pages kept whatever the scroll
// (an open editor's, a selection's), sorted and distinct.
export function laidOutPages(count: number, window: PageRange | null, kept: Iterable<number>): number[] {
  // A window worked out before the page count changed is cut to the pages there are.
  const set = new Set<number>();
  if (window) for (let i = Math.max(0, window.first); i <= Math.min(window.last, count - 1); i++) set.add(i);
  for (const k of kept) if (Number.isInteger(k) && k >= 0 && k < count) set.add(k);
  return [...set].sort((a, b) => a - b);
}
