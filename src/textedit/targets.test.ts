import { describe, expect, it } from "vitest";
import type { Line, MatchRect, Paragraph, Run, TextLayout } from "../bridge/types";
import { cssFontFor, editTargetFor, fontFamilyKey, lineHeightFor, normalizeEditText, regionBoxes, reselectBox, writtenRegionBox } from "./targets";

const rect = (y: number) => ({ x_pts: 10, y_pts: y, w_pts: 200, h_pts: 12 });

function run(text: string, objs: number[], font = "Helvetica", size = 10): Run {
  return { text, object_indices: objs, char_range: [0, text.length], x_pts: 10, w_pts: 50, font_name: font, size, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false };
}

function line(y: number, runs: Run[]): Line {
  return { rect: rect(y), baseline_y: y + 10, text: runs.map((r) => r.text).join(""), runs };
}

function para(id: number, confidence: number, lines: Line[]): Paragraph {
  return { id, confidence, rect: { x_pts: 10, y_pts: lines[0].rect.y_pts, w_pts: 200, h_pts: lines.length * 14 }, lines };
}

describe("region boxes", () => {
  it.each<[string, Paragraph[], [string, string][]]>([
    ["confidence 0.6 is one paragraph", [para(1, 0.6, [line(0, [run("a", [1])]), line(14, [run("b", [2])])])], [["p1", "editable"]]],
    ["confidence 0.59 offers its lines", [para(1, 0.59, [line(0, [run("a", [1])]), line(14, [run("b", [2])])])], [["p1l0", "editable"], ["p1l1", "editable"]]],
    ["confidence 0 refuses", [para(1, 0, [line(0, [run("a", [1])])])], [["p1", "refuse"]]],
    ["a run without objects refuses", [para(1, 1, [line(0, [run("a", [])])])], [["p1", "refuse"]]],
    [
      "an object shared with another paragraph refuses both",
      [para(1, 1, [line(0, [run("a", [3])])]), para(2, 1, [line(30, [run("b", [3])])])],
      [["p1", "refuse"], ["p2", "refuse"]],
    ],
  ])("%s", (_name, paragraphs, expected) => {
    expect(regionBoxes({ paragraphs }).map((b) => [b.key, b.kind])).toEqual(expected);
  });

  it("taints a box covered by an overflow extent that does not come from it", () => {
    const layout: TextLayout = { paragraphs: [para(1, 1, [line(0, [run("a", [1])])]), para(2, 1, [line(20, [run("b", [2])])])] };
    const extents = [{ rect: { x_pts: 10, y_pts: 12, w_pts: 200, h_pts: 10 }, sourceRect: layout.paragraphs[0].rect }];
    expect(regionBoxes(layout, extents).map((b) => b.kind)).toEqual(["editable", "taint"]);
  });
});

describe("edit target details", () => {
  it("takes the style covering most text, joins lines, sorts the objects", () => {
    const p = para(1, 1, [line(0, [run("Hi ", [4], "ABCDEF+Garamond-Bold", 9), run("there all", [2], "Helvetica", 11)]), line(14, [run("x", [4])])]);
    const d = editTargetFor({ kind: "paragraph", paragraph: p });
    expect(d.text).toBe("Hi there all\nx");
    expect(d.objectIndices).toEqual([2, 4]);
    expect(d.style).toMatchObject({ font_name: "Helvetica", size: 11, align: "left", line_spacing: 1 });
    expect(d.lineHeight).toBe(14);
    expect(fontFamilyKey("ABCDEF+Garamond-Bold")).toBe("garamondbold");
  });

  it.each([
    [[0], 10, 12],
    [[0, 14, 28, 50], 10, 14],
    [[0, 10, 24, 40], 10, 14],
    [[5, 5], 10, 12],
  ])("line height of baselines %o at %d pt is %d", (baselines, size, expected) => {
    expect(lineHeightFor(baselines.map((b) => ({ ...line(b, []), baseline_y: b })), size)).toBeCloseTo(expected);
  });
});

describe("editor text and look", () => {
  it.each([
    ["one\n\n\ntwo", "one\ntwo"],
    ["\none", "one"],
    ["one\n \t\n", "one"],
    [" \n \n", ""],
    ["keep  spaces", "keep  spaces"],
  ])("normalises %j to %j", (text, expected) => {
    expect(normalizeEditText(text)).toBe(expected);
  });

  it.each([
    ["ABCDEF+CourierNewPSMT", 'Courier New", Courier, monospace', 400],
    ["Times-BoldItalic", 'Georgia, "Times New Roman", serif', 700],
    ["OpenSans-Semibold", "Arial, Helvetica, sans-serif", 700],
  ])("%s is shown in %s", (font, family, weight) => {
    const f = cssFontFor({ ...run("", [], font), align: "center", line_spacing: 0 }, 12, 2);
    expect(f.fontFamily).toContain(family);
    expect(f.fontWeight).toBe(weight);
    expect(f.fontSizePx).toBeCloseTo((10 * 96 * 2) / 72);
    expect(f.lineHeightPx).toBeCloseTo((12 * 96 * 2) / 72);
    expect(f.color).toBe("rgba(0, 0, 0, 1.000)");
  });
});

describe("reselecting after an edit", () => {
  const twoLines = [para(1, 0.5, [line(0, [run("a", [1])]), line(14, [run("b", [2])])])];
  const at = (y: number, h = 12) => ({ x_pts: 10, y_pts: y, w_pts: 200, h_pts: h });
  it.each<[string, Paragraph[], MatchRect, string | null]>([
    ["the paragraph under the old box's centre", [para(1, 1, [line(0, [run("a", [1])])])], at(0), "p1"],
    ["the line of a loose paragraph under the centre", twoLines, at(14), "p1l1"],
    ["the line nearest a centre between lines", twoLines, at(13.2, 1), "p1l1"],
    ["the nearest paragraph when no probe lands", [para(1, 1, [line(40, [run("a", [1])])])], at(20), "p1"],
    ["nothing when the nearest paragraph is too far", [para(1, 1, [line(300, [run("a", [1])])])], at(0), null],
    ["nothing when the text there is refused", [para(1, 1, [line(0, [run("a", [])])])], at(0), null],
  ])("finds %s", (_name, paragraphs, rect, key) => {
    const layout = { paragraphs };
    expect(reselectBox(layout, regionBoxes(layout), rect)?.key ?? null).toBe(key);
  });

  it("finds the line of a loose paragraph across its lines on a page that shows it turned", () => {
    // The two lines above turned by /Rotate 90: side by side, the first on the right.
    const tall = (x: number): Line => ({ ...line(0, [run("a", [1])]), rect: { x_pts: x, y_pts: 10, w_pts: 12, h_pts: 200 } });
    const turned: Paragraph = { id: 1, confidence: 0.5, rect: { x_pts: 100, y_pts: 10, w_pts: 26, h_pts: 200 }, lines: [tall(114), tall(100)] };
    turned.lines[1] = { ...turned.lines[1], runs: [run("b", [2])] };
    for (const [x, key] of [[114, "p1l0"], [100, "p1l1"]] as const) {
      const layout: TextLayout = { quarter_turns: 3, paragraphs: [turned] };
      expect(reselectBox(layout, regionBoxes(layout), { x_pts: x, y_pts: 10, w_pts: 12, h_pts: 200 })?.key).toBe(key);
    }
  });

  it("passes over a probe on text locked by an overflow", () => {
    const layout: TextLayout = { paragraphs: [para(1, 1, [line(0, [run("a", [1])])]), para(2, 1, [line(30, [run("b", [2])])])] };
    const extents = [{ rect: at(28, 20), sourceRect: { x_pts: 400, y_pts: 0, w_pts: 10, h_pts: 10 } }];
    expect(reselectBox(layout, regionBoxes(layout, extents), at(30))).toBeNull();
  });
});

describe("the region an edit wrote, selected whole", () => {
  // A ragged paragraph of seven lines, centred: the layout reads lines 1–3,
  // 4–6 and 7 as three paragraphs. Above and below it, other text.
  const words = ["one", "two", "three", "four", "five", "six", "seven"];
  const written = words.join("\n");
  const lines = words.map((w, i) => line(100 + 14 * i, [run(w, [10 + i])]));
  const split = (...groups: number[][]) => groups.map((g, k) => para(k + 2, 1, g.map((i) => lines[i])));
  const above = para(1, 1, [line(60, [run("heading", [1])])]);
  const below = para(9, 1, [line(300, [run("footer", [30])])]);
  const region = { x_pts: 10, y_pts: 100, w_pts: 200, h_pts: 98 };

  it.each<[string, Paragraph[], string | null, number[] | null]>([
    ["split in three by the new layout", [above, ...split([0, 1, 2], [3, 4, 5], [6]), below], "up2+p3+p4", [10, 11, 12, 13, 14, 15, 16]],
    ["still one paragraph", [above, ...split([0, 1, 2, 3, 4, 5, 6]), below], "p2", [10, 11, 12, 13, 14, 15, 16]],
    ["a part missing", [above, ...split([0, 1, 2], [3, 4, 5]), below], null, null],
  ])("finds the text %s", (_name, paragraphs, key, objects) => {
    const layout: TextLayout = { paragraphs };
    const box = writtenRegionBox(layout, regionBoxes(layout), region, written);
    expect(box?.key ?? null).toBe(key);
    if (!box || box.target.kind !== "paragraph") return;
    const details = editTargetFor(box.target);
    expect(details.objectIndices).toEqual(objects);
    expect(details.text).toBe(written);
    expect(details.rect).toEqual({ x_pts: 10, y_pts: 100, w_pts: 200, h_pts: 98 });
  });

  it("takes lines offered one by one, and leaves out text beside the region", () => {
    const loose = para(2, 0.5, lines.slice(0, 4));
    const rest = para(3, 1, lines.slice(4));
    const layout: TextLayout = { paragraphs: [above, loose, rest, below] };
    const box = writtenRegionBox(layout, regionBoxes(layout), region, written);
    expect(box?.key).toBe("up2l0+p2l1+p2l2+p2l3+p3");
    expect(writtenRegionBox(layout, regionBoxes(layout), region, `heading\n${written}`)).toBeNull();
  });
});
