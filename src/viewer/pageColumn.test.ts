import { describe, expect, it } from "vitest";
import type { PageSize } from "../bridge/types";
import { columnPieces, laidOutPages, PAGE_GAP_PX, pageColumn, pagesInBand, visibleFractions, windowFor, WINDOW_EXTRA_PAGES } from "./pageColumn";

// Page sizes of every shape (Letter, landscape, tiny, tall, zero-height),
// from a fixed seed.
function sizes(n: number, seed = 7): PageSize[] {
  let x = seed;
  const next = () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
  const kinds: PageSize[] = [
    { width_pts: 612, height_pts: 792 },
    { width_pts: 792, height_pts: 612 },
    { width_pts: 20, height_pts: 30 },
    { width_pts: 300, height_pts: 4000 },
    { width_pts: 500, height_pts: 0 },
  ];
  return Array.from({ length: n }, () => kinds[Math.floor(next() * kinds.length)]);
}

// The pages reaching into top..bottom, by walking every page.
function walked(c: ReturnType<typeof pageColumn>, top: number, bottom: number) {
  const hit: number[] = [];
  for (let i = 0; i < c.tops.length; i++) if (c.tops[i] + c.heights[i] >= top && c.tops[i] <= bottom) hit.push(i);
  return hit.length ? { first: hit[0], last: hit[hit.length - 1] } : null;
}

describe("page column", () => {
  it("finds the pages of any band as a walk over every page does", () => {
    for (const [n, zoom] of [[1, 1], [14, 0.25], [1056, 1], [333, 3]] as const) {
      const c = pageColumn(sizes(n), zoom);
      for (let k = 0; k < 300; k++) {
        const top = ((k * 7919) % 1000) / 1000 * (c.total + 2000) - 1000;
        const bottom = top + ((k * 104729) % 3000);
        expect(pagesInBand(c, top, bottom), `${n} pages, ${top}..${bottom}`).toEqual(walked(c, top, bottom));
      }
    }
  });

  it("lays pages at their tops with spacers for the pages left out", () => {
    const c = pageColumn(sizes(200), 1);
    for (const shown of [[0, 1, 2], [5, 6, 7, 150], [199], [0, 199], [], [3, 90, 91, 92, 198]]) {
      // A flex column: every piece after the first follows a gap.
      let y = 0;
      const tops = new Map<number, number>();
      columnPieces(c, shown).forEach((piece, i) => {
        if (i > 0) y += PAGE_GAP_PX;
        if ("page" in piece) {
          tops.set(piece.page, y);
          y += c.heights[piece.page];
        } else {
          y += piece.height;
        }
      });
      for (const p of shown) expect(tops.get(p), `page ${p} of ${shown}`).toBeCloseTo(c.tops[p], 6);
      expect(y, `${shown}`).toBeCloseTo(c.total, 6);
    }
  });

  it("windows a fixed reach of pages around the view, whatever the page count", () => {
    const c = pageColumn(sizes(1056, 3).map(() => ({ width_pts: 612, height_pts: 792 })), 0.25);
    const w = windowFor(c, 50000, 50700);
    const seen = pagesInBand(c, 50000, 50700)!;
    expect(w!.first).toBeLessThanOrEqual(seen.first - WINDOW_EXTRA_PAGES);
    expect(w!.last).toBeGreaterThanOrEqual(seen.last + WINDOW_EXTRA_PAGES);
    expect(w!.last - w!.first).toBeLessThan(40);
    expect(windowFor(pageColumn([], 1), 0, 100)).toBeNull();
    expect(laidOutPages(10, { first: 2, last: 4 }, [8, 3, -1, 10, 2.5])).toEqual([2, 3, 4, 8]);
    // A window from before pages were deleted holds only the pages left.
    expect(laidOutPages(19, { first: 16, last: 19 }, [19])).toEqual([16, 17, 18]);
  });

  it("gives each visible page its fraction in view", () => {
    const c = pageColumn(sizes(3).map(() => ({ width_pts: 612, height_pts: 792 })), 1);
    const f = visibleFractions(c, 792, 1592);
    expect(f.get(0)).toBeCloseTo(264 / 1056);
    expect(f.get(1)).toBeCloseTo((1592 - 1080) / 1056);
    expect(f.has(2)).toBe(false);
  });
});
