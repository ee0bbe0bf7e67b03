import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import { FormLayer } from "./FormLayer";
import type { ShownField } from "./formFields";

afterEach(() => cleanup());

function field(name: string, kind: ShownField["kind"], hPts: number, extra: Partial<ShownField> = {}): ShownField {
  return { name, kind, page: 0, rect: { x_pts: 72, y_pts: 100, w_pts: 200, h_pts: hPts }, value: "", options: [], suggested: false, ...extra };
}

describe("the form layer", () => {
  it.each([
    // [widget height in points, zoom, font size in CSS pixels]
    ["a 6 pt widget at 100 %", 6, 1, 11],
    ["a 9 pt widget at 75 %", 9, 0.75, 11],
    ["a 14 pt widget at 100 %", 14, 1, 13],
    ["a 12 pt widget at 150 %", 12, 1.5, 16],
    ["a 40 pt widget at 100 %", 40, 1, 16],
  ] as const)("writes %s in a readable font that fills it", (_name, hPts, zoom, px) => {
    const fields = [
      field("Name", "text", hPts),
      field("Plan", "dropdown", hPts, { options: ["Basic", "Family"], value: "Basic" }),
      field("Agree", "checkbox", hPts),
    ];
    const view = render(createElement(FormLayer, { fields, zoom, values: new Map(), refetch: 0, onChange: vi.fn() }));
    for (const css of [".form-field-input", ".form-field-select", ".form-field-checkbox"]) {
      const el = view.container.querySelector(css) as HTMLElement;
      expect(el.style.fontSize, css).toBe(`${px}px`);
      expect(parseFloat(el.style.height)).toBeCloseTo(hPts * zoom * (4 / 3));
    }
  });

  it("reports typed text, a ticked box and a chosen option as values of their fields", () => {
    const onChange = vi.fn();
    const fields = [
      field("Name", "text", 20),
      field("Plan", "dropdown", 20, { options: ["Basic", "Family"], value: "Basic" }),
      field("Agree", "checkbox", 20),
    ];
    const view = render(createElement(FormLayer, { fields, zoom: 1, values: new Map(), refetch: 0, onChange }));
    const q = (css: string) => view.container.querySelector(css) as HTMLInputElement;
    fireEvent.change(q(".form-field-input"), { target: { value: "Ann" } });
    fireEvent.change(q(".form-field-select"), { target: { value: "Family" } });
    fireEvent.click(q(".form-field-checkbox"));
    expect(onChange.mock.calls.map(([f, v]) => [f.name, v])).toEqual([
      ["Name", "Ann"],
      ["Plan", "Family"],
      ["Agree", true],
    ]);
  });

  it("holds a text field to its length limit, and shows a comb field's cells", () => {
    const fields = [
      field("Zip", "text", 20, { max_len: 5 }),
      field("SSN", "text", 20, { max_len: 9, comb: true, rect: { x_pts: 72, y_pts: 200, w_pts: 135, h_pts: 20 } }),
      field("Name", "text", 20),
    ];
    const view = render(createElement(FormLayer, { fields, zoom: 1, values: new Map(), refetch: 0, onChange: vi.fn() }));
    const input = (name: string) => view.container.querySelector(`[aria-label="${name}"]`) as HTMLInputElement;
    expect([input("Zip").maxLength, input("SSN").maxLength]).toEqual([5, 9]);
    expect(input("Name").hasAttribute("maxlength")).toBe(false);
    expect([...input("SSN").classList]).toContain("form-field-comb");
    expect(input("Zip").classList.contains("form-field-comb")).toBe(false);
    // 135 pt = 180 px, nine cells of 20 px; its 16 px font advances 9.6 px.
    expect(parseFloat(input("SSN").style.letterSpacing)).toBeCloseTo(10.4);
    expect(parseFloat(input("SSN").style.paddingLeft)).toBeCloseTo(5.2);
    expect(input("SSN").style.backgroundImage).toContain("19px");
  });
});
