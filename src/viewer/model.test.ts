import { describe, expect, it, vi } from "vitest";
import { isNear, pageCssSize, rasterWidthFor, rectToCss } from "./geometry";
import { anchoredScroll, canZoomIn, canZoomOut, clampZoom, stepZoom, wheelZoomFactor } from "./zoom";
import { PageImageCache, pageImageKey } from "../document/pageImageCache";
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

describe("PageImageCache", () => {
  function cache() {
    const revoked: string[] = [];
    return { c: new PageImageCache(48, (u) => revoked.push(u)), revoked };
  }

  it("evicts the least recently read entry when the 49th arrives", () => {
    const { c, revoked } = cache();
    for (let i = 0; i < 48; i++) {
      const k = pageImageKey(1, i, 100);
      c.set(k, `u${i}`, c.beginRequest(k));
    }
    expect(c.get(pageImageKey(1, 0, 100))).toBe("u0");
    const k48 = pageImageKey(1, 48, 100);
    expect(c.set(k48, "u48", c.beginRequest(k48))).toBe(true);
    expect(c.size).toBe(48);
    expect(revoked).toEqual(["u1"]);
    expect(c.get(pageImageKey(1, 1, 100))).toBeUndefined();
    expect(c.get(pageImageKey(1, 0, 100))).toBe("u0");
    // The evicted key's request number is forgotten: a fresh request starts over.
    expect(c.beginRequest(pageImageKey(1, 1, 100))).toBe(1);
  });

  it("refuses and revokes an answer superseded by a newer request", () => {
    const { c, revoked } = cache();
    const k = pageImageKey(3, 2, 816, 5);
    expect(k).toBe("3:2:816:5");
    const first = c.beginRequest(k);
    const second = c.beginRequest(k);
    expect(c.set(k, "late", first)).toBe(false);
    expect(revoked).toEqual(["late"]);
    expect(c.set(k, "fresh", second)).toBe(true);
    expect(c.get(k)).toBe("fresh");
  });

  it("tells the key's watchers when its URL leaves", () => {
    const { c } = cache();
    const left: string[] = [];
    const k = pageImageKey(1, 0, 10);
    c.set(k, "a", c.beginRequest(k));
    const stop = c.onEvict(k, () => left.push("a"));
    expect(c.holds(k, "a")).toBe(true);
    for (let i = 1; i <= 48; i++) {
      const other = pageImageKey(1, i, 10);
      c.set(other, `u${i}`, c.beginRequest(other));
    }
    expect(left).toEqual(["a"]);
    expect(c.holds(k, "a")).toBe(false);
    stop();
    expect(c.requests).toBe(49);
  });

  it("replaces an entry and revokes the old URL unless it is the same", () => {
    const { c, revoked } = cache();
    const k = pageImageKey(1, 0, 10);
    c.set(k, "a", c.beginRequest(k));
    c.set(k, "a", c.beginRequest(k));
    expect(revoked).toEqual([]);
    c.set(k, "b", c.beginRequest(k));
    expect(revoked).toEqual(["a"]);
    expect(c.size).toBe(1);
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
