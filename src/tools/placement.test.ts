import { describe, expect, it } from "vitest";
import { replayLibraryRun } from "../document/replay";
import type { EditOp } from "../document/ops";
import { loadPdf, makePdf, pageMarks, roundBounds, TINY_PNG, type PageOptions } from "../testing/pdfs";
import { pageCssSize, pointScale } from "../viewer/geometry";
import { HIGHLIGHT_OPACITY, resizeMinimum } from "./catalog";
import { boxAt, dragBox, imageBox, pagePxSize, resizeBox, simplifyStroke, isUsableStroke, STAMP_PTS, toPts, type PxBox } from "./geometry";
import { placementToOp, type Placement } from "./placement";

// The displayed page's size in CSS pixels at a zoom, as the viewer lays it out.
function cssPage(p: PageOptions, zoom: number) {
  const crop = p.cropBox ?? [0, 0, ...(p.size ?? [612, 792])];
  const turned = p.rotate === 90 || p.rotate === 270;
  const size = turned ? { width_pts: crop[3], height_pts: crop[2] } : { width_pts: crop[2], height_pts: crop[3] };
  return pageCssSize(size, zoom);
}

async function drawnOn(page: PageOptions, op: EditOp) {
  const doc = await loadPdf(await replayLibraryRun(await makePdf({ pages: [page] }), [op]));
  return pageMarks(doc.getPage(0));
}

const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe("a drag on the page becomes an edit drawn where the user put it", () => {
  // A whiteout dragged from (40, 40) to (200, 120) CSS pixels: 30, 30, 120 × 60 pt as displayed.
  it.each([
    ["an upright page", {}, 1, box(30, 702, 120, 60)],
    ["the same drag at 200 %", {}, 2, box(15, 747, 60, 30)],
    ["a page turned a quarter", { rotate: 90 }, 1, box(30, 30, 60, 120)],
    ["a page turned upside down", { rotate: 180 }, 1, box(462, 30, 120, 60)],
    ["a page turned three quarters", { rotate: 270 }, 1, box(522, 642, 60, 120)],
    ["a cropped page", { cropBox: [50, 100, 400, 500] as [number, number, number, number] }, 1, box(80, 510, 120, 60)],
  ])("on %s", async (_what, page: PageOptions, zoom, expected) => {
    const scale = pointScale(zoom);
    const rectPts = toPts(dragBox(40, 40, 200, 120, cssPage(page, zoom)), scale);
    const op = placementToOp({ id: 1, page: 0, kind: "whiteout", rectPts });
    const marks = await drawnOn(page, op!);
    expect(marks.paths.map((p) => roundBounds(p.bounds))).toEqual([expected]);
    expect(marks.paths[0].fill).toEqual([1, 1, 1]);
  });

  it.each([
    // kind, pointer from, pointer to, the op's box in points
    ["a highlight clicked without a drag covers 8 × 8 pixels", [90, 90], [90, 90], [67.5, 67.5, 6, 6]],
    ["a highlight dragged 3 × 2 pixels too", [90, 90], [93, 92], [67.5, 67.5, 6, 6]],
    ["a highlight dragged up and left spans from the end point", [200, 120], [40, 40], [30, 30, 120, 60]],
  ] as const)("%s", async (_what, from, to, [x, y, w, h]) => {
    const page = cssPage({}, 1);
    const rect = toPts(dragBox(from[0], from[1], to[0], to[1], page), pointScale(1));
    expect([rect.xPts, rect.yPts, rect.wPts, rect.hPts]).toEqual([x, y, w, h]);
    const marks = await drawnOn({}, { kind: "highlight", page: 0, ...rect, colorHex: "#ffd60a", opacity: HIGHLIGHT_OPACITY });
    expect(roundBounds(marks.paths[0].bounds)).toEqual(box(x, 792 - y - h, w, h));
  });

  it.each([
    // ratio, pointer from, pointer to, box in pixels
    ["a click with an image of ratio 2", 2, [100, 100], [100, 100], { x: 100, y: 100, w: 240, h: 120 }],
    ["a click with an image of ratio 10", 10, [100, 100], [100, 100], { x: 100, y: 100, w: 400, h: 40 }],
    ["a short drag to the left keeps 60 wide", 1, [300, 100], [280, 150], { x: 280, y: 100, w: 60, h: 60 }],
    ["a drag 1 pixel across counts as a click", 1, [100, 100], [101, 200], { x: 100, y: 100, w: 240, h: 240 }],
    ["a click near the right edge stays on the page", 2, [800, 10], [800, 10], { x: 576, y: 10, w: 240, h: 120 }],
  ] as const)("%s", (_what, ratio, from, to, expected) => {
    expect(imageBox(from[0], from[1], to[0], to[1], ratio, { width: 816, height: 1056 })).toEqual(expected);
  });

  it("puts a signature image in the box it was placed in, on a turned page", async () => {
    const page = { rotate: 90 };
    const rectPts = toPts(imageBox(40, 40, 40, 40, 2, cssPage(page, 1)), pointScale(1));
    const sig: Placement = { id: 2, page: 0, kind: "signature", rectPts, bytes: TINY_PNG, aspectRatio: 2 };
    const marks = await drawnOn(page, placementToOp(sig)!);
    // 180 × 90 pt at (30, 30) as displayed is 90 wide and 180 high in the unturned page.
    expect(marks.images.map((b) => roundBounds(b))).toEqual([box(30, 30, 90, 180)]);
  });

  it.each([
    ["a Letter page", [612, 792], 1],
    ["an A4 page, whose pixel size is not whole", [595.28, 841.89], 1],
    ["an A4 page at 110 %", [595.28, 841.89], 1.1],
    ["a small label at 75 %", [283.46, 141.73], 0.75],
  ] as const)("keeps a stamp clicked near the bottom-right corner entirely on %s", async (_what, [w, h], zoom) => {
    const s = pointScale(zoom);
    const page = pagePxSize({ width_pts: w, height_pts: h }, s);
    const rect = toPts(boxAt(page.width - 2, page.height - 2, STAMP_PTS.w * s, STAMP_PTS.h * s, page), s);
    expect(rect.xPts + STAMP_PTS.w).toBeLessThanOrEqual(w + 1e-9);
    expect(rect.yPts + STAMP_PTS.h).toBeLessThanOrEqual(h + 1e-9);
    expect(rect.xPts + STAMP_PTS.w).toBeCloseTo(w, 6);
    const marks = await drawnOn({ size: [w, h] }, { kind: "stamp", page: 0, xPts: rect.xPts, yPts: rect.yPts, preset: "APPROVED" });
    const frame = marks.paths[0].bounds;
    // The frame's stroke is centred on the box, so its box itself is what must fit.
    expect(frame.x + frame.width).toBeLessThanOrEqual(w + 1e-6);
    expect(frame.y).toBeGreaterThanOrEqual(-1e-6);
    expect(marks.texts.map((t) => t.text)).toEqual(["APPROVED"]);
  });
});

describe("resizing a pending box", () => {
  const page = { width: 816, height: 1056 };
  const image: PxBox = { x: 100, y: 100, w: 240, h: 120 };
  it.each([
    ["a corner keeps the image's aspect", "se", 100, 10, 2, { x: 100, y: 100, w: 340, h: 170 }],
    ["a corner shrinks no further than 60 × 40 with the ratio", "nw", 300, 300, 2, { x: 260, y: 180, w: 80, h: 40 }],
    ["an edge of a shape moves alone", "e", 50, 40, undefined, { x: 100, y: 100, w: 290, h: 120 }],
    ["a shape's top edge keeps 8 pixels, anchored at the bottom", "n", 0, 500, undefined, { x: 100, y: 212, w: 240, h: 8 }],
    ["a corner dragged past the page is clamped into it", "se", 1000, 0, undefined, { x: 0, y: 100, w: 816, h: 120 }],
  ] as const)("%s", (_what, dir, dx, dy, ratio, expected) => {
    const min = resizeMinimum(ratio ? "image" : "rect");
    expect(resizeBox(image, dir, dx, dy, min, page, ratio)).toEqual(expected);
  });
});

describe("drawing", () => {
  it("drops points nearer than 1.5 pt, keeps the last, and smooths from the unsmoothed neighbours", () => {
    const raw = [{ x: 0, y: 0 }, { x: 0.5, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }, { x: 20, y: 10 }, { x: 20.5, y: 10 }];
    expect(simplifyStroke(raw)).toEqual([
      { x: 0, y: 0 },
      { x: 7.5, y: 2.5 },
      { x: 12.5, y: 7.5 },
      { x: 17.625, y: 10 },
      { x: 20.5, y: 10 },
    ]);
  });

  it.each([
    ["a single click", [{ x: 5, y: 5 }], false],
    ["a click that did not move", [{ x: 5, y: 5 }, { x: 5, y: 5 }], false],
    ["two points apart", [{ x: 5, y: 5 }, { x: 5.2, y: 5 }], true],
  ])("keeps a stroke of %s: %s", (_what, pts, kept) => {
    expect(isUsableStroke(simplifyStroke(pts))).toBe(kept);
  });

  it("draws the smoothed strokes as round-capped segments on a turned page", async () => {
    const stroke = simplifyStroke([{ x: 100, y: 100 }, { x: 110, y: 100 }, { x: 110, y: 110 }]);
    const op = placementToOp({ id: 3, page: 0, kind: "ink", strokes: [stroke], colorHex: "#e5342e", widthPts: 4 });
    const marks = await drawnOn({ rotate: 180 }, op!);
    // Displayed (x, y) is (612 − x, y) in the page's user space, turned by 180°.
    expect(marks.paths.map((p) => roundBounds(p.bounds))).toEqual([box(504.5, 100, 7.5, 2.5), box(502, 102.5, 2.5, 7.5)]);
    expect(marks.paths.every((p) => p.lineWidth === 4)).toBe(true);
  });
});

describe("from placement to edit", () => {
  const rectPts = { xPts: 10, yPts: 20, wPts: 30, hPts: 40 };
  it.each([
    ["blank text", { id: 1, page: 0, kind: "text", rectPts, text: "  \n", sizePts: 14, colorHex: "#000000" }, null],
    ["a blank note", { id: 1, page: 0, kind: "note", rectPts, text: " " }, null],
    ["a drawing without strokes", { id: 1, page: 0, kind: "ink", strokes: [], colorHex: "#000000", widthPts: 2 }, null],
    ["text", { id: 1, page: 1, kind: "text", rectPts, text: "Hi", sizePts: 18, colorHex: "#e5342e" }, { kind: "addText", page: 1, xPts: 10, yPts: 20, text: "Hi", sizePts: 18, colorHex: "#e5342e" }],
    ["an ellipse", { id: 1, page: 0, kind: "ellipse", rectPts, colorHex: "#2f6fed" }, { kind: "ellipse", page: 0, ...rectPts, colorHex: "#2f6fed", opacity: 1 }],
    ["a note", { id: 1, page: 0, kind: "note", rectPts, text: "See" }, { kind: "note", page: 0, xPts: 10, yPts: 20, text: "See" }],
  ] as [string, Placement, EditOp | null][])("%s", (_what, placement, op) => {
    expect(placementToOp(placement)).toEqual(op);
  });
});
