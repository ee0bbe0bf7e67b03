import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement, Fragment, useLayoutEffect } from "react";
import type { EditStyle, Line, Run } from "../bridge/types";
import { FormatPanel, type FormatPanelProps } from "./FormatPanel";
import { editTargetFor } from "./targets";

const base: EditStyle = { font_name: "Helvetica", size: 12, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false, align: "left", line_spacing: 1 };

const propsWith = (over: Partial<FormatPanelProps> = {}): FormatPanelProps => ({
  mode: "edit",
  selection: { phase: "selected", style: base },
  busy: false,
  documentFamilies: [],
  addDefaults: { sizePts: 14, colorHex: "#000000" },
  onStyleChange: vi.fn(),
  onAddStyleChange: vi.fn(),
  onBack: vi.fn(),
  onClose: vi.fn(),
  ...over,
});

function panel(over: Partial<FormatPanelProps> = {}) {
  const props = propsWith(over);
  const view = render(createElement(FormatPanel, props));
  return { props, view, q: (css: string) => view.container.querySelector(css) as HTMLElement };
}

const byLabel = (label: string) => screen.getByLabelText(label, { selector: "button, input" }) as HTMLButtonElement & HTMLInputElement;

function typeInto(label: string, text: string) {
  const input = byLabel(label);
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: "Enter" });
}

afterEach(() => cleanup());

describe("the format panel shows", () => {
  it("the dominant style of a line whose runs are mixed", () => {
    const runs: Run[] = [
      { ...base, text: "Total ", font_name: "ABCDEF+Garamond-Bold", size: 11.6, bold: true, color: [28, 62, 147, 255], object_indices: [1], char_range: [0, 6], x_pts: 0, w_pts: 20 },
      { ...base, text: "due:", font_name: "Helvetica", size: 9, object_indices: [2], char_range: [6, 10], x_pts: 20, w_pts: 20 },
    ];
    const line: Line = { rect: { x_pts: 0, y_pts: 0, w_pts: 50, h_pts: 12 }, baseline_y: 10, text: "Total due:", runs };
    const target = editTargetFor({ kind: "line", paragraph: { id: 1, confidence: 0.5, rect: line.rect, lines: [line] }, line: 0 });
    const { q } = panel({ selection: { phase: "selected", style: target.style } });
    expect(q(".format-select-value").textContent).toBe("Garamond-Bold");
    expect(byLabel("Font size").value).toBe("11.6");
    expect(q(".format-color-value").textContent).toBe("#1c3e93");
    expect(byLabel("Bold").disabled).toBe(true);
    expect(byLabel("Bold").title).toBe("Not available for Garamond-Bold — choose a bundled or standard family to style it");
    expect(byLabel("Align left").getAttribute("aria-pressed")).toBe("true");
    expect(q(".format-spacing-value").textContent).toBe("1.0");
  });

  it("a hint and no values, every control off, without a selection", () => {
    const { q, view } = panel({ selection: null });
    expect(q(".format-panel-hint").textContent).toBe("Select text on the page to format it.");
    expect(q(".format-select-value").textContent).toBe("—");
    expect(q(".format-color-value").textContent).toBe("Color");
    expect(q(".format-color-chip").className).toContain("format-color-chip-empty");
    expect(byLabel("Bold").title).toBe("Select text on the page first");
    const live = [...view.container.querySelectorAll(".format-panel-controls button, .format-panel-controls input")].filter((e) => !(e as HTMLButtonElement).disabled);
    expect(live).toEqual([]);
  });

  it("every control off while busy, the header still live", () => {
    const { q, props } = panel({ busy: true });
    expect(q(".format-panel").className).toContain("format-panel-busy");
    expect(byLabel("Increase font size").disabled).toBe(true);
    expect(byLabel("Text color").disabled).toBe(true);
    fireEvent.click(byLabel("Back to all tools"));
    fireEvent.click(byLabel("Close tools panel"));
    expect([props.onBack, props.onClose].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1]);
  });

  it("Helvetica and the next box's size and colour in add mode, paragraph controls off", () => {
    const { q } = panel({ mode: "add", selection: null, addDefaults: { sizePts: 18, colorHex: "#e5342e" } });
    expect(q(".format-panel-hint").textContent).toBe("Styles the next text box you place.");
    expect(q(".format-select-value").textContent).toBe("Helvetica");
    expect(q(".format-select-trigger").title).toBe("New text boxes are set in Helvetica");
    expect(byLabel("Font size").value).toBe("18");
    expect(q(".format-color-value").textContent).toBe("#e5342e");
    for (const l of ["Align left", "Bold", "Line spacing"]) expect([l, byLabel(l).disabled, byLabel(l).title]).toEqual([l, true, "Not available for new text boxes"]);
  });

  it("the family list in its three groups with the current one checked", () => {
    const documentFamilies = [{ id: "doc:optima", label: "Optima", group: "document" as const, fontName: "Optima", serif: false, fixed: false, styleable: false, bold: false, italic: false }];
    const { q, view } = panel({ documentFamilies, selection: { phase: "editing", style: { ...base, font_name: "Courier" } } });
    fireEvent.click(q(".format-family .format-select-trigger"));
    expect([...view.container.querySelectorAll(".format-popover-group")].map((e) => e.textContent)).toEqual(["In this document", "Bundled", "Standard"]);
    expect([...view.container.querySelectorAll(".format-popover-item.active")].map((e) => e.textContent)).toEqual(["CourierAa"]);
    // The Escape that closes the list is spent: the selection under it stays.
    const esc = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    act(() => void window.dispatchEvent(esc));
    expect(esc.defaultPrevented).toBe(true);
    expect(q(".format-family-popover")).toBeNull();
    const next = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    window.dispatchEvent(next);
    expect(next.defaultPrevented).toBe(false);
  });

  // Read when each update reaches the page, before anything is painted: the
  // fields never show a frame of the previous selection's values.
  it("a new selection's size and spacing in the frame that brings it, a typed size kept until then", () => {
    const seen: string[][] = [];
    const Probe = () => {
      useLayoutEffect(() => {
        const read = (label: string) => (document.querySelector(`[aria-label='${label}']`) as HTMLInputElement | null)?.value ?? "none";
        seen.push([read("Font size"), read("Custom line spacing")]);
      });
      return null;
    };
    const tree = (style: EditStyle | null) =>
      createElement(Fragment, null, createElement(FormatPanel, propsWith({ selection: style && { phase: "selected", style } })), createElement(Probe));
    const view = render(tree(null));
    view.rerender(tree({ ...base, size: 14, line_spacing: 1.5 }));
    fireEvent.click(byLabel("Line spacing"));
    fireEvent.change(byLabel("Font size"), { target: { value: "3" } });
    expect(byLabel("Font size").value).toBe("3");
    seen.length = 0;
    view.rerender(tree({ ...base, size: 9.5, line_spacing: 2 }));
    expect(seen).toEqual([["9.5", "2"]]);
  });
});

type Act = (q: (css: string) => HTMLElement) => void;

describe("the format panel sends", () => {
  const edit = (style: Partial<EditStyle>) => ({ mode: "edit" as const, selection: { phase: "selected" as const, style: { ...base, ...style } } });
  const add = { mode: "add" as const, selection: null };
  it.each<[string, Partial<FormatPanelProps>, Act, object | null]>([
    ["a step up from 11.6 as 13", edit({ size: 11.6 }), () => fireEvent.click(byLabel("Increase font size")), { size: 13 }],
    ["a Shift-step down from 9.2 as 4", edit({ size: 9.2 }), () => fireEvent.click(byLabel("Decrease font size"), { shiftKey: true }), { size: 4 }],
    ["an arrow key in the size field", edit({ size: 12 }), () => fireEvent.keyDown(byLabel("Font size"), { key: "ArrowUp", shiftKey: true }), { size: 22 }],
    ["200 typed in add mode as 48", add, () => typeInto("Font size", "200"), { sizePts: 48 }],
    ["nothing for the current size typed again", edit({ size: 12 }), () => typeInto("Font size", "12.00"), null],
    ["nothing for a size that is not a number", edit({ size: 12 }), () => typeInto("Font size", "big"), null],
    ["the opposite bold flag for a styleable family", edit({ font_name: "Liberation Sans", bold: true }), () => fireEvent.click(byLabel("Bold")), { bold: false }],
    ["another alignment", edit({}), () => fireEvent.click(byLabel("Align right")), { align: "right" }],
    ["nothing for the current alignment", edit({ align: "center" }), () => fireEvent.click(byLabel("Align center")), null],
    [
      "a bundled family with its flags",
      edit({}),
      (q) => {
        fireEvent.click(q(".format-family .format-select-trigger"));
        fireEvent.click(q("[data-family='bundled:mono']"));
      },
      { font_name: "Liberation Mono", serif: false, fixed: true },
    ],
    [
      "three typed hex digits as a colour",
      edit({}),
      () => {
        fireEvent.click(byLabel("Text color"));
        typeInto("Hex color", "ABC");
      },
      { color: [170, 187, 204, 255] },
    ],
    [
      "nothing for five hex digits",
      edit({}),
      () => {
        fireEvent.click(byLabel("Text color"));
        typeInto("Hex color", "abcde");
      },
      null,
    ],
    [
      "nothing for the current colour typed again",
      edit({ color: [255, 214, 10, 255] }),
      () => {
        fireEvent.click(byLabel("Text color"));
        typeInto("Hex color", "#FFD60A");
      },
      null,
    ],
    [
      "the current colour again from its swatch",
      edit({ color: [255, 214, 10, 255] }),
      () => {
        fireEvent.click(byLabel("Text color"));
        fireEvent.click(byLabel("Yellow"));
      },
      { color: [255, 214, 10, 255] },
    ],
    [
      "a swatch in add mode as its hex value",
      add,
      () => {
        fireEvent.click(byLabel("Text color"));
        fireEvent.click(byLabel("Deep teal"));
      },
      { colorHex: "#0b545c" },
    ],
    [
      "a preset line spacing",
      edit({ line_spacing: 1 }),
      (q) => {
        fireEvent.click(byLabel("Line spacing"));
        fireEvent.click([...q(".format-spacing-popover").querySelectorAll("button")].find((b) => b.textContent === "1.15")!);
      },
      { line_spacing: 1.15 },
    ],
    [
      "nothing for the current preset",
      edit({ line_spacing: 1.5 }),
      (q) => {
        fireEvent.click(byLabel("Line spacing"));
        fireEvent.click([...q(".format-spacing-popover").querySelectorAll("button")].find((b) => b.textContent === "1.5")!);
      },
      null,
    ],
    [
      "0 typed as line spacing as 1",
      edit({ line_spacing: 2 }),
      (q) => {
        fireEvent.click(byLabel("Line spacing"));
        fireEvent.change(byLabel("Custom line spacing"), { target: { value: "0" } });
        fireEvent.click(q(".format-spacing-apply"));
      },
      { line_spacing: 1 },
    ],
  ])("%s", (_name, over, act, want) => {
    const { props, q } = panel(over);
    act(q);
    const sent = [...(props.onStyleChange as ReturnType<typeof vi.fn>).mock.calls, ...(props.onAddStyleChange as ReturnType<typeof vi.fn>).mock.calls].map((c) => c[0]);
    expect(sent).toEqual(want ? [want] : []);
  });

  it("restores the shown size when the typed one is refused", () => {
    panel(edit({ size: 12 }));
    typeInto("Font size", "");
    expect(byLabel("Font size").value).toBe("12");
  });

  it("restores the previous colour when the typed one is refused", () => {
    panel(edit({ color: [28, 62, 147, 255] }));
    fireEvent.click(byLabel("Text color"));
    typeInto("Hex color", "abcde");
    expect(byLabel("Hex color").value).toBe("#1c3e93");
  });
});
