// Zoom steps, limits and the maths of pinch, wheel and fit.

export const zoomSteps: readonly number[] = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 6];
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 6;
export const ZOOM_TOLERANCE = 0.000001;
// A live (pinch or wheel) zoom is committed this long after its last change.
export const ZOOM_COMMIT_DELAY_MS = 150;
const WHEEL_RATE = 0.01;
const WHEEL_DELTA_LIMIT = Math.LN2 / WHEEL_RATE;

export function clampZoom(z: number): number {
  if (typeof z !== "number" || Number.isNaN(z)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

export function canZoomIn(z: number): boolean {
  return z < MAX_ZOOM - ZOOM_TOLERANCE;
}

export function canZoomOut(z: number): boolean {
  return z > MIN_ZOOM + ZOOM_TOLERANCE;
}

export function stepZoom(z: number, direction: 1 | -1): number {
  if (direction > 0) return zoomSteps.find((s) => s > z + ZOOM_TOLERANCE) ?? MAX_ZOOM;
  for (let i = zoomSteps.length - 1; i >= 0; i--) if (zoomSteps[i] < z - ZOOM_TOLERANCE) return zoomSteps[i];
  return MIN_ZOOM;
}

// The factor one Ctrl+wheel event zooms by: at most halves or doubles.
export function wheelZoomFactor(deltaY: number): number {
  const d = Math.max(-WHEEL_DELTA_LIMIT, Math.min(WHEEL_DELTA_LIMIT, deltaY));
  return Math.exp(-WHEEL_RATE * d);
}

// The scroll offset on one axis that keeps the point `anchor` pixels from the
// viewer's corner fixed when the zoom changes by `ratio`.
export function anchoredScroll(scroll: number, anchor: number, ratio: number): number {
  return Math.max(0, (scroll + anchor) * ratio - anchor);
}
