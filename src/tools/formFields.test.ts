import { describe, expect, it } from "vitest";
import type { FormField } from "../bridge/types";
import { mergeSuggestions, type ShownField } from "./formFields";

const field = (name: string, page: number, x: number, y: number, w = 100, h = 20): FormField => ({
  name,
  kind: "text",
  page,
  rect: { x_pts: x, y_pts: y, w_pts: w, h_pts: h },
  value: "",
  options: [],
});

describe("suggested fillable areas", () => {
  const own: ShownField[] = [{ ...field("Name", 0, 100, 100), suggested: false }];

  it("drops a suggestion overlapping a field of its page and numbers repeated names", () => {
    const list = mergeSuggestions(own, 0, [field("Name", 0, 150, 110), field("Name", 0, 100, 300), field("Name", 0, 100, 400), field("Date", 0, 180, 115)]);
    expect(list.map((f) => [f.name, f.suggested])).toEqual([
      ["Name", false],
      ["Name 2", true],
      ["Name 3", true],
    ]);
  });

  it("keeps an area that only touches a field, or overlaps one on another page", () => {
    const list = mergeSuggestions(own, 1, [field("Sig", 1, 100, 100), field("Edge", 1, 200, 100)]);
    expect(list.slice(1).map((f) => f.name)).toEqual(["Sig", "Edge"]);
    const touching = mergeSuggestions(own, 0, [field("Edge", 0, 200, 100)]);
    expect(touching.map((f) => f.name)).toEqual(["Name", "Edge"]);
  });

  it("returns the same list when nothing is added", () => {
    expect(mergeSuggestions(own, 0, [field("X", 0, 120, 105)])).toBe(own);
  });
});
