import { describe, expect, it } from "vitest";
import { cellsOf, inRange, NO_CELLS, sameRange, thumbsNearView, type CellSpan } from "./thumbsNearView";

// Ten cells of 100 px with 20 px gaps: cell k spans [120k, 120k + 100].
const cells: CellSpan[] = Array.from({ length: 10 }, (_, k) => ({ top: 120 * k, bottom: 120 * k + 100 }));

describe("thumbsNearView", () => {
  it.each([
    // [what, view top, view bottom, margin, first, last]
    ["the top of the list, no margin", 0, 250, 0, 0, 2],
    ["the top of the list, a view's margin", 0, 250, 250, 0, 4],
    ["the middle: cells partly in view count", 450, 700, 0, 3, 5],
    ["the middle with a margin on both sides", 450, 700, 150, 2, 7],
    ["a view that falls in a gap touches no cell", 101, 119, 0, 1, 0],
    ["edges that touch a cell take it", 100, 120, 0, 0, 1],
    ["the bottom of the list", 1000, 1250, 250, 6, 9],
    ["scrolled past the end", 1500, 1750, 100, 1, 0],
    ["a zero-height view before layout keeps everything within the margin", 0, 0, 400, 0, 3],
  ])("%s", (_what, top, bottom, margin, first, last) => {
    const r = thumbsNearView(cellsOf(cells), top, bottom, margin);
    if (first > last) expect(r.first > r.last).toBe(true);
    else expect(r).toEqual({ first, last });
  });

  it("holds every cell when nothing is laid out yet", () => {
    const flat = Array.from({ length: 500 }, () => ({ top: 0, bottom: 0 }));
    expect(thumbsNearView(cellsOf(flat), 0, 0, 400)).toEqual({ first: 0, last: 499 });
  });

  it("reads the spans of a few cells of a long list, wherever the view is", () => {
    const spans = Array.from({ length: 10000 }, (_, k) => ({ top: 120 * k, bottom: 120 * k + 100 }));
    for (const top of [0, 600000, 1199000]) {
      let reads = 0;
      const r = thumbsNearView({ count: spans.length, span: (i) => (reads++, spans[i]) }, top, top + 800, 400);
      expect(r).toEqual(thumbsNearView(cellsOf(spans), top, top + 800, 400));
      expect(reads).toBeLessThanOrEqual(2 * Math.ceil(Math.log2(spans.length + 1)));
    }
  });

  it("finds nothing in an empty list", () => {
    expect(sameRange(thumbsNearView(cellsOf([]), 0, 500, 500), NO_CELLS)).toBe(true);
  });

  it("tells ranges and members apart", () => {
    expect(inRange({ first: 2, last: 4 }, 4)).toBe(true);
    expect(inRange({ first: 2, last: 4 }, 5)).toBe(false);
    expect(inRange(NO_CELLS, 0)).toBe(false);
    expect(sameRange({ first: 3, last: 1 }, NO_CELLS)).toBe(true);
    expect(sameRange({ first: 1, last: 3 }, { first: 1, last: 4 })).toBe(false);
  });
});
