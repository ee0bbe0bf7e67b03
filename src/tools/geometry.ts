// Placement boxes: sizes in CSS pixels while the user drags, points once
// stored. Boxes have a top-left origin in the page as displayed.

import type { InkPoint } from "../document/ops";

export interface RectPts {
  xPts: number;
  yPts: number;
  wPts: number;
  hPts: number;
}

export interface PxBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PxSize {
  width: number;
  height: number;
}

export const TEXT_BOX_PX = { w: 240, h: 80 };
export const NOTE_BOX_PX = { w: 200, h: 96 };
export const STAMP_PTS = { w: 160, h: 48 };
export const IMAGE_CLICK_WIDTH_PX = 240;
export const IMAGE_MIN_WIDTH_PX = 60;
export const IMAGE_MIN_HEIGHT_PX = 40;
export const BOX_MIN_PX = 8;
// A drag shorter than this, horizontally, counts as a click for images.
const DRAG_SLOP_PX = 2;

export type Direction = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

// The page in CSS pixels exactly as its points give it, the space boxes are
// kept in (the page element's own size is rounded to whole pixels).
export function pagePxSize(size: { width_pts: number; height_pts: number }, scale: number): PxSize {
  return { width: size.width_pts * scale, height: size.height_pts * scale };
}

// Never larger than the page, never outside it.
export function clampBox(b: PxBox, page: PxSize): PxBox {
  const w = Math.min(b.w, page.width);
  const h = Math.min(b.h, page.height);
  const x = Math.min(Math.max(b.x, 0), page.width - w);
  const y = Math.min(Math.max(b.y, 0), page.height - h);
  return { x, y, w, h };
}

export function toPts(b: PxBox, scale: number): RectPts {
  return { xPts: b.x / scale, yPts: b.y / scale, wPts: b.w / scale, hPts: b.h / scale };
}

export function toPx(r: RectPts, scale: number): PxBox {
  return { x: r.xPts * scale, y: r.yPts * scale, w: r.wPts * scale, h: r.hPts * scale };
}

// A box with its top-left at the pointer, clamped into the page.
export function boxAt(x: number, y: number, w: number, h: number, page: PxSize): PxBox {
  return clampBox({ x, y, w, h }, page);
}

// The rectangle a drag spans, each side at least 8 pixels.
export function dragBox(x0: number, y0: number, x1: number, y1: number, page: PxSize): PxBox {
  const w = Math.max(Math.abs(x1 - x0), BOX_MIN_PX);
  const h = Math.max(Math.abs(y1 - y0), BOX_MIN_PX);
  return clampBox({ x: Math.min(x0, x1), y: Math.min(y0, y1), w, h }, page);
}

// An image or signature box from a click or a drag, for aspect ratio r.
export function imageBox(x0: number, y0: number, x1: number, _y1: number, ratio: number, page: PxSize): PxBox {
  const dragged = Math.abs(x1 - x0) >= DRAG_SLOP_PX;
  let w = dragged ? Math.max(Math.abs(x1 - x0), IMAGE_MIN_WIDTH_PX) : IMAGE_CLICK_WIDTH_PX;
  let h = w / ratio;
  if (h < IMAGE_MIN_HEIGHT_PX) {
    h = IMAGE_MIN_HEIGHT_PX;
    w = IMAGE_MIN_HEIGHT_PX * ratio;
  }
  return clampBox({ x: dragged ? Math.min(x0, x1) : x0, y: y0, w, h }, page);
}

// A box given a new aspect ratio: height = width / ratio, clamped.
export function withRatio(b: PxBox, ratio: number, page: PxSize): PxBox {
  return clampBox({ ...b, h: b.w / ratio }, page);
}

export function moveBox(b: PxBox, dx: number, dy: number, page: PxSize): PxBox {
  return clampBox({ ...b, x: b.x + dx, y: b.y + dy }, page);
}

export interface MinSize {
  w: number;
  h: number;
}

// Resizes by a handle: the dragged edges follow the pointer's travel, each
// side kept at its minimum and anchored at the opposite edge. With a ratio a
// corner drag keeps the aspect: width = max(new width, minimum), height =
// width / ratio, anchored at the opposite corner.
export function resizeBox(b: PxBox, dir: Direction, dx: number, dy: number, min: MinSize, page: PxSize, ratio?: number): PxBox {
  const west = dir.includes("w");
  const east = dir.includes("e");
  const north = dir.startsWith("n");
  const south = dir.startsWith("s");
  const right = b.x + b.w;
  const bottom = b.y + b.h;
  let w = b.w;
  let h = b.h;
  if (west) w = b.w - dx;
  if (east) w = b.w + dx;
  if (north) h = b.h - dy;
  if (south) h = b.h + dy;
  if (ratio !== undefined && (west || east) && (north || south)) {
    w = Math.max(w, Math.max(min.w, min.h * ratio));
    h = w / ratio;
  } else {
    w = Math.max(w, min.w);
    h = Math.max(h, min.h);
  }
  const x = west ? right - w : b.x;
  const y = north ? bottom - h : b.y;
  return clampBox({ x, y, w, h }, page);
}

// Drops points closer than 1.5 pt to the last kept one (the final point is
// always kept), then smooths each inner point from its unsmoothed neighbours.
export function simplifyStroke(points: readonly InkPoint[]): InkPoint[] {
  if (points.length === 0) return [];
  const kept: InkPoint[] = [points[0]];
  for (let i = 1; i < points.length; i++) {
    const p = points[i];
    const last = kept[kept.length - 1];
    if (i === points.length - 1 || Math.hypot(p.x - last.x, p.y - last.y) >= 1.5) kept.push(p);
  }
  if (kept.length < 3) return kept;
  return kept.map((p, i) =>
    i === 0 || i === kept.length - 1
      ? p
      : { x: (kept[i - 1].x + 2 * p.x + kept[i + 1].x) / 4, y: (kept[i - 1].y + 2 * p.y + kept[i + 1].y) / 4 },
  );
}

// A stroke worth keeping: two points at least, not all equal.
export function isUsableStroke(points: readonly InkPoint[]): boolean {
  return points.length >= 2 && points.some((p) => p.x !== points[0].x || p.y !== points[0].y);
}
