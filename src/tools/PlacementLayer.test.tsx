import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import { PlacementLayer, type PlacementLayerProps } from "./PlacementLayer";
import type { Placement } from "./placement";

const rectPts = { xPts: 30, yPts: 30, wPts: 120, hPts: 60 };

function layer(over: Partial<PlacementLayerProps>) {
  const props: PlacementLayerProps = {
    page: 0,
    size: { width: 816, height: 1056 },
    scale: 4 / 3,
    armed: null,
    assetRatio: null,
    highlightHex: "#ffd60a",
    pending: null,
    onStart: vi.fn(),
    onChangeRect: vi.fn(),
    onChangeText: vi.fn(),
    onInkStroke: vi.fn(),
    onCommit: vi.fn(),
    onCancel: vi.fn(),
    ...over,
  };
  const view = render(createElement(PlacementLayer, props));
  return { props, view, q: (css: string) => view.container.querySelector(css) as HTMLElement };
}

afterEach(() => cleanup());

describe("the placement layer", () => {
  it("starts a highlight of 8 × 8 pixels from a click", () => {
    const { props, q } = layer({ armed: "highlight" });
    fireEvent.mouseDown(q(".placement-surface"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseUp(window);
    expect(props.onStart).toHaveBeenCalledWith(0, "highlight", { xPts: 75, yPts: 75, wPts: 6, hPts: 6 });
  });

  it("ignores presses with the image tool until an image is chosen", () => {
    const { props, q } = layer({ armed: "image" });
    fireEvent.mouseDown(q(".placement-surface"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseUp(window);
    expect(props.onStart).not.toHaveBeenCalled();
  });

  it("hands over a drawn stroke in points", () => {
    const { props, q } = layer({ armed: "ink" });
    fireEvent.mouseDown(q(".placement-surface"), { button: 0, clientX: 40, clientY: 40 });
    fireEvent.mouseMove(window, { clientX: 80, clientY: 40 });
    fireEvent.mouseUp(window);
    expect(props.onInkStroke).toHaveBeenCalledWith(0, [{ x: 30, y: 30 }, { x: 60, y: 30 }]);
  });

  it.each([
    ["a note", { id: 1, page: 0, kind: "note", rectPts, text: "" }, 0],
    ["an image", { id: 1, page: 0, kind: "image", rectPts, bytes: new Uint8Array(), format: "png", aspectRatio: 2 }, 4],
    ["a whiteout", { id: 1, page: 0, kind: "whiteout", rectPts }, 8],
  ] as [string, Placement, number][])("gives %s its handles", (_what, pending, handles) => {
    globalThis.URL.createObjectURL ??= () => "blob:x";
    globalThis.URL.revokeObjectURL ??= () => {};
    const { q, view } = layer({ pending });
    expect(q(`.placement-box-${pending.kind}`)).not.toBeNull();
    expect(view.container.querySelectorAll(".placement-handle")).toHaveLength(handles);
  });

  it("moves a pending box by the pointer's travel and stores it in points", () => {
    const { props, q } = layer({ armed: "whiteout", pending: { id: 4, page: 0, kind: "whiteout", rectPts } });
    fireEvent.mouseDown(q(".placement-box"), { button: 0, clientX: 50, clientY: 50 });
    fireEvent.mouseMove(window, { clientX: 90, clientY: 70 });
    fireEvent.mouseUp(window);
    expect(props.onChangeRect).toHaveBeenCalledWith(4, { xPts: 60, yPts: 45, wPts: 120, hPts: 60 });
  });

  it("commits a text box on Enter, keeps Shift+Enter for a new line, and cancels on Escape", () => {
    const pending: Placement = { id: 7, page: 0, kind: "text", rectPts, text: "Hi", sizePts: 14, colorHex: "#000000" };
    const { props, q } = layer({ armed: "text", pending });
    const input = q(".placement-text-input");
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    expect(props.onCommit).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(props.onCommit).toHaveBeenCalledWith(7);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(props.onCancel).toHaveBeenCalledWith(7);
  });

  it("commits a pending shape with Enter anywhere and on a double-click", () => {
    const { props, q } = layer({ armed: "rect", pending: { id: 9, page: 0, kind: "rect", rectPts, colorHex: "#000000" } });
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.doubleClick(q(".placement-box"));
    expect(props.onCommit).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onCancel).toHaveBeenCalledWith(9);
  });
});
