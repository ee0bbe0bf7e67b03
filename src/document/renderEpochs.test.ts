import { describe, expect, it } from "vitest";
import { bumpRenderEpochs, initialRenderEpochs, pageRenderEpoch } from "./renderEpochs";

describe("render epochs", () => {
  it("bumps only the touched pages, or every page when an op touches none", () => {
    const rotateAndHighlight = [
      { kind: "rotatePage", index: 2, quarterTurns: 1 },
      { kind: "highlight", page: 5, xPts: 0, yPts: 0, wPts: 1, hPts: 1, colorHex: "#ff0", opacity: 1 },
      { kind: "cropPages", indices: [5, 6], marginsPts: { top: 1, right: 0, bottom: 0, left: 0 } },
    ];
    const e1 = bumpRenderEpochs(initialRenderEpochs, rotateAndHighlight);
    expect([pageRenderEpoch(e1, 2), pageRenderEpoch(e1, 5), pageRenderEpoch(e1, 6), pageRenderEpoch(e1, 0)]).toEqual([1, 2, 1, 0]);
    expect(initialRenderEpochs.pages.size).toBe(0);

    const e2 = bumpRenderEpochs(e1, [...rotateAndHighlight, { kind: "deletePage", index: 0 }]);
    expect(e2.doc).toBe(1);
    expect([pageRenderEpoch(e2, 2), pageRenderEpoch(e2, 5)]).toEqual([100000, 100000]);
    expect(bumpRenderEpochs(e2, [{ kind: "undoRedo" }]).doc).toBe(2);
    expect(bumpRenderEpochs(e2, [])).toBe(e2);
  });
});
