// Where the invisible text of a page goes: one box per run, in CSS pixels of
// the page element, stretched to the run's width and, on a page that shows
// its text turned, turned with it.

import type { Line, Run } from "../bridge/types";
import { pointScale, turnedRectToCss } from "./geometry";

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
  // Stretch along the text, or null to leave the span unscaled.
  scaleX: number | null;
  // The turn about the box's top-left corner (left and top), or undefined
  // on an upright page; width runs along the text.
  turn: string | undefined;
}

export function runFontFamily(run: Run): RunBox["fontFamily"] {
  if (run.fixed) return "monospace";
  return run.serif ? "serif" : "sans-serif";
}

export function cssFont(box: Pick<RunBox, "fontStyle" | "fontWeight" | "fontSize" | "fontFamily">): string {
  return `${box.fontStyle} ${box.fontWeight} ${box.fontSize}px ${box.fontFamily}`;
}

// `quarter`: the layout's quarter turns of the page's text.
export function runBox(run: Run, line: Line, zoom: number, measure: MeasureText, quarter = 0): RunBox {
  const shown = { x_pts: run.x_pts, y_pts: run.y_pts ?? line.rect.y_pts, w_pts: run.w_pts, h_pts: run.h_pts ?? line.rect.h_pts };
  const b = turnedRectToCss(shown, quarter, zoom);
  const box: RunBox = {
    left: b.left,
    top: b.top,
    width: b.width,
    height: b.height,
    fontSize: run.size * pointScale(zoom),
    fontFamily: runFontFamily(run),
    fontWeight: run.bold ? "bold" : "normal",
    fontStyle: run.italic ? "italic" : "normal",
    scaleX: null,
    turn: b.transform,
  };
  const measured = measure(run.text, cssFont(box));
  if (Number.isFinite(measured) && measured > 0) {
    const factor = box.width / measured;
    if (factor !== 1 && Number.isFinite(factor)) box.scaleX = factor;
  }
  return box;
}

// The span's transform: turned with the page, then stretched along the text.
export function runTransform(box: Pick<RunBox, "scaleX" | "turn">): string | undefined {
  const parts = [box.turn, box.scaleX === null ? undefined : `scaleX(${box.scaleX})`].filter((t) => t !== undefined);
  return parts.length > 0 ? parts.join(" ") : undefined;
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
