import { describe, expect, it } from "vitest";
import type { EditStyle, Run, TextLayout } from "../bridge/types";
import {
  COLOR_SWATCHES,
  currentFamily,
  documentFontFamilies,
  familyPatch,
  FIXED_FAMILIES,
  formatSpacing,
  normalizeHex,
  steppedSize,
  styleToggleTitle,
  typedSize,
  typedSpacing,
  type FormatMode,
} from "./format";

function run(text: string, font_name: string, flags: Partial<Run> = {}): Run {
  return { text, font_name, object_indices: [1], char_range: [0, text.length], x_pts: 0, w_pts: 10, size: 10, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false, ...flags };
}

const layoutOf = (...runs: Run[]): TextLayout => ({
  paragraphs: [{ id: 1, confidence: 1, rect: { x_pts: 0, y_pts: 0, w_pts: 100, h_pts: 10 }, lines: [{ rect: { x_pts: 0, y_pts: 0, w_pts: 100, h_pts: 10 }, baseline_y: 8, text: "", runs }] }],
});

const style = (font_name: string, over: Partial<EditStyle> = {}): EditStyle => ({ font_name, size: 12, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false, ...over });

describe("the document's font families", () => {
  it("keeps one option per font, the longest run standing for it, skipping the fixed families and sorting by label", () => {
    const families = documentFontFamilies(
      layoutOf(
        run("ab", "ABCDEF+Zapfino"),
        run("longer text", "GHIJKL+Zapfino", { italic: true }),
        run("x", "Helvetica"),
        run("x", "Liberation-Serif"),
        run("y", ""),
        run("z", "Émigré-Bold", { bold: true }),
        run("w", "ACaslon"),
      ),
    );
    expect(families.map((f) => [f.id, f.label, f.fontName, f.italic, f.bold, f.styleable])).toEqual([
      ["doc:acaslon", "ACaslon", "ACaslon", false, false, false],
      ["doc:migrbold", "Émigré-Bold", "Émigré-Bold", false, true, false],
      ["doc:zapfino", "Zapfino", "GHIJKL+Zapfino", true, false, false],
    ]);
  });

  it("keeps the first run of a font when a later one is only as long", () => {
    const [f] = documentFontFamilies(layoutOf(run("abc", "Gill", { serif: true }), run("xyz", "Gill")));
    expect(f.serif).toBe(true);
  });
});

describe("the current family", () => {
  const docFamilies = documentFontFamilies(layoutOf(run("a", "Optima")));
  it.each<[string, FormatMode, EditStyle | null, string | null, string | null]>([
    ["add mode is always Helvetica", "add", style("Optima"), "standard:helvetica", "Helvetica"],
    ["no selection shows none", "edit", null, null, null],
    ["a fixed family by its key", "edit", style("LIBERATIONSERIF"), "bundled:serif", "Liberation Serif"],
    ["a document family of the page", "edit", style("ABCDEF+Optima"), "doc:optima", "Optima"],
    ["a subset name not on the page", "edit", style("ABCDEF+Garamond-Bold"), "doc:garamondbold", "Garamond-Bold"],
  ])("%s", (_name, mode, s, id, label) => {
    const f = currentFamily(mode, s, docFamilies);
    expect(f ? [f.id, f.label] : [null, null]).toEqual([id, label]);
  });

  it("turns Bold and Italic off for a document family, naming it", () => {
    const f = currentFamily("edit", style("ABCDEF+Garamond-Bold", { bold: true }), []);
    expect(f?.styleable).toBe(false);
    expect(styleToggleTitle("edit", true, f)).toBe("Not available for Garamond-Bold — choose a bundled or standard family to style it");
  });

  it.each<[string, FormatMode, boolean, string | undefined]>([
    ["add mode", "add", true, "Not available for new text boxes"],
    ["nothing selected", "edit", false, "Select text on the page first"],
    ["a styleable family", "edit", true, undefined],
  ])("titles the style toggles for %s", (_name, mode, selected, title) => {
    expect(styleToggleTitle(mode, selected, FIXED_FAMILIES[0])).toBe(title);
  });

  it("sends the family's flags, and bold and italic only for a document family", () => {
    expect(familyPatch(FIXED_FAMILIES[2])).toEqual({ font_name: "Liberation Mono", serif: false, fixed: true });
    expect(familyPatch(currentFamily("edit", style("Optima", { italic: true }), [])!)).toEqual({ font_name: "Optima", serif: false, fixed: false, bold: false, italic: true });
  });
});

describe("typed and stepped values", () => {
  it.each<[string, FormatMode, number, 1 | -1, boolean, number]>([
    ["up from 11.6 starts at 12", "edit", 11.6, 1, false, 13],
    ["Shift-down from 9.2 clamps at 4", "edit", 9.2, -1, true, 4],
    ["up past 144 clamps", "edit", 140, 1, true, 144],
    ["add mode clamps at 48", "add", 45, 1, true, 48],
    ["add mode clamps at 10", "add", 12, -1, false, 11],
  ])("steps the size: %s", (_name, mode, size, dir, shift, want) => {
    expect(steppedSize(mode, size, dir, shift)).toBe(want);
  });

  it.each<[string, FormatMode, string, number | null]>([
    ["a decimal size kept to two places", "edit", "10.456", 10.46],
    ["200 in add mode", "add", "200", 48],
    ["a decimal in add mode rounds", "add", " 12.6 ", 13],
    ["below the edit minimum", "edit", "1", 4],
    ["not a number", "edit", "12pt", null],
    ["blank", "edit", "  ", null],
  ])("takes a typed size: %s", (_name, mode, text, want) => {
    expect(typedSize(mode, text)).toBe(want);
  });

  it.each<[string, string | null]>([
    ["ABC", "#aabbcc"],
    ["  #1C3E93 ", "#1c3e93"],
    ["ffd60a", "#ffd60a"],
    ["#abcde", null],
    ["red", null],
    ["#12345g", null],
  ])("normalises the colour %j", (text, want) => {
    expect(normalizeHex(text)).toBe(want);
  });

  it.each<[number | undefined, string]>([
    [1.5, "1.5"],
    [1.15, "1.15"],
    [1, "1.0"],
    [2, "2.0"],
    [undefined, "—"],
  ])("shows line spacing %s as %s", (v, shown) => {
    expect(formatSpacing(v)).toBe(shown);
  });

  it.each<[string, number]>([
    ["0", 1],
    ["abc", 1],
    ["0.1", 0.5],
    ["7", 3],
    ["1.333", 1.33],
  ])("takes the typed spacing %j as %s", (text, want) => {
    expect(typedSpacing(text)).toBe(want);
  });

  it("offers forty swatches, unique, in rows of eight from black to pale magenta", () => {
    expect(COLOR_SWATCHES).toHaveLength(40);
    expect(new Set(COLOR_SWATCHES.map((s) => s.hex)).size).toBe(40);
    expect([COLOR_SWATCHES[0], COLOR_SWATCHES[8], COLOR_SWATCHES[22], COLOR_SWATCHES[39]]).toEqual([
      { name: "Black", hex: "#000000" },
      { name: "Deep red", hex: "#7e150f" },
      { name: "Violet", hex: "#6d3af2" },
      { name: "Pale magenta", hex: "#f9dff0" },
    ]);
  });
});
