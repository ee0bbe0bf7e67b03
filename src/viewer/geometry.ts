// Page geometry of the viewer: points to CSS pixels, page boxes at a zoom,
// and the pixel width asked of the engine.

import type { MatchRect, PageSize } from "../bridge/types";

export const CSS_PX_PER_PT = 96 / 72;
export const MAX_RASTER_PIXELS = 24_000_000;
// Pages this far above or below the visible area count as near.
export const NEAR_MARGIN_PX = 600;

export function pointScale(zoom: number): number {
  return CSS_PX_PER_PT * zoom;
}

export interface CssSize {
  width: number;
  height: number;
}

export function pageCssSize(size: PageSize, zoom: number): CssSize {
  const width = Math.round(size.width_pts * CSS_PX_PER_PT * zoom);
  const height = size.width_pts > 0 ? Math.round((size.height_pts / size.width_pts) * width) : 0;
  return { width, height };
}

export interface CssBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

// An engine rectangle (points, top-left origin) in CSS pixels of the page element.
export function rectToCss(rect: MatchRect, zoom: number): CssBox {
  const s = pointScale(zoom);
  return { left: rect.x_pts * s, top: rect.y_pts * s, width: rect.w_pts * s, height: rect.h_pts * s };
}

export interface TurnedCssBox extends CssBox {
  // Turns the box about its top-left corner; undefined when upright.
  transform: string | undefined;
}

// A box of text that the page shows turned by `quarter` counterclockwise
// quarter turns: laid out upright (width along the text, height across it)
// from the corner where the text's top-left lands, then turned about that
// corner, so that it covers `rect` on the displayed page.
export function turnedRectToCss(rect: MatchRect, quarter: number, zoom: number): TurnedCssBox {
  const b = rectToCss(rect, zoom);
  switch (((Math.round(quarter) % 4) + 4) % 4) {
    case 1: // running up the page
      return { left: b.left, top: b.top + b.height, width: b.height, height: b.width, transform: "rotate(-90deg)" };
    case 2: // upside down
      return { left: b.left + b.width, top: b.top + b.height, width: b.width, height: b.height, transform: "rotate(180deg)" };
    case 3: // running down the page
      return { left: b.left + b.width, top: b.top, width: b.height, height: b.width, transform: "rotate(90deg)" };
    default:
      return { ...b, transform: undefined };
  }
}

// The pixel width to render a page shown at cssWidth × cssHeight, capped so
// that no page image exceeds MAX_RASTER_PIXELS.
export function rasterWidthFor(cssWidth: number, cssHeight: number, dpr: number): number {
  const w = cssWidth * dpr;
  const aspect = cssWidth > 0 && cssHeight > 0 ? cssHeight / cssWidth : 1;
  if (w * w * aspect <= MAX_RASTER_PIXELS) return Math.max(1, Math.round(w));
  return Math.max(1, Math.floor(Math.sqrt(MAX_RASTER_PIXELS / aspect)));
}

export function devicePixelRatio(): number {
  return typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}

// The width in device pixels a page is drawn at for this zoom on this screen.
export function pageRasterWidth(size: PageSize, zoom: number): number {
  const css = pageCssSize(size, zoom);
  return rasterWidthFor(css.width, css.height, devicePixelRatio());
}

// Whether a page spanning top..bottom (viewer content pixels) lies within the
// margin of the visible area viewTop..viewBottom.
export function isNear(top: number, bottom: number, viewTop: number, viewBottom: number, margin = NEAR_MARGIN_PX): boolean {
  return bottom >= viewTop - margin && top <= viewBottom + margin;
}

// The page with the largest positive visible fraction, the lowest index on a
// tie; null when none is visible.
export function mostVisiblePage(fractions: ReadonlyMap<number, number>): number | null {
  let best: number | null = null;
  let bestFraction = 0;
  for (const [page, f] of fractions) {
    if (f > bestFraction || (f === bestFraction && f > 0 && best !== null && page < best)) {
      best = page;
      bestFraction = f;
    }
  }
  return best;
}
