import { describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFArray, PDFCheckBox, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNull, PDFNumber, PDFTextField } from "pdf-lib";
import { replayLibraryRun } from "./replay";
import { wrapNoteText } from "./drawOps";
import type { EditOp } from "./ops";
import {
  attachmentEncryptedPdf,
  catalogDict,
  loadPdf,
  makePdf,
  pageMarks,
  pageTags,
  roundBounds,
  TINY_JPEG,
  TINY_PNG,
  type PageOptions,
  viewAtOffset,
} from "../testing/pdfs";

async function replayed(options: Parameters<typeof makePdf>[0], ops: EditOp[]) {
  return loadPdf(await replayLibraryRun(await makePdf(options), ops));
}

function cropBoxOf(doc: Awaited<ReturnType<typeof loadPdf>>, i: number) {
  const b = doc.getPage(i).getCropBox();
  return [b.x, b.y, b.width, b.height];
}

describe("page structure ops", () => {
  it("deletes, moves and inserts pages in order", async () => {
    const src = await makePdf({ pages: 2 }, "s");
    const doc = await replayed({ pages: 4 }, [
      { kind: "deletePage", index: 3 },
      { kind: "movePage", from: 0, to: 2 },
      { kind: "insertPages", at: 1, srcBytes: src, indices: [1, 0] },
      { kind: "insertPages", at: 0, srcBytes: src },
    ]);
    expect(pageTags(doc)).toEqual(["s1", "s2", "p2", "s2", "s1", "p3", "p1"]);
  });

  it("replaces pages with a source of another length, and refuses impossible ranges", async () => {
    const src = await makePdf({ pages: 5 }, "s");
    const doc = await replayed({ pages: 3 }, [{ kind: "replacePages", at: 1, count: 2, srcBytes: src }]);
    expect(pageTags(doc)).toEqual(["p1", "s1", "s2", "s3", "s4", "s5"]);
    const three = await makePdf({ pages: 3 });
    await expect(replayLibraryRun(three, [{ kind: "replacePages", at: 1, count: 3, srcBytes: src }])).rejects.toThrow(
      "Can't replace pages 2-4 — the document only has 3 pages.",
    );
    await expect(replayLibraryRun(three, [{ kind: "replacePages", at: 0, count: 0, srcBytes: src }])).rejects.toThrow(
      "Can't replace 0 pages — choose at least 1.",
    );
  });

  it("rotates from the page's own or inherited /Rotate, into 0..359", async () => {
    const doc = await replayed(
      { pages: [{}, { rotate: 0 }, { rotate: -90 }, { rotate: 90 }, { rotate: 45 }], treeRotate: 270 },
      [
        { kind: "rotatePage", index: 0, quarterTurns: 1 }, // inherited 270
        { kind: "rotatePage", index: 1, quarterTurns: 3 },
        { kind: "rotatePage", index: 2, quarterTurns: 1 },
        { kind: "rotatePage", index: 3, quarterTurns: 2 },
        { kind: "rotatePage", index: 4, quarterTurns: 1 }, // not a multiple of 90: rounded first
      ],
    );
    expect(doc.getPages().map((p) => p.getRotation().angle)).toEqual([0, 270, 0, 270, 180]);
  });

  // margins {top: 10} as seen, on a 612 × 792 page: which side of the unrotated box moves
  it.each<[number, number[]]>([
    [0, [0, 0, 612, 782]],
    [90, [10, 0, 602, 792]],
    [180, [0, 10, 612, 782]],
    [270, [0, 0, 602, 792]],
    [-90, [0, 0, 602, 792]],
  ])("crops a page with /Rotate %i in the visible orientation", async (rotate, box) => {
    const doc = await replayed({ pages: [{ rotate }] }, [
      { kind: "cropPages", indices: [0], marginsPts: { top: 10, right: 0, bottom: 0, left: 0 } },
    ]);
    expect(cropBoxOf(doc, 0)).toEqual(box);
  });

  it("crops from an existing crop box and refuses margins that leave less than 1pt", async () => {
    const doc = await replayed({ pages: [{ cropBox: [50, 100, 400, 500] }, {}] }, [
      { kind: "cropPages", indices: [0, 1], marginsPts: { top: 1, right: 2, bottom: 3, left: 4 } },
    ]);
    expect(cropBoxOf(doc, 0)).toEqual([54, 103, 394, 496]);
    expect(cropBoxOf(doc, 1)).toEqual([4, 3, 606, 788]);
    const bytes = await makePdf({ pages: [{}, { rotate: 90 }] });
    await expect(
      replayLibraryRun(bytes, [{ kind: "cropPages", indices: [1], marginsPts: { top: 306, right: 0, bottom: 305.5, left: 0 } }]),
    ).rejects.toThrow("Can't crop page 2 — these margins leave less than 1pt (0.50 x 792.00pt).");
  });

  it("writes page labels sorted, starting at page 0, with /St always and /S and /P when set", async () => {
    const doc = await replayed({ pages: 6 }, [
      {
        kind: "setPageLabels",
        ranges: [
          { startIndex: 4, style: "none", prefix: "App-" },
          { startIndex: 2, style: "alpha_upper", startAt: 3 },
        ],
      },
    ]);
    const nums = catalogDict(doc, "PageLabels")!.lookup(PDFName.of("Nums"), PDFArray);
    const entries = [];
    for (let i = 0; i < nums.size(); i += 2) {
      const d = nums.lookup(i + 1, PDFDict);
      entries.push({
        start: (nums.lookup(i) as PDFNumber).asNumber(),
        St: d.lookup(PDFName.of("St"), PDFNumber).asNumber(),
        S: d.get(PDFName.of("S"))?.toString(),
        P: (d.get(PDFName.of("P")) as PDFHexString | undefined)?.decodeText(),
      });
    }
    expect(entries).toEqual([
      { start: 0, St: 1, S: "/D", P: undefined },
      { start: 2, St: 3, S: "/A", P: undefined },
      { start: 4, St: 1, S: undefined, P: "App-" },
    ]);
  });
});

describe("drawing ops land where the user put them on the displayed page", () => {
  // A rectangle at (100, 50) 200 × 30 on the displayed page; its outline in user space.
  const cases: [string, PageOptions, number[]][] = [
    ["unrotated", {}, [100, 712, 200, 30]],
    ["rotated 90", { rotate: 90 }, [50, 100, 30, 200]],
    ["rotated 180", { rotate: 180 }, [312, 50, 200, 30]],
    ["rotated 270", { rotate: 270 }, [532, 492, 30, 200]],
    ["cropped", { cropBox: [50, 100, 400, 500] }, [150, 520, 200, 30]],
    ["cropped and rotated 90", { cropBox: [50, 100, 400, 500], rotate: 90 }, [100, 200, 30, 200]],
    ["with an offset media box", { mediaBox: [0, -792, 612, 792] }, [100, -80, 200, 30]],
  ];
  it.each(cases)("%s", async (_name, pageOptions, [x, y, width, height]) => {
    const doc = await replayed({ pages: [pageOptions] }, [
      { kind: "rect", page: 0, xPts: 100, yPts: 50, wPts: 200, hPts: 30, colorHex: "#ff0000" },
    ]);
    const [path] = pageMarks(doc.getPage(0)).paths;
    expect(roundBounds(path.bounds)).toEqual({ x, y, width, height });
  });

  it("puts text upright on a rotated page, its baseline below the box top", async () => {
    const doc = await replayed({ pages: [{ rotate: 90 }] }, [
      { kind: "addText", page: 0, xPts: 100, yPts: 50, text: "Hi", sizePts: 12, colorHex: "000000" },
    ]);
    const [t] = pageMarks(doc.getPage(0)).texts;
    // displayed baseline origin (100, 62 from the top) is user (62, 100)
    expect([t.x, t.y].map((v) => Math.round(v * 100) / 100)).toEqual([62, 100]);
  });

  it("is not displaced by page content that leaves a changed transform", async () => {
    const doc = await replayed({ pages: [{ content: "2 0 0 2 0 0 cm 0 0 10 10 re f" }] }, [
      { kind: "whiteout", page: 0, xPts: 100, yPts: 50, wPts: 200, hPts: 30 },
    ]);
    const marks = pageMarks(doc.getPage(0));
    expect(roundBounds(marks.paths[0].bounds)).toEqual({ x: 0, y: 0, width: 20, height: 20 });
    expect(roundBounds(marks.paths[1].bounds)).toEqual({ x: 100, y: 712, width: 200, height: 30 });
    expect(marks.unbalancedQ).toBe(false);
  });
});

describe("drawing op kinds", () => {
  const H = 792;
  it("draws text in Helvetica, several lines 24pt apart", async () => {
    const doc = await replayed({}, [
      { kind: "addText", page: 0, xPts: 72, yPts: 100, text: "one\ntwo", sizePts: 10, colorHex: "#336699" },
    ]);
    const texts = pageMarks(doc.getPage(0)).texts;
    expect(texts.map((t) => [t.text, t.x, Math.round(t.y), t.size])).toEqual([
      ["one", 72, H - 100 - 10, 10],
      ["two", 72, H - 100 - 10 - 24, 10],
    ]);
    const font = doc.getPage(0).node.Resources()!.lookup(PDFName.of("Font"), PDFDict);
    const base = font.lookup(font.keys()[0], PDFDict).get(PDFName.of("BaseFont"));
    expect(base?.toString()).toBe("/Helvetica");
  });

  it("fills whiteout white and highlights with colour and opacity; strokes rectangles and ellipses 2pt", async () => {
    const box = { page: 0, xPts: 10, yPts: 20, wPts: 100, hPts: 40 };
    const doc = await replayed({}, [
      { kind: "whiteout", ...box },
      { kind: "highlight", ...box, colorHex: "#ffff00", opacity: 0.4 },
      { kind: "rect", ...box, colorHex: "#0000ff" },
      { kind: "ellipse", ...box, colorHex: "#00ff00" },
    ]);
    const paths = pageMarks(doc.getPage(0)).paths;
    const expected = { x: 10, y: H - 20 - 40, width: 100, height: 40 };
    expect(paths.map((p) => roundBounds(p.bounds))).toEqual([expected, expected, expected, expected]);
    expect(paths.map((p) => p.paint)).toEqual(["fill", "fill", "stroke", "stroke"]);
    expect(paths[0].fill).toEqual([1, 1, 1]);
    expect(paths[1].fill).toEqual([1, 1, 0]);
    expect([paths[2].stroke, paths[2].lineWidth, paths[3].stroke, paths[3].lineWidth]).toEqual([[0, 0, 1], 2, [0, 1, 0], 2]);
    const gs = doc.getPage(0).node.Resources()!.lookup(PDFName.of("ExtGState"), PDFDict);
    const alphas = gs.keys().map((k) => gs.lookup(k, PDFDict).lookup(PDFName.of("ca"), PDFNumber).asNumber());
    expect(alphas).toContain(0.4);
  });

  it.each([
    ["in buffers of their own", (bytes: Uint8Array) => bytes],
    ["as views into larger buffers (as bridge replies are)", viewAtOffset],
  ])("draws PNG, JPEG and signature images scaled to their boxes, %s", async (_, bytes) => {
    const doc = await replayed({ pages: [{}, { rotate: 270 }] }, [
      { kind: "addImage", page: 0, xPts: 10, yPts: 10, wPts: 50, hPts: 20, pngBytes: bytes(TINY_PNG), format: "png" },
      { kind: "addImage", page: 0, xPts: 100, yPts: 10, wPts: 30, hPts: 30, pngBytes: bytes(TINY_JPEG), format: "jpg" },
      { kind: "signature", page: 1, xPts: 100, yPts: 50, wPts: 200, hPts: 30, pngBytes: bytes(TINY_PNG) },
    ]);
    expect(pageMarks(doc.getPage(0)).images.map((b) => roundBounds(b))).toEqual([
      { x: 10, y: H - 30, width: 50, height: 20 },
      { x: 100, y: H - 40, width: 30, height: 30 },
    ]);
    expect(roundBounds(pageMarks(doc.getPage(1)).images[0])).toEqual({ x: 532, y: 492, width: 30, height: 200 });
  });

  it("draws ink as round-capped segments and skips one-point strokes", async () => {
    const doc = await replayed({}, [
      {
        kind: "ink",
        page: 0,
        colorHex: "#000000",
        widthPts: 3,
        points: [[{ x: 10, y: 10 }, { x: 20, y: 10 }, { x: 20, y: 30 }], [{ x: 5, y: 5 }]],
      },
    ]);
    const paths = pageMarks(doc.getPage(0)).paths;
    expect(paths.map((p) => roundBounds(p.bounds))).toEqual([
      { x: 10, y: H - 10, width: 10, height: 0 },
      { x: 20, y: H - 30, width: 0, height: 20 },
    ]);
    expect(paths.every((p) => p.lineWidth === 3)).toBe(true);
  });

  it("draws a sticky note: icon, fold, wrapped text in a box sized to it", async () => {
    const text = "Please check the totals on this page before sending it to the client";
    const lines = wrapNoteText(text);
    expect(lines).toEqual(["Please check the totals on this page", "before sending it to the client"]);
    const doc = await replayed({}, [
      { kind: "note", page: 0, xPts: 40, yPts: 60, text },
      { kind: "note", page: 0, xPts: 300, yPts: 60, text: "   " },
    ]);
    const marks = pageMarks(doc.getPage(0));
    const [icon, fold, box, icon2, , box2] = marks.paths;
    expect(roundBounds(icon.bounds)).toEqual({ x: 40, y: H - 76, width: 16, height: 16 });
    expect(icon.fill).toEqual([0.96, 0.77, 0.19]);
    expect(roundBounds(fold.bounds)).toEqual({ x: 50, y: H - 66, width: 6, height: 6 });
    expect(roundBounds(box.bounds)).toEqual({ x: 62, y: H - 60 - 34, width: 180, height: 34 });
    expect(marks.texts.map((t) => [t.text, t.x, Math.round(t.y * 100) / 100, t.size])).toEqual([
      [lines[0], 68, H - 66 - 9, 9],
      [lines[1], 68, H - 77 - 9, 9],
    ]);
    expect(roundBounds(icon2.bounds).x).toBe(300);
    expect(roundBounds(box2.bounds).height).toBe(16);
  });

  it("wraps long words into pieces of the line capacity", () => {
    expect(wrapNoteText("a " + "x".repeat(80) + " b", 37)).toEqual(["a", "x".repeat(37), "x".repeat(37), "xxxxxx b"]);
    expect(wrapNoteText("", 37)).toEqual([]);
  });

  it("draws a stamp frame and its centred bold word in the preset colour", async () => {
    const doc = await replayed({}, [{ kind: "stamp", page: 0, xPts: 100, yPts: 100, preset: "CONFIDENTIAL" }]);
    const marks = pageMarks(doc.getPage(0));
    expect(roundBounds(marks.paths[0].bounds)).toEqual({ x: 100, y: H - 148, width: 160, height: 48 });
    expect(marks.paths[0].stroke.map((c) => Math.round(c * 255))).toEqual([0xe5, 0x34, 0x2e]);
    const [word] = marks.texts;
    expect(word.text).toBe("CONFIDENTIAL");
    expect(word.size).toBe(16);
    expect(word.x).toBeGreaterThan(100);
    expect(Math.round(word.y)).toBe(H - 132);
  });
});

describe("form fields", () => {
  it("sets text fields and check boxes by name, and ignores unknown names", async () => {
    const doc = await replayed({ textFields: ["name"], checkBoxes: ["agree", "spam"] }, [
      { kind: "fillField", name: "name", value: "Ann Bee" },
      { kind: "fillField", name: "agree", value: "yes" },
      { kind: "fillField", name: "spam", value: "" },
      { kind: "fillField", name: "missing", value: "x" },
    ]);
    const form = doc.getForm();
    expect(form.getTextField("name").getText()).toBe("Ann Bee");
    expect(form.getCheckBox("agree").isChecked()).toBe(true);
    expect(form.getCheckBox("spam").isChecked()).toBe(false);
    expect(form.getFields().map((f) => f.getName()).sort()).toEqual(["agree", "name", "spam"]);
  });

  it("creates a borderless text field for a suggested field with a value only", async () => {
    const rect = { x_pts: 100, y_pts: 50, w_pts: 200, h_pts: 20 };
    const doc = await replayed({}, [
      { kind: "fillField", name: "empty", value: "", createAt: { page: 0, rect } },
      { kind: "fillField", name: "city", value: "Ghent", createAt: { page: 0, rect } },
    ]);
    const fields = doc.getForm().getFields();
    expect(fields.map((f) => f.getName())).toEqual(["city"]);
    const field = fields[0] as PDFTextField;
    expect(field).toBeInstanceOf(PDFTextField);
    expect(field.getText()).toBe("Ghent");
    const widget = field.acroField.getWidgets()[0];
    expect(widget.getRectangle()).toEqual({ x: 100, y: 792 - 50 - 20, width: 200, height: 20 });
    expect(widget.getBorderStyle()?.getWidth() ?? 0).toBe(0);
    expect(widget.getAppearanceCharacteristics()?.getBorderColor()).toBeUndefined();
    expect(widget.getAppearanceCharacteristics()?.getBackgroundColor()).toBeUndefined();
    expect(fields.some((f) => f instanceof PDFCheckBox)).toBe(false);
  });
});

describe("failures", () => {
  it.each<[string, EditOp, RegExp]>([
    ["a colour that is not hex", { kind: "rect", page: 0, xPts: 0, yPts: 0, wPts: 1, hPts: 1, colorHex: "#zz0000" }, /red/],
    ["a page outside the document", { kind: "whiteout", page: 3, xPts: 0, yPts: 0, wPts: 1, hPts: 1 }, /index/],
    ["source bytes that are not a PDF", { kind: "insertPages", at: 0, srcBytes: new Uint8Array([1, 2, 3]) }, /PDF|header/i],
    ["an image that does not decode", { kind: "signature", page: 0, xPts: 0, yPts: 0, wPts: 1, hPts: 1, pngBytes: new Uint8Array(8) }, /PNG/i],
    ["a character outside the standard encoding", { kind: "addText", page: 0, xPts: 0, yPts: 0, text: "Ł", sizePts: 9, colorHex: "#000000" }, /WinAnsi/],
    ["an engine op", { kind: "set-metadata", executor: "engine-meta", patch: { title: "x" } }, /set-metadata ops are executed by the engine/],
    ["an unknown kind", { kind: "sparkle", page: 0 } as unknown as EditOp, /^unhandled EditOp kind: \{"kind":"sparkle","page":0\}$/],
  ])("fails on %s", async (_name, op, message) => {
    await expect(replayLibraryRun(await makePdf(), [op])).rejects.toThrow(message);
  });
});

describe("the bytes a replay writes", () => {
  // The engine's reader cannot find a null object inside an object stream,
  // where the library would write one: files that hold such objects (as
  // real-world files do) still read back whole after an edit.
  it("hold no null object, and read back in the engine's reader", async () => {
    const source = await PDFDocument.load(await makePdf({ pages: 2 }));
    const orphan = source.context.register(PDFNull);
    const out = await replayLibraryRun(await source.save(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    const doc = await loadPdf(out);
    expect(doc.getPageCount()).toBe(2);
    expect([...doc.context.enumerateIndirectObjects()].some(([, obj]) => obj === PDFNull)).toBe(false);
    expect(doc.context.lookup(orphan)).toBeUndefined();
    const dir = mkdtempSync(join(tmpdir(), "qv-replay-"));
    try {
      writeFileSync(join(dir, "out.pdf"), out);
      const read = spawnSync("mutool", ["clean", join(dir, "out.pdf"), join(dir, "clean.pdf")], { encoding: "utf8" });
      expect(read.status).toBe(0);
      expect(read.stderr).not.toMatch(/error/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // Its strings and streams are plain: the edit keeps its encryption, and the
  // attachment its stored bytes under the object number its key is made from.
  it("edit a file whose encryption guards only its attachments, keeping them as stored", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-replay-"));
    const qpdf = (...args: string[]) => spawnSync("qpdf", ["--password=att", ...args], { encoding: "latin1" });
    try {
      const source = attachmentEncryptedPdf("att", "attached text");
      writeFileSync(join(dir, "in.pdf"), source);
      const out = await replayLibraryRun(source, [
        { kind: "rotatePage", index: 0, quarterTurns: 1 },
        { kind: "insertPages", at: 1, srcBytes: await makePdf({ pages: 1 }) },
      ]);
      writeFileSync(join(dir, "out.pdf"), out);
      const check = qpdf("--check", join(dir, "out.pdf"));
      expect(check.status, check.stdout + check.stderr).toBe(0);
      expect(check.stdout + check.stderr).not.toMatch(/WARNING/);
      expect(check.stdout).toMatch(/file encryption method: RC4/);
      expect(qpdf("--list-attachments", join(dir, "out.pdf")).stdout).toMatch(/a\.txt -> 6,0/);
      const raw = (file: string) => qpdf("--show-object=6", "--raw-stream-data", join(dir, file)).stdout;
      expect(raw("out.pdf")).toBe(raw("in.pdf"));
      const info = spawnSync("pdfinfo", ["-upw", "att", "-f", "1", "-l", "2", join(dir, "out.pdf")], { encoding: "utf8" });
      expect(info.stdout).toMatch(/Pages:\s+2\n/);
      expect(info.stdout).toMatch(/Page\s+1 rot:\s+90/);
      // Any other encryption is still refused.
      writeFileSync(join(dir, "plain.pdf"), await makePdf({ pages: 1 }));
      spawnSync("qpdf", ["--encrypt", "", "owner", "256", "--", join(dir, "plain.pdf"), join(dir, "whole.pdf")]);
      const whole = new Uint8Array(readFileSync(join(dir, "whole.pdf")));
      await expect(replayLibraryRun(whole, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }])).rejects.toThrow(/encrypted/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
