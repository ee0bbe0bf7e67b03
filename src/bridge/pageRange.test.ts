import { describe, expect, it } from "vitest";
import { formatPageRange, parsePageRange } from "./pageRange";

describe("formatPageRange", () => {
  it.each([
    [[4, 0, 1, 2, 2], "1-3,5"],
    [[], ""],
    [[7], "8"],
    [[9, 3, 5, 4, 10], "4-6,10-11"],
  ])("formats %j as %j", (indices, text) => {
    expect(formatPageRange(indices)).toBe(text);
  });
});

describe("parsePageRange", () => {
  it.each([
    ["1-3, 5", [0, 1, 2, 4]],
    ["3,1-2", [0, 1, 2]],
    ["  2  ", [1]],
    ["1 - 3", [0, 1, 2]],
    ["2,2,1-2", [0, 1]],
    ["10", [9]],
    ["5-3", null],
    ["0", null],
    ["11", null],
    ["1-11", null],
    ["1-2-3", null],
    ["1,,2", null],
    ["1,", null],
    [",1", null],
    ["a", null],
    ["", null],
    ["   ", null],
    ["+2", null],
    ["2.0", null],
    ["-2", null],
    ["2-", null],
  ])("parses %j with 10 pages as %j", (text, result) => {
    expect(parsePageRange(text, 10)).toEqual(result);
  });

  it("round-trips what formatPageRange writes", () => {
    const indices = [0, 1, 2, 4, 7, 8];
    expect(parsePageRange(formatPageRange(indices), 9)).toEqual(indices);
  });
});
