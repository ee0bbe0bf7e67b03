import { describe, expect, it } from "vitest";
import type { Line, Run } from "../bridge/types";
import { runBox, runTransform } from "./textLayer";

// One line of two runs, "Quarterly " and "report", 10 pt, on a Letter page
// upright and as each /Rotate shows it (the runs' boxes turned with the page).
const style = { font_name: "Helvetica", size: 10, color: [0, 0, 0, 255] as Line["runs"][0]["color"], serif: false, fixed: false, bold: false, italic: false };
function line(quarter: number): Line {
  const upright = [
    { x: 72, w: 60 },
    { x: 132, w: 40 },
  ];
  const turn = ({ x, w }: { x: number; w: number }) => {
    // upright y 100, height 12, on a 612 x 792 page
    switch (quarter) {
      case 3: // /Rotate 90: running down
        return { x_pts: 792 - 100 - 12, y_pts: x, w_pts: 12, h_pts: w };
      case 2:
        return { x_pts: 612 - x - w, y_pts: 792 - 100 - 12, w_pts: w, h_pts: 12 };
      case 1: // /Rotate 270: running up
        return { x_pts: 100, y_pts: 612 - x - w, w_pts: 12, h_pts: w };
      default:
        return { x_pts: x, y_pts: 100, w_pts: w, h_pts: 12 };
    }
  };
  const runs: Run[] = upright.map((u, i) => {
    const b = turn(u);
    return { ...style, text: i ? "report" : "Quarterly ", object_indices: [i], char_range: [0, 1], x_pts: b.x_pts, w_pts: b.w_pts, y_pts: b.y_pts, h_pts: b.h_pts };
  });
  const all = turn({ x: 72, w: 100 });
  return { rect: all, baseline_y: 110, text: "Quarterly report", runs };
}

const s = 96 / 72;

describe("text layer boxes", () => {
  it.each([
    [0, undefined],
    [1, "rotate(-90deg)"],
    [2, "rotate(180deg)"],
    [3, "rotate(90deg)"],
  ])("lays runs of a page turned by %d quarters along their text, one after the other", (quarter, turn) => {
    const l = line(quarter);
    const [a, b] = l.runs.map((r) => runBox(r, l, 1, (text) => (text === "report" ? 32 : 50), quarter));
    // As on the upright page: as wide along the text, as tall across it, the
    // same stretch.
    expect([a.width, a.height, b.width, b.height].map((v) => v / s)).toEqual([60, 12, 40, 12]);
    expect([a.scaleX, b.scaleX]).toEqual([(60 * s) / 50, (40 * s) / 32]);
    expect(a.turn).toBe(turn);
    expect(runTransform(a)).toBe([turn, `scaleX(${(60 * s) / 50})`].filter(Boolean).join(" "));
    // The second run starts where the first ends, along the text.
    const reads = { 0: [1, 0], 1: [0, -1], 2: [-1, 0], 3: [0, 1] }[quarter]!;
    expect((b.left - a.left) / s).toBeCloseTo(60 * reads[0], 4);
    expect((b.top - a.top) / s).toBeCloseTo(60 * reads[1], 4);
  });

  it("takes the line's top and height for runs without a box of their own", () => {
    const l = line(0);
    const { y_pts: _y, h_pts: _h, ...bare } = l.runs[0];
    const box = runBox(bare, l, 1, () => Number.NaN);
    expect([box.top, box.height]).toEqual([100 * s, 12 * s]);
    expect([box.scaleX, runTransform(box)]).toEqual([null, undefined]);
  });
});
