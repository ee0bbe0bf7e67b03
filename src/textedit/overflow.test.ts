import { describe, expect, it } from "vitest";
import type { Align } from "../bridge/types";
import type { EditOp, OpOfKind } from "../document/ops";
import { extentsInForce, overflowExtents } from "./overflow";

const R = { x_pts: 100, y_pts: 200, w_pts: 50, h_pts: 20 };

function edit(page: number, align: Align = "left", rect = R): OpOfKind<"text-edit"> {
  const style = { font_name: "Helvetica", size: 10, color: [0, 0, 0, 255] as [number, number, number, number], serif: false, fixed: false, bold: false, italic: false, align };
  return { kind: "text-edit", executor: "engine-text", page, region: { rect, object_indices: [1] }, newText: "x", style, lineHeight: 12 };
}

describe("overflow extents", () => {
  it.each<[string, Align, number, number, [number, number, number, number][]]>([
    ["fits", "left", 20, 50, []],
    ["width over by exactly 0.05 pt", "left", 20, 50.05, []],
    ["taller", "left", 30, 50, [[100, 220, 50, 10]]],
    ["wider, left", "left", 20, 60, [[150, 200, 30, 20]]],
    ["wider, right", "right", 20, 60, [[70, 200, 30, 20]]],
    ["wider, centre", "center", 20, 60, [[75, 200, 25, 20], [150, 200, 25, 20]]],
  ])("%s", (_name, align, h, w, expected) => {
    const got = overflowExtents(edit(0, align), { overflow: true, written_height_pts: h, written_width_pts: w });
    expect(got.map((e) => [e.rect.x_pts, e.rect.y_pts, e.rect.w_pts, e.rect.h_pts])).toEqual(expected);
    for (const e of got) expect(e.sourceRect).toEqual(R);
  });

  // A rectangle of an upright Letter page where the page turned by /Rotate
  // shows it; the text then reads turned by `quarter`.
  const turned = (r: typeof R, quarter: number) =>
    quarter === 3 ? { x_pts: 792 - r.y_pts - r.h_pts, y_pts: r.x_pts, w_pts: r.h_pts, h_pts: r.w_pts } // /Rotate 90
    : quarter === 2 ? { x_pts: 612 - r.x_pts - r.w_pts, y_pts: 792 - r.y_pts - r.h_pts, w_pts: r.w_pts, h_pts: r.h_pts }
    : { x_pts: r.y_pts, y_pts: 612 - r.x_pts - r.w_pts, w_pts: r.h_pts, h_pts: r.w_pts }; // /Rotate 270
  it.each<[string, Align, number, number]>([
    ["taller", "left", 30, 50],
    ["wider, left", "left", 20, 60],
    ["wider, right", "right", 20, 60],
    ["taller and wider, centre", "center", 26, 60],
  ])("on turned pages lie where the upright page's lie, turned: %s", (_name, align, h, w) => {
    const result = { overflow: true, written_height_pts: h, written_width_pts: w };
    const upright = overflowExtents(edit(0, align), result);
    expect(upright.length).toBeGreaterThan(0);
    for (const quarter of [1, 2, 3]) {
      const got = overflowExtents(edit(0, align, turned(R, quarter)), result, quarter);
      expect(got.map((e) => e.rect), `quarter ${quarter}`).toEqual(upright.map((e) => turned(e.rect, quarter)));
      for (const e of got) expect(e.sourceRect).toEqual(turned(R, quarter));
    }
  });

  it("records nothing when the engine reports no overflow", () => {
    expect(overflowExtents(edit(0), { overflow: false, written_height_pts: 99, written_width_pts: 99 })).toEqual([]);
  });
});

describe("extents in force", () => {
  const first = edit(2);
  const recorded = new WeakMap<object, ReturnType<typeof overflowExtents>>([[first, overflowExtents(first, { overflow: true, written_height_pts: 30, written_width_pts: 50 })]]);
  const bytes = new Uint8Array();
  it.each<[string, EditOp[], number[]]>([
    ["the edit alone", [first], [2]],
    ["a page moved in front", [first, { kind: "movePage", from: 4, to: 0 }], [3]],
    ["its page deleted", [first, { kind: "deletePage", index: 2 }], []],
    ["its page replaced", [first, { kind: "replacePages", at: 2, count: 1, srcBytes: bytes, indices: [0] }], []],
    ["a page before replaced by two", [first, { kind: "replacePages", at: 0, count: 1, srcBytes: bytes, indices: [0, 1] }], [3]],
    ["shortened by a later edit of the same region", [first, edit(2)], []],
    ["a later edit elsewhere", [first, edit(2, "left", { ...R, y_pts: 600 })], [2]],
  ])("%s", (_name, applied, pages) => {
    expect(extentsInForce(applied, recorded).map((e) => e.page)).toEqual(pages);
  });
});
