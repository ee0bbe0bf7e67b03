// Moving and zooming the window from the chrome row.

import { windowPlugin } from "../bridge/shell";

const INTERACTIVE = "button, input, textarea, select, [contenteditable], .tab-doc";

export function isInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}

interface Press {
  button: number;
  detail: number;
  target: EventTarget | null;
}

export function beginWindowDrag(): void {
  windowPlugin.startDragging().catch((e) => console.error("beginWindowDrag: startDragging failed", e));
}

export function toggleMaximizeWindow(): void {
  windowPlugin.toggleMaximize().catch((e) => console.error("toggleMaximizeWindow: toggleMaximize failed", e));
}

// A primary press on an empty part of the chrome starts a window move; the
// second press of a double-click zooms instead where that is allowed (the
// title bar), since the move would take the pointer before a dblclick event.
export function chromePress(press: Press, zoomOnDoubleClick: boolean): "drag" | "zoom" | null {
  if (press.button !== 0 || isInteractive(press.target)) return null;
  if (press.detail >= 2) return zoomOnDoubleClick ? "zoom" : null;
  return "drag";
}

export function onChromeMouseDown(press: Press, zoomOnDoubleClick: boolean): void {
  const action = chromePress(press, zoomOnDoubleClick);
  if (action === "drag") beginWindowDrag();
  else if (action === "zoom") toggleMaximizeWindow();
}
