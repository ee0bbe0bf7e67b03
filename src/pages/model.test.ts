import { PDFDocument, PDFHexString, PDFName, PDFNumber } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { EditSession } from "../document";
import { alphaLabel, labelsForPages, mergeLabelRange, readPageLabels, romanNumeral } from "./labels";
import { applyMoves, autoScrollStep, insertionIndexAt, planMoves, selectionAfterMoves } from "./reorder";
import { canDeletePages, clickSelection, emptySelection, selectAllPages, sortedSelection } from "./selection";
import { readThumbSize, stepThumbSize, THUMB_SIZE_KEY, writeThumbSize } from "./thumbSize";

describe("page selection", () => {
  it("follows plain, toggle and range clicks", () => {
    let s = clickSelection(emptySelection, 2);
    expect([...s.selection]).toEqual([2]);
    s = clickSelection(s, 5, { range: true });
    expect(sortedSelection(s, 10)).toEqual([2, 3, 4, 5]);
    expect(s.anchor).toBe(2);
    s = clickSelection(s, 3, { toggle: true });
    expect(sortedSelection(s, 10)).toEqual([2, 4, 5]);
    expect(s.anchor).toBe(3);
    s = clickSelection(s, 0, { range: true });
    expect(sortedSelection(s, 10)).toEqual([0, 1, 2, 3]);
    expect(clickSelection(emptySelection, 4, { range: true })).toEqual({ selection: new Set([4]), anchor: 4 });
  });

  it("selects all, ignores stale indices, and never deletes every page", () => {
    expect(selectAllPages(3)).toEqual({ selection: new Set([0, 1, 2]), anchor: 2 });
    expect(selectAllPages(0).anchor).toBeNull();
    expect(sortedSelection({ selection: new Set([7, 1, 3]), anchor: 7 }, 4)).toEqual([1, 3]);
    expect(canDeletePages([0, 1, 2], 3)).toBe(false);
    expect(canDeletePages([0, 1], 3)).toBe(true);
    expect(canDeletePages([], 3)).toBe(false);
    expect(canDeletePages([0, 5], 1)).toBe(false);
  });
});

describe("reordering", () => {
  it.each([
    [[0, 2], 4, [{ from: 0, to: 3 }, { from: 1, to: 3 }], [1, 3, 0, 2, 4]],
    [[1], 1, [], [0, 1, 2, 3, 4]],
    [[1], 2, [], [0, 1, 2, 3, 4]],
    [[3], 0, [{ from: 3, to: 0 }], [3, 0, 1, 2, 4]],
    [[4, 0], 5, [{ from: 0, to: 4 }, { from: 3, to: 4 }], [1, 2, 3, 0, 4]],
    [[2, 3], 2, [], [0, 1, 2, 3, 4]],
    [[2, 4], 0, [{ from: 2, to: 0 }, { from: 4, to: 1 }], [2, 4, 0, 1, 3]],
  ])("drag %j to %d", (dragged, at, moves, order) => {
    const planned = planMoves(dragged, at);
    expect(planned).toEqual(moves);
    expect(applyMoves([0, 1, 2, 3, 4], planned)).toEqual(order);
  });

  it("carries the selection along with the pages", () => {
    const moves = planMoves([0, 2], 4);
    const s = selectionAfterMoves({ selection: new Set([0, 2]), anchor: 2 }, moves);
    expect(sortedSelection(s, 5)).toEqual([2, 3]);
    expect(s.anchor).toBe(3);
  });

  it("finds the insertion index and the autoscroll step", () => {
    const middles = [50, 150, 250];
    expect(insertionIndexAt(10, middles)).toBe(0);
    expect(insertionIndexAt(160, middles)).toBe(2);
    expect(insertionIndexAt(400, middles)).toBe(3);
    expect(autoScrollStep(100, 0, 500)).toBe(0);
    expect(autoScrollStep(0, 0, 500)).toBe(-12);
    expect(autoScrollStep(484, 0, 500)).toBe(6);
    expect(autoScrollStep(31.9, 0, 500)).toBe(-1);
  });
});

describe("thumbnail size", () => {
  it("reads only the four sizes and steps within them", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(readThumbSize(storage)).toBe(120);
    store.set(THUMB_SIZE_KEY, "100");
    expect(readThumbSize(storage)).toBe(120);
    writeThumbSize(220, storage);
    expect(store.get(THUMB_SIZE_KEY)).toBe("220");
    expect(readThumbSize(storage)).toBe(220);
    expect(readThumbSize({ getItem: () => { throw new Error("denied"); } })).toBe(120);
    expect(() => writeThumbSize(80, { setItem: () => { throw new Error("full"); } })).not.toThrow();
    expect(stepThumbSize(220, 1)).toBe(220);
    expect(stepThumbSize(80, -1)).toBe(80);
    expect(stepThumbSize(120, 1)).toBe(160);
    expect(stepThumbSize(99, -1)).toBe(80);
  });
});

describe("page labels", () => {
  it("numbers pages in every style", () => {
    expect(labelsForPages([{ startIndex: 0, style: "roman_lower" }, { startIndex: 3, style: "decimal", startAt: 1 }], 5)).toEqual(["i", "ii", "iii", "1", "2"]);
    expect(labelsForPages([], 3)).toEqual(["1", "2", "3"]);
    expect([1, 26, 27, 52, 53].map(alphaLabel)).toEqual(["A", "Z", "AA", "ZZ", "AAA"]);
    expect([4, 9, 14, 1994, 4000, 0].map(romanNumeral)).toEqual(["IV", "IX", "XIV", "MCMXCIV", "MMMM", ""]);
    expect(labelsForPages([{ startIndex: 1, style: "alpha_lower", prefix: "A-", startAt: 27 }, { startIndex: 2, style: "none", prefix: "Cover" }], 3)).toEqual(["1", "A-aa", "Cover"]);
  });

  it("merges a new range into the shortest list", () => {
    expect(mergeLabelRange([], { style: "none", prefix: "P" }, 0, 0, 5)).toEqual([
      { startIndex: 0, style: "none", prefix: "P", startAt: 1 },
      { startIndex: 1, style: "decimal", startAt: 2 },
    ]);
    // Renumbering the whole document in decimal from 1 collapses to one range.
    expect(mergeLabelRange([{ startIndex: 0, style: "roman_lower" }, { startIndex: 2, style: "decimal" }], { style: "decimal" }, 0, 1, 4)).toEqual([
      { startIndex: 0, style: "decimal", startAt: 1 },
      { startIndex: 2, style: "decimal", startAt: 1 },
    ]);
    expect(mergeLabelRange([], { style: "none" }, 2, 2, 3)).toEqual([
      { startIndex: 0, style: "decimal", startAt: 1 },
      { startIndex: 2, style: "none", startAt: 1 },
    ]);
    const merged = mergeLabelRange([], { style: "roman_upper", startAt: 5 }, 1, 2, 4);
    expect(labelsForPages(merged, 4)).toEqual(["1", "V", "VI", "4"]);
  });

  it("reads /PageLabels written by the edit session and a tree split into /Kids", async () => {
    const doc = await PDFDocument.create();
    for (let i = 0; i < 6; i++) doc.addPage([100, 100]);
    const plain = await doc.save();
    expect(await readPageLabels(plain)).toEqual([]);
    expect(await readPageLabels(new Uint8Array([1, 2, 3]))).toEqual([]);

    const session = new EditSession(plain);
    session.push({ kind: "setPageLabels", ranges: [{ startIndex: 3, style: "roman_lower", prefix: "Ä-" }] });
    const written = await readPageLabels(await session.render());
    expect(written).toEqual([
      { startIndex: 0, style: "decimal", startAt: 1 },
      { startIndex: 3, style: "roman_lower", prefix: "Ä-", startAt: 1 },
    ]);

    const ctx = doc.context;
    const label = (s: string | null, st?: number, p?: string) => {
      const d = ctx.obj({});
      if (s) d.set(PDFName.of("S"), PDFName.of(s));
      if (st !== undefined) d.set(PDFName.of("St"), PDFNumber.of(st));
      if (p) d.set(PDFName.of("P"), PDFHexString.fromText(p));
      return d;
    };
    const leafA = ctx.register(ctx.obj({ Limits: [0, 2], Nums: [0, label("r"), 2, label("constructor")] }));
    const leafB = ctx.register(ctx.obj({ Limits: [4, 4], Nums: [4, label("D", 10, "x"), "junk", label("A")] }));
    const middle = ctx.register(ctx.obj({ Kids: [leafB] }));
    doc.catalog.set(PDFName.of("PageLabels"), ctx.obj({ Kids: [leafA, middle] }));
    const ranges = await readPageLabels(await doc.save());
    expect(ranges).toEqual([
      { startIndex: 0, style: "roman_lower" },
      { startIndex: 2, style: "none" },
      { startIndex: 4, style: "decimal", prefix: "x", startAt: 10 },
    ]);
    expect(labelsForPages(ranges, 6)).toEqual(["i", "ii", "", "", "x10", "x11"]);
  });
});
