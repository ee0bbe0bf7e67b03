// The page as displayed: the crop box turned by /Rotate. Edits are placed in
// this space (top-left origin, y downward), as the viewer and the engine's
// rectangles are; these helpers map it to the page's user space.

import type { PDFPage } from "pdf-lib";

export type QuarterRotation = 0 | 90 | 180 | 270;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PageGeometry {
  crop: Box;
  rotation: QuarterRotation;
}

// A /Rotate value rounded to a multiple of 90 and taken into 0..359.
export function normalizeRotation(degrees: number): QuarterRotation {
  if (!Number.isFinite(degrees)) return 0;
  const quarter = Math.round(degrees / 90) * 90;
  return ((((quarter % 360) + 360) % 360) as QuarterRotation);
}

export function pageGeometry(page: PDFPage): PageGeometry {
  return { crop: page.getCropBox(), rotation: normalizeRotation(page.getRotation().angle) };
}

export function displayedSize(g: PageGeometry): { width: number; height: number } {
  const turned = g.rotation === 90 || g.rotation === 270;
  return turned ? { width: g.crop.height, height: g.crop.width } : { width: g.crop.width, height: g.crop.height };
}

export type Matrix = [number, number, number, number, number, number];

// Maps displayed coordinates with a bottom-left origin (x right, y up, the
// displayed page's size) to user space.
export function displayedToUser(g: PageGeometry): Matrix {
  const { x, y, width: w, height: h } = g.crop;
  switch (g.rotation) {
    case 0:
      return [1, 0, 0, 1, x, y];
    case 90:
      return [0, 1, -1, 0, x + w, y];
    case 180:
      return [-1, 0, 0, -1, x + w, y + h];
    case 270:
      return [0, -1, 1, 0, x, y + h];
  }
}

export function isIdentity(m: Matrix): boolean {
  return m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1 && m[4] === 0 && m[5] === 0;
}

function apply(m: Matrix, px: number, py: number): [number, number] {
  return [m[0] * px + m[2] * py + m[4], m[1] * px + m[3] * py + m[5]];
}

// A displayed rectangle (top-left origin) as the user-space box it covers.
export function displayedRectToUser(
  g: PageGeometry,
  rect: { x: number; y: number; width: number; height: number },
): Box {
  const m = displayedToUser(g);
  const top = displayedSize(g).height - rect.y;
  const corners = [
    apply(m, rect.x, top - rect.height),
    apply(m, rect.x + rect.width, top),
  ];
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const x0 = Math.min(...xs);
  const y0 = Math.min(...ys);
  return { x: x0, y: y0, width: Math.max(...xs) - x0, height: Math.max(...ys) - y0 };
}
