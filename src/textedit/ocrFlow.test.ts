import { describe, expect, it } from "vitest";
import type { OcrLine, TextLayout } from "../bridge/types";
import { pageAfterOps } from "../document/pageRemap";
import type { EditOp } from "../document/ops";
import { createdObjectIndicesFrom, ocrRasterWidth, ocrSummary, planOcrPage } from "./ocrFlow";

const bytes = new Uint8Array();

function layoutOf(objects: [number, string][]): TextLayout {
  return {
    paragraphs: objects.map(([obj, text], id) => ({
      id,
      rect: { x_pts: 0, y_pts: id * 20, w_pts: 100, h_pts: 12 },
      confidence: 1,
      lines: [
        {
          rect: { x_pts: 0, y_pts: id * 20, w_pts: 100, h_pts: 12 },
          baseline_y: id * 20 + 10,
          text,
          runs: [{ text, object_indices: [obj], char_range: [0, text.length] as [number, number], x_pts: 0, w_pts: 100, font_name: "F", size: 10, color: [0, 0, 0, 255] as [number, number, number, number], serif: false, fixed: false, bold: false, italic: false }],
        },
      ],
    })),
  };
}

const line = (text: string): OcrLine => ({ text, bbox: [0, 0, 1, 0.1], confidence: 90 });

function ocrOp(page: number, texts: string[], created: number[]): EditOp {
  return { kind: "ocr-page", executor: "engine-text", page, lines: texts.map(line), replaceObjectIndices: [], createdObjectIndices: created };
}

describe("page remapping", () => {
  it.each<[string, number, EditOp[], number | null]>([
    ["delete before", 3, [{ kind: "deletePage", index: 1 }], 2],
    ["delete itself", 3, [{ kind: "deletePage", index: 3 }], null],
    ["delete after", 3, [{ kind: "deletePage", index: 5 }], 3],
    ["move itself", 0, [{ kind: "movePage", from: 0, to: 4 }], 4],
    ["move from below past it", 2, [{ kind: "movePage", from: 0, to: 4 }], 1],
    ["move from above to before it", 2, [{ kind: "movePage", from: 4, to: 0 }], 3],
    ["insert at it", 2, [{ kind: "insertPages", at: 2, srcBytes: bytes, indices: [0, 1] }], 4],
    ["insert before, count unknown", 2, [{ kind: "insertPages", at: 0, srcBytes: bytes }], null],
    ["insert after", 2, [{ kind: "insertPages", at: 3, srcBytes: bytes, indices: [0] }], 2],
    ["replaced itself", 2, [{ kind: "replacePages", at: 1, count: 2, srcBytes: bytes, indices: [0] }], null],
    ["replace before with more pages", 5, [{ kind: "replacePages", at: 1, count: 2, srcBytes: bytes, indices: [0, 1, 2] }], 6],
    ["rotate leaves it", 2, [{ kind: "rotatePage", index: 2, quarterTurns: 1 }], 2],
    ["a chain", 0, [{ kind: "movePage", from: 0, to: 2 }, { kind: "deletePage", index: 0 }], 1],
  ])("%s", (_name, page, ops, expected) => {
    expect(pageAfterOps(page, ops)).toBe(expected);
  });
});

describe("planOcrPage", () => {
  const empty: TextLayout = { paragraphs: [] };
  const layer = layoutOf([[7, "Hello"], [8, "World"]]);
  it.each<[string, EditOp[], number, TextLayout, string, number[]?]>([
    ["scanned page, nothing earlier", [], 0, empty, "recognize", []],
    ["page with its own text", [], 0, layer, "skipped-has-text"],
    ["earlier layer intact", [ocrOp(0, ["Hello", " World "], [7, 8])], 0, layer, "recognize", [7, 8]],
    // Words set far apart are read as runs of several lines, spaces left out.
    ["earlier layer read in pieces", [ocrOp(0, ["Hello", "Wo rld"], [7, 8])], 0, layer, "recognize", [7, 8]],
    ["earlier layer edited", [ocrOp(0, ["Hello", "Earth"], [7, 8])], 0, layer, "skipped-stale"],
    ["earlier layer's indices unknown", [ocrOp(0, ["Hello"], [])], 0, layer, "skipped-stale"],
    ["layer followed through a move", [ocrOp(0, ["Hello", "World"], [7, 8]), { kind: "movePage", from: 0, to: 2 }], 2, layer, "recognize", [7, 8]],
    ["page moved away has its own text", [ocrOp(0, ["Hello", "World"], [7, 8]), { kind: "movePage", from: 0, to: 2 }], 0, layer, "skipped-has-text"],
    [
      "layer followed past a replacement",
      [ocrOp(3, ["Hello", "World"], [7, 8]), { kind: "replacePages", at: 0, count: 1, srcBytes: bytes, indices: [0, 1] }],
      4,
      layer,
      "recognize",
      [7, 8],
    ],
  ])("%s", (_name, applied, page, layout, kind, replace) => {
    const plan = planOcrPage(applied, page, layout);
    expect(plan.kind).toBe(kind);
    if (replace) expect(plan).toEqual({ kind, replaceObjectIndices: replace });
  });
});

describe("recognition sizes and results", () => {
  it.each([
    [{ width_pts: 612, height_pts: 792 }, 2550],
    [{ width_pts: 2000, height_pts: 3000 }, Math.floor(Math.sqrt((24_000_000 * 2000) / 3000))],
  ])("renders %o at %d pixels wide, within 24 megapixels", (size, width) => {
    const w = ocrRasterWidth(size);
    expect(w).toBe(width);
    expect(w * Math.round((w * size.height_pts) / size.width_pts)).toBeLessThanOrEqual(24_000_000 + w);
  });

  it("keeps the page's last object indices as the written layer", () => {
    expect(createdObjectIndicesFrom(layoutOf([[9, "b"], [2, "a"], [9, "c"], [5, "d"]]), 2)).toEqual([5, 9]);
    expect(createdObjectIndicesFrom(layoutOf([[1, "a"]]), 0)).toEqual([]);
  });

  it.each([
    [{ applied: 3, cancelled: false }, "Recognized text on 3 pages.", "success"],
    [{ applied: 1, cancelled: false }, "Recognized text on 1 page.", "success"],
    [{ applied: 3, cancelled: true }, "Text recognition cancelled — 3 pages finished.", "info"],
    [{ cancelled: true }, "Text recognition cancelled.", "info"],
    [{ noText: 2, stale: 1 }, "No text was recognized.", "info"],
    [{ stale: 1, hasText: 1 }, "This page's recognized text was changed by later edits, so it can't be replaced safely. Undo those edits first.", "info"],
    [{ hasText: 4 }, "Every page already has selectable text.", "info"],
  ])("summarises %o", (partial, message, tone) => {
    expect(ocrSummary({ applied: 0, hasText: 0, stale: 0, noText: 0, cancelled: false, ...partial })).toEqual({ message, tone });
  });
});
