// Where the invisible text of a page goes: one box per run, in CSS pixels of
// the page element, stretched to the run's width.

import type { Line, Run } from "../bridge/types";
import { pointScale } from "./geometry";

export type MeasureText = (text: string, font: string) => number;

export interface RunBox {
  left: number;
  top: number;
  width: number;
  height: number;
  fontSize: number;
  fontFamily: "monospace" | "serif" | "sans-serif";
  fontWeight: "bold" | "normal";
  fontStyle: "italic" | "normal";
  // Horizontal stretch, or null to leave the span unscaled.
  scaleX: number | null;
}

export function runFontFamily(run: Run): RunBox["fontFamily"] {
  if (run.fixed) return "monospace";
  return run.serif ? "serif" : "sans-serif";
}

export function cssFont(box: Pick<RunBox, "fontStyle" | "fontWeight" | "fontSize" | "fontFamily">): string {
  return `${box.fontStyle} ${box.fontWeight} ${box.fontSize}px ${box.fontFamily}`;
}

export function runBox(run: Run, line: Line, zoom: number, measure: MeasureText): RunBox {
  const s = pointScale(zoom);
  const box: RunBox = {
    left: run.x_pts * s,
    top: line.rect.y_pts * s,
    width: run.w_pts * s,
    height: line.rect.h_pts * s,
    fontSize: run.size * s,
    fontFamily: runFontFamily(run),
    fontWeight: run.bold ? "bold" : "normal",
    fontStyle: run.italic ? "italic" : "normal",
    scaleX: null,
  };
  const measured = measure(run.text, cssFont(box));
  if (Number.isFinite(measured) && measured > 0) {
    const factor = box.width / measured;
    if (factor !== 1 && Number.isFinite(factor)) box.scaleX = factor;
  }
  return box;
}

let canvasContext: CanvasRenderingContext2D | null | undefined;
let canvasFont = "";

// Measures with a shared 2D canvas; NaN where no canvas is available.
export const canvasMeasureText: MeasureText = (text, font) => {
  if (canvasContext === undefined) {
    try {
      canvasContext = typeof document !== "undefined" ? document.createElement("canvas").getContext("2d") : null;
    } catch {
      canvasContext = null;
    }
  }
  if (!canvasContext) return Number.NaN;
  // Setting the font parses it; runs of a page mostly share one.
  if (font !== canvasFont) {
    canvasContext.font = font;
    canvasFont = font;
  }
  return canvasContext.measureText(text).width;
};
