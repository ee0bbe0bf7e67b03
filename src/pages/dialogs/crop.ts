// The Crop Pages dialog's preview geometry and size checks.

import { marginsOnUnrotatedBox } from "../../document";
import type { Margins } from "../../document/ops";
import type { PageBoxInfo } from "../../document/pdfHelpers";

export type CropScope = "selection" | "all";

function turned(box: PageBoxInfo): boolean {
  return box.rotationDeg === 90 || box.rotationDeg === 270;
}

// The page's size as it is seen; 1 × 1 when unknown.
export function visibleSize(box: PageBoxInfo | undefined | null): { width: number; height: number } {
  if (!box) return { width: 1, height: 1 };
  return turned(box) ? { width: box.heightPts, height: box.widthPts } : { width: box.widthPts, height: box.heightPts };
}

export function previewRect(box: PageBoxInfo | undefined | null, m: Margins) {
  const v = visibleSize(box);
  return {
    viewWidth: v.width,
    viewHeight: v.height,
    left: m.left,
    top: m.top,
    width: Math.max(v.width - m.left - m.right, 0),
    height: Math.max(v.height - m.top - m.bottom, 0),
  };
}

export function cropScopePages(scope: CropScope, selection: readonly number[], pageCount: number): number[] {
  return scope === "all" ? Array.from({ length: pageCount }, (_, i) => i) : [...selection];
}

// The first problem with the margins over the pages, or null.
export function cropError(m: Margins, pages: readonly number[], boxes: readonly (PageBoxInfo | null | undefined)[]): string | null {
  if ([m.top, m.right, m.bottom, m.left].some((v) => !Number.isFinite(v))) return "Margins can't be negative.";
  if (m.top < 0 || m.right < 0 || m.bottom < 0 || m.left < 0) return "Margins can't be negative.";
  for (const p of pages) {
    const box = boxes[p];
    if (!box) return `Can't crop page ${p + 1} because its size couldn't be read. Try opening the PDF again.`;
    const u = marginsOnUnrotatedBox(m, box.rotationDeg);
    const w = box.widthPts - u.left - u.right;
    const h = box.heightPts - u.top - u.bottom;
    if (w < 1 || h < 1) {
      const [vw, vh] = turned(box) ? [h, w] : [w, h];
      return `Can't crop page ${p + 1} — these margins leave less than 1pt (${vw.toFixed(2)} x ${vh.toFixed(2)}pt).`;
    }
  }
  return null;
}
