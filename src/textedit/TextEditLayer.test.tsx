import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import type { EditStyle, Paragraph, TextLayout } from "../bridge/types";
import { TextEditLayer, type TextEditLayerProps } from "./TextEditLayer";

const rect = { x_pts: 72, y_pts: 80, w_pts: 200, h_pts: 16 };
const run = { text: "Quarterly report", object_indices: [3], char_range: [0, 16] as [number, number], x_pts: 72, w_pts: 200, font_name: "Helvetica", size: 14, color: [0, 0, 0, 255] as [number, number, number, number], serif: false, fixed: false, bold: false, italic: false };
const paragraph: Paragraph = { id: 1, confidence: 1, rect, lines: [{ rect, baseline_y: 92, text: run.text, runs: [run] }] };
const layout: TextLayout = { paragraphs: [paragraph] };
// At zoom 1 a point is 4/3 of a CSS pixel; the layer sits at the origin in jsdom.
const inBox = { clientX: 100 * (4 / 3), clientY: 88 * (4 / 3) };

async function layer(over: Partial<TextEditLayerProps> = {}) {
  const props: TextEditLayerProps = {
    docId: 1,
    page: 0,
    zoom: 1,
    epoch: 2,
    busy: false,
    extents: [],
    loadLayout: async () => layout,
    substituted: null,
    styleOverride: null,
    reselect: null,
    commit: vi.fn(() => true),
    recognise: vi.fn(),
    whiteout: vi.fn(),
    blankLines: vi.fn(),
    activeRegionChanged: vi.fn(),
    reselectHandled: vi.fn(),
    ...over,
  };
  const view = render(createElement(TextEditLayer, props));
  await act(async () => {});
  const q = (css: string) => view.container.querySelector(css) as HTMLElement;
  return { props, view, q };
}

async function openEditor(q: (css: string) => HTMLElement) {
  fireEvent.click(q(".text-edit-layer"), inBox);
  fireEvent.click(q(".text-edit-layer"), inBox);
  await act(async () => {});
  return q(".text-edit-editor");
}

afterEach(() => cleanup());

describe("the text-edit layer", () => {
  it("selects the text at the edited place once the new layout is in, and reports it", async () => {
    const { props, q } = await layer({ reselect: { rect, token: 7, epoch: 2 } });
    expect(q(".text-edit-box-selected")).not.toBeNull();
    expect(props.reselectHandled).toHaveBeenCalledWith(7);
    expect(props.activeRegionChanged).toHaveBeenLastCalledWith(0, { phase: "selected", target: expect.objectContaining({ text: "Quarterly report", fontFamilyKey: "helvetica" }) });
  });

  it("opens the editor again with the typed text after a refused edit", async () => {
    const { props, q } = await layer({ reselect: { rect, token: 8, epoch: 2, retry: { text: "Gdańsk ✓" } } });
    const editor = q(".text-edit-editor");
    expect(editor.textContent).toBe("Gdańsk ✓");
    expect(props.reselectHandled).toHaveBeenCalledWith(8);
    expect(props.activeRegionChanged).toHaveBeenLastCalledWith(0, { phase: "editing", target: expect.objectContaining({ text: "Quarterly report" }) });
    fireEvent.keyDown(editor, { key: "Enter", ctrlKey: true });
    expect((props.commit as ReturnType<typeof vi.fn>).mock.calls[0][0]).toMatchObject({ newText: "Gdańsk ✓" });
  });

  it("only marks a reselect older than its layout handled", async () => {
    const { props, q } = await layer({ reselect: { rect, token: 3, epoch: 1 } });
    expect(q(".text-edit-box-selected")).toBeNull();
    expect(props.reselectHandled).toHaveBeenCalledWith(3);
  });

  it("asks for the blank-line hint once, on the first blank line typed", async () => {
    const { props, q } = await layer();
    const editor = await openEditor(q);
    editor.textContent = "one\n";
    fireEvent.input(editor);
    editor.textContent = "one\n \nmore\n\n";
    fireEvent.input(editor);
    fireEvent.input(editor);
    expect(props.blankLines).toHaveBeenCalledTimes(1);
  });

  it.each<[string, EditStyle | null, string | null, object | null]>([
    ["unchanged text and style go back to the selection", null, null, null],
    ["the panel's style with the unchanged text", { ...run, size: 20, align: "center", line_spacing: 1 }, null, { newText: "Quarterly report", style: { size: 20, align: "center" } }],
    ["new text in the text's own style", null, "Annual report", { newText: "Annual report", style: { size: 14, align: "left" } }],
  ])("commits on Ctrl+Enter: %s", async (_name, styleOverride, text, sent) => {
    const { props, q } = await layer({ styleOverride });
    const editor = await openEditor(q);
    if (text !== null) editor.textContent = text;
    fireEvent.keyDown(editor, { key: "Enter", ctrlKey: true });
    await act(async () => {});
    if (!sent) {
      expect(props.commit).not.toHaveBeenCalled();
      expect(q(".text-edit-editor")).toBeNull();
      expect(q(".text-edit-box-selected")).not.toBeNull();
      return;
    }
    expect((props.commit as ReturnType<typeof vi.fn>).mock.calls[0]).toEqual([expect.objectContaining({ ...sent, style: expect.objectContaining((sent as { style: object }).style) }), { preEditFontFamilyKey: "helvetica" }]);
    expect(q(".text-edit-editor")).toBeNull();
  });

  it("turns the editor as the page shows the text, so that it types along the lines", async () => {
    // The paragraph on the page turned by /Rotate 90: it runs down the page.
    const tall = { x_pts: 692, y_pts: 72, w_pts: 16, h_pts: 200 };
    const turned: TextLayout = { quarter_turns: 3, paragraphs: [{ ...paragraph, rect: tall, lines: [{ ...paragraph.lines[0], rect: tall }] }] };
    const { props, q } = await layer({ loadLayout: async () => turned });
    fireEvent.click(q(".text-edit-layer"), { clientX: 700 * (4 / 3), clientY: 100 * (4 / 3) });
    fireEvent.click(q(".text-edit-layer"), { clientX: 700 * (4 / 3), clientY: 100 * (4 / 3) });
    await act(async () => {});
    const editor = q(".text-edit-editor");
    const px = (v: number) => `${v * (4 / 3)}px`;
    expect([editor.style.left, editor.style.top, editor.style.width, editor.style.minHeight]).toEqual([px(708), px(72), px(200), px(16)]);
    expect([editor.style.transform, editor.style.transformOrigin]).toEqual(["rotate(90deg)", "0 0"]);
    // The commit names the turn, for the areas an overflow locks.
    editor.textContent = "Annual report";
    fireEvent.keyDown(editor, { key: "Enter", ctrlKey: true });
    expect((props.commit as ReturnType<typeof vi.fn>).mock.calls[0][1]).toEqual({ preEditFontFamilyKey: "helvetica", quarter: 3 });
    // Upright, it sits over the box as it is.
    const upright = await layer();
    const plain = await openEditor(upright.q);
    expect([plain.style.left, plain.style.width, plain.style.transform]).toEqual([px(72), px(200), ""]);
  });

  it("goes back to the same selection on Escape in the editor, and only a second Escape ends it", async () => {
    const { props, q } = await layer();
    const editor = await openEditor(q);
    editor.textContent = "Typed but cancelled";
    fireEvent.keyDown(editor, { key: "Escape" });
    await act(async () => {});
    expect(q(".text-edit-editor")).toBeNull();
    expect(q(".text-edit-box-selected")).not.toBeNull();
    expect(props.activeRegionChanged).toHaveBeenLastCalledWith(0, { phase: "selected", target: expect.objectContaining({ text: "Quarterly report" }) });
    expect(props.commit).not.toHaveBeenCalled();
    // In the web view the editor's Escape goes on to the window after the
    // selection is back: handled there already, it ends nothing.
    const handled = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    handled.preventDefault();
    act(() => void window.dispatchEvent(handled));
    expect(q(".text-edit-box-selected")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => {});
    expect(q(".text-edit-box-selected")).toBeNull();
  });

  it("stays open on an Escape already spent on a list over it", async () => {
    const { q } = await layer();
    const editor = await openEditor(q);
    const spent = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    spent.preventDefault();
    act(() => void editor.dispatchEvent(spent));
    await act(async () => {});
    expect(q(".text-edit-editor")).not.toBeNull();
  });

  it("keeps the editor open on a mouse-down in the format panel's controls", async () => {
    const { props, q } = await layer();
    const controls = document.body.appendChild(Object.assign(document.createElement("div"), { className: "format-panel-controls" }));
    await openEditor(q);
    fireEvent.mouseDown(controls, { button: 0 });
    expect(q(".text-edit-editor")).not.toBeNull();
    fireEvent.mouseDown(document.body, { button: 0 });
    await act(async () => {});
    expect(props.commit).not.toHaveBeenCalled();
    expect(q(".text-edit-editor")).toBeNull();
    controls.remove();
  });

  it("offers a whiteout over exactly the text it cannot edit", async () => {
    const refused: TextLayout = { paragraphs: [{ ...paragraph, confidence: 0 }] };
    const { props, q } = await layer({ loadLayout: async () => refused });
    fireEvent.click(q(".text-edit-layer"), inBox);
    const chip = q(".text-edit-refuse-chip");
    expect([chip.style.left, chip.style.top]).toEqual([`${72 * (4 / 3)}px`, `${80 * (4 / 3) - 32}px`]);
    fireEvent.click(chip.querySelector("button")!);
    expect(props.whiteout).toHaveBeenCalledWith(rect);
  });

  it.each([
    ["in the middle of the page", { x: 300, y: 400 }, { left: 300 * (4 / 3), top: 400 * (4 / 3) - 32 }],
    ["near the top-left corner", { x: 1, y: 10 }, { left: 4, top: 4 }],
  ])("puts the scanned-page chip 32 pixels above the clicked point: %s", async (_name, at, chip) => {
    const { props, q } = await layer({ loadLayout: async () => ({ paragraphs: [] }) });
    fireEvent.click(q(".text-edit-layer"), { clientX: at.x * (4 / 3), clientY: at.y * (4 / 3) });
    const shown = q(".text-edit-scanned-chip");
    expect([shown.style.left, shown.style.top]).toEqual([`${chip.left}px`, `${chip.top}px`]);
    fireEvent.click(shown.querySelectorAll("button")[0]);
    expect(props.recognise).toHaveBeenCalledWith(0);
  });

  it("shows the substitution notice 28 pixels above the region", async () => {
    const { q } = await layer({ substituted: rect });
    const chip = q(".text-edit-substituted-chip");
    expect(chip.textContent).toBe("Font substituted");
    expect([chip.style.left, chip.style.top]).toEqual([`${72 * (4 / 3)}px`, `${80 * (4 / 3) - 28}px`]);
  });
});
