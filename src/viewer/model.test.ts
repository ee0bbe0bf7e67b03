import { describe, expect, it, vi } from "vitest";
import { isNear, pageCssSize, rasterWidthFor, rectToCss, turnedRectToCss, type TurnedCssBox } from "./geometry";
import { anchoredScroll, canZoomIn, canZoomOut, clampZoom, stepZoom, wheelZoomFactor } from "./zoom";
import { KeyedDebouncer } from "./keyedDebouncer";

describe("page geometry", () => {
  it.each([
    [612, 792, 2, 1224],
    [5000, 5000, 2, 4898],
    [0, 100, 1, 1],
    [612, 0, 1, 612],
  ])("rasterWidthFor(%d, %d, %d) = %d", (w, h, dpr, expected) => {
    expect(rasterWidthFor(w, h, dpr)).toBe(expected);
  });

  it("never asks for more than 24 million pixels", () => {
    const w = rasterWidthFor(3000, 9000, 3);
    expect(w * Math.round(w * 3)).toBeLessThanOrEqual(24_000_000 + w);
  });

  it("sizes pages and rectangles from points and zoom", () => {
    expect(pageCssSize({ width_pts: 612, height_pts: 792 }, 1)).toEqual({ width: 816, height: 1056 });
    expect(pageCssSize({ width_pts: 612, height_pts: 792 }, 0.25)).toEqual({ width: 204, height: 264 });
    expect(rectToCss({ x_pts: 72, y_pts: 36, w_pts: 144, h_pts: 18 }, 2)).toEqual({ left: 192, top: 96, width: 384, height: 48 });
  });

  // Where a turned box lands: its corners turned about its top-left corner,
  // and the way its width (the text's reading direction) points.
  function landed(b: TurnedCssBox) {
    const deg = b.transform ? Number(/rotate\((-?\d+)deg\)/.exec(b.transform)![1]) : 0;
    const [c, s] = [Math.round(Math.cos((deg * Math.PI) / 180)), Math.round(Math.sin((deg * Math.PI) / 180))];
    const at = (x: number, y: number) => [b.left + x * c - y * s, b.top + x * s + y * c];
    const corners = [at(0, 0), at(b.width, 0), at(0, b.height), at(b.width, b.height)];
    const xs = corners.map((p) => p[0]);
    const ys = corners.map((p) => p[1]);
    const box = { left: Math.min(...xs), top: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
    return { box, reads: [c, s] };
  }

  it.each([
    [0, [1, 0], 384],
    [1, [0, -1], 48], // up the page
    [2, [-1, 0], 384],
    [3, [0, 1], 48], // down the page
    [-1, [0, 1], 48],
  ])("lays a box turned by %d quarters out along its text, covering its rectangle", (quarter, reads, along) => {
    const rect = { x_pts: 72, y_pts: 36, w_pts: 144, h_pts: 18 };
    const b = turnedRectToCss(rect, quarter, 2);
    expect(landed(b)).toEqual({ box: rectToCss(rect, 2), reads });
    expect(b.width).toBe(along);
    expect(b.transform === undefined).toBe(quarter === 0);
  });

  it("counts a page near only within 600 pixels of the visible area", () => {
    expect(isNear(6000, 7000, 0, 1000)).toBe(false);
    expect(isNear(1600, 2600, 0, 1000)).toBe(true);
    expect(isNear(1601, 2600, 0, 1000)).toBe(false);
    expect(isNear(-2000, -601, 0, 1000)).toBe(false);
  });
});

describe("zoom", () => {
  it.each([
    [1, 1, 1.25],
    [1.1, -1, 1],
    [6, 1, 6],
    [0.3, -1, 0.25],
    [0.25, -1, 0.25],
    [1.0000001, 1, 1.25],
  ] as const)("stepZoom(%d, %d) = %d", (z, dir, expected) => {
    expect(stepZoom(z, dir)).toBe(expected);
  });

  it("clamps and limits", () => {
    expect(clampZoom(Number.NaN)).toBe(1);
    expect(clampZoom(10)).toBe(6);
    expect(clampZoom(0.01)).toBe(0.25);
    expect(canZoomIn(6 - 1e-7)).toBe(false);
    expect(canZoomOut(0.25 + 1e-7)).toBe(false);
    expect(canZoomIn(5.9)).toBe(true);
  });

  it("zooms a wheel event by at most a factor of two and keeps the pointer's point", () => {
    expect(wheelZoomFactor(-1000)).toBeCloseTo(2);
    expect(wheelZoomFactor(1000)).toBeCloseTo(0.5);
    expect(wheelZoomFactor(0)).toBe(1);
    expect(anchoredScroll(100, 50, 2)).toBe(250);
    expect(anchoredScroll(0, 50, 0.5)).toBe(0);
  });
});

describe("KeyedDebouncer", () => {
  it("keeps one pending timer per key and runs a zero delay at once", () => {
    vi.useFakeTimers();
    try {
      const d = new KeyedDebouncer<string>();
      const ran: string[] = [];
      d.schedule("a", 100, () => ran.push("a1"));
      d.schedule("a", 100, () => ran.push("a2"));
      d.schedule("b", 100, () => ran.push("b"));
      d.schedule("c", 0, () => ran.push("c"));
      d.cancel("b");
      vi.advanceTimersByTime(100);
      expect(ran).toEqual(["c", "a2"]);
      d.schedule("a", 50, () => ran.push("a3"));
      d.cancelAll();
      vi.advanceTimersByTime(100);
      expect(ran).toEqual(["c", "a2"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
