import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EditPipeline } from "../../document";
import { installFakeEngine, type FakeEngine } from "../../testing/fakeEngine";
import { loadPdf, makePdf, pageTags } from "../../testing/pdfs";
import { TestHost } from "../../testing/pipelineHost";
import { labelsForPages } from "../labels";
import { PageCommands } from "../pageCommands";
import { cropError, previewRect } from "./crop";
import { extractedFileProposal, extractHint, separateFilesProposal } from "./extract";
import { ALL_PAGES_EXTRACTED, bridgeDialogBackend, PageDialogFlows, type PageDialogSlots } from "./flows";
import { defaultLabelsFields, labelsError, labelsPreview, labelsResult } from "./labelsDialog";
import { formatPageSize, pagePropertiesOps, readPageProperties } from "./properties";
import { replaceError, replaceOp } from "./replace";
import type { PageLabelRange } from "../../document/ops";

describe("replace dialog checks", () => {
  it.each([
    [["", "2", "1", "1"], "Enter a valid page range to replace."],
    [["1.5", "2", "1", "1"], "Enter a valid page range to replace."],
    [["0", "2", "1", "1"], "Enter a valid page range to replace."],
    [["3", "2", "1", "1"], "The first page to replace must come before the last."],
    [["1", "6", "1", "1"], "This document only has 5 pages."],
    [["1", "2", "x", "1"], "Enter a valid page range from the replacement file."],
    [["1", "2", "2", "1"], "The first source page must come before the last."],
    [["1", "2", "1", "4"], "The replacement file only has 3 pages."],
    [["2", "3", "1", "3"], null],
  ])("%j → %s", ([a, b, c, d], message) => {
    expect(replaceError({ a, b, c, d }, 5, 3)).toBe(message);
  });

  it("words one page as such and builds the op", () => {
    expect(replaceError({ a: "1", b: "2", c: "1", d: "1" }, 1, 1)).toBe("This document only has 1 page.");
    const src = new Uint8Array([1]);
    expect(replaceOp({ a: "2", b: "3", c: "1", d: "3" }, src)).toEqual({ kind: "replacePages", at: 1, count: 2, srcBytes: src, indices: [0, 1, 2] });
  });
});

describe("crop dialog checks", () => {
  const box = { widthPts: 612, heightPts: 792, rotationDeg: 0 as const };
  const all = (v: number) => ({ top: v, right: v, bottom: v, left: v });

  it("reports sizes in the orientation the page is seen", () => {
    expect(cropError(all(300), [0], [box])).toBeNull();
    expect(cropError(all(306.5), [0], [box])).toBe("Can't crop page 1 — these margins leave less than 1pt (-1.00 x 179.00pt).");
    expect(cropError(all(306.5), [0], [{ ...box, rotationDeg: 90 }])).toBe("Can't crop page 1 — these margins leave less than 1pt (179.00 x -1.00pt).");
    expect(cropError({ ...all(0), left: -1 }, [0], [box])).toBe("Margins can't be negative.");
    expect(cropError(all(10), [0, 1], [box, null])).toBe("Can't crop page 2 because its size couldn't be read. Try opening the PDF again.");
    expect(cropError({ top: 0, right: 0, bottom: 791, left: 0 }, [0], [box])).toBeNull();
  });

  it("draws the preview rectangle in the visible orientation", () => {
    expect(previewRect({ ...box, rotationDeg: 270 }, { top: 10, right: 20, bottom: 30, left: 40 })).toEqual({ viewWidth: 792, viewHeight: 612, left: 40, top: 10, width: 732, height: 572 });
    expect(previewRect(null, all(5))).toMatchObject({ viewWidth: 1, viewHeight: 1, width: 0, height: 0 });
  });
});

describe("labels dialog", () => {
  it("defaults to the selection, checks the scope and start, and previews six labels", () => {
    const f = defaultLabelsFields([4, 2], 10);
    expect(f).toMatchObject({ scope: "selection", from: "3", to: "5", style: "decimal", startAt: "1" });
    expect(defaultLabelsFields([], 10)).toMatchObject({ scope: "all", from: "1", to: "10" });
    expect(labelsError({ ...f, startAt: "0" }, [2, 4], 10)).toBe("Start at must be 1 or more.");
    expect(labelsError({ ...f, scope: "range", from: "5", to: "3" }, [2, 4], 10)).toBe("Enter a valid page range.");
    expect(labelsError({ ...f, scope: "range", from: "1", to: "11" }, [2, 4], 10)).toBe("Enter a valid page range.");
    expect(labelsError(f, [], 10)).toBe("There's no selection to label.");
    const ranges = labelsResult({ ...f, style: "roman_lower", prefix: "" }, [], [2, 4], 10);
    expect(labelsPreview(ranges, 10)).toBe("Pages will be labeled: 1, 2, i, ii, iii, 6…");
    expect(labelsPreview(ranges, 5)).toBe("Pages will be labeled: 1, 2, i, ii, iii");
  });
});

describe("page properties", () => {
  it("reads a /Rotate of 450 as 90° and turns with a true modulo", async () => {
    const bytes = await makePdf({ pages: [{ rotate: 450, mediaBox: [0, 0, 600, 800], cropBox: [10, 10, 500.4, 700.6] }, {}] });
    const p = await readPageProperties(bytes, 0);
    expect(p).toMatchObject({ rotation: 90, mediaBox: { width: 600, height: 800 }, label: "1", ranges: [] });
    expect(formatPageSize({ width_pts: 612, height_pts: 792 })).toBe("8.50 × 11.00 in (612 × 792 pt)");
    const current = { rotation: 270, label: "1", ranges: [] };
    expect(pagePropertiesOps(0, 2, current, { rotation: 0, label: "1" })).toEqual([{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    expect(pagePropertiesOps(0, 2, current, { rotation: 90, label: "1" })).toEqual([{ kind: "rotatePage", index: 0, quarterTurns: 2 }]);
    expect(pagePropertiesOps(0, 2, current, { rotation: 270, label: "1" })).toEqual([]);
  });

  it("gives a cleared label an empty label and keeps the others", () => {
    const ops = pagePropertiesOps(1, 3, { rotation: 0, label: "2", ranges: [] }, { rotation: 0, label: "" });
    expect(ops).toEqual([{ kind: "setPageLabels", ranges: [{ startIndex: 0, style: "decimal", startAt: 1 }, { startIndex: 1, style: "none", startAt: 1 }, { startIndex: 2, style: "decimal", startAt: 3 }] }]);
    expect(labelsForPages((ops[0] as { ranges: PageLabelRange[] }).ranges, 3)).toEqual(["1", "", "3"]);
  });
});

describe("extract names", () => {
  it("proposes names beside the document", () => {
    expect(extractHint(1)).toBe("Extract 1 page.");
    expect(extractHint(3)).toBe("Extract 3 pages.");
    expect(extractedFileProposal("Report.pdf", "/home/u/Report.pdf")).toBe("/home/u/Report-extracted.pdf");
    expect(extractedFileProposal("Untitled.pdf", null)).toBe("Untitled-extracted.pdf");
    expect(separateFilesProposal("Report.pdf", "/home/u/Report.pdf", 1)).toBe("/home/u/Report - page 2.pdf");
  });
});

describe("dialog flows", () => {
  let engine: FakeEngine;
  let host: TestHost;
  let pipeline: EditPipeline;
  let flows: PageDialogFlows;
  let saved: Map<string, Uint8Array>;
  let opened: string[];
  let notices: string[];
  let savePath: string | null;
  const slots: PageDialogSlots = {
    extract: async () => choice,
    replace: async (p) => replaceOp({ a: String(p.defaultFirst), b: String(p.defaultLast), c: "1", d: String(p.sourcePageCount) }, p.sourceBytes),
    crop: async (p) => ({ kind: "cropPages", indices: p.selection, marginsPts: { top: 10, right: 0, bottom: 0, left: 0 } }),
    labels: async (p) => ({ kind: "setPageLabels", ranges: labelsResult({ ...defaultLabelsFields(p.selection, p.pageCount), style: "alpha_upper" }, p.ranges, p.selection, p.pageCount) }),
    properties: async (p) => pagePropertiesOps(p.page, p.pageCount, p, { rotation: 180, label: "Cover" }),
  };
  let choice = { deleteAfter: false, separateFiles: false };

  beforeEach(async () => {
    engine = installFakeEngine();
    host = new TestHost();
    pipeline = new EditPipeline(host);
    saved = new Map();
    opened = [];
    notices = [];
    savePath = "/out/Report - page 2.pdf";
    engine.files.set("/docs/Report.pdf", await makePdf({ pages: 5 }));
    engine.handlers.save_document = (a) => void saved.set(a.path as string, a.bytes as Uint8Array);
    engine.handlers.path_exists = (a) => a.path === "/out/Report - page 5.pdf";
    engine.handlers.render_page = () => new Uint8Array([137, 80, 78, 71]);
    host.addTab({ docId: 1, path: "/docs/Report.pdf", docInfo: { doc_id: 1, page_count: 5, page_sizes: Array.from({ length: 5 }, () => ({ width_pts: 612, height_pts: 792 })) } });
    const dialogHost = {
      tab: (id: number) => {
        const t = host.tab(id);
        return t && t.docInfo ? { docId: id, name: "Report.pdf", path: t.path, docInfo: t.docInfo } : null;
      },
      showError: (m: string) => host.showError(m),
      showNotice: (m: string) => notices.push(m),
      pickPdf: async () => "/docs/Report.pdf",
      pickSavePath: async () => savePath,
      openPath: (p: string) => opened.push(p),
      log: (m: string) => host.log(m),
    };
    const commands = new PageCommands(pipeline, { ...dialogHost, showSuccess: () => {}, ask: async () => true, writeClipboardImage: async () => {} });
    flows = new PageDialogFlows(pipeline, commands, slots, dialogHost, { ...bridgeDialogBackend, revokeUrl: () => {} });
  });
  afterEach(() => engine.uninstall());

  it("writes one file per page with unique names and opens the last", async () => {
    choice = { deleteAfter: false, separateFiles: true };
    await flows.extract(1, [4, 1]);
    expect([...saved.keys()]).toEqual(["/out/Report - page 2.pdf", "/out/Report - page 5 (2).pdf"]);
    expect(pageTags(await loadPdf(saved.get("/out/Report - page 5 (2).pdf")!))).toEqual(["p5"]);
    expect(opened).toEqual(["/out/Report - page 5 (2).pdf"]);
  });

  it("extracts every page with delete-after: writes the file, deletes nothing", async () => {
    choice = { deleteAfter: true, separateFiles: false };
    savePath = "/out/all.pdf";
    await flows.extract(1, [0, 1, 2, 3, 4]);
    expect(pageTags(await loadPdf(saved.get("/out/all.pdf")!))).toHaveLength(5);
    expect(notices).toEqual([ALL_PAGES_EXTRACTED]);
    expect(pipeline.editSessions.get(1)?.canUndo ?? false).toBe(false);
    choice = { deleteAfter: true, separateFiles: false };
    await flows.extract(1, [0, 2]);
    expect(pageTags(await loadPdf(engine.reloaded.get(1)!))).toEqual(["p2", "p4", "p5"]);
  });

  it("records the replace, crop, labels and properties dialogs' results", async () => {
    await flows.replace(1, [1, 2]);
    await flows.crop(1, [0]);
    await flows.labels(1, []);
    await flows.properties(1, [], 0);
    const doc = await loadPdf(engine.reloaded.get(1)!);
    expect(doc.getPageCount()).toBe(8);
    expect(doc.getPage(0).getCropBox().height).toBe(782);
    expect(doc.getPage(0).getRotation().angle).toBe(180);
    const { readPageLabels } = await import("../labels");
    expect(labelsForPages(await readPageLabels(engine.reloaded.get(1)!), 8)).toEqual(["Cover", "B", "C", "D", "E", "F", "G", "H"]);
    expect(pipeline.editSessions.get(1)!.snapshot().groupSizes).toEqual([1, 1, 1, 2]);
  });

  it("shows the failures before a dialog and opens none", async () => {
    engine.files.delete("/docs/Report.pdf");
    await flows.labels(1, []);
    await flows.crop(1, [0]);
    expect(host.errors).toHaveLength(2);
    expect(host.errors[0]).toMatch(/find this file/);
  });
});
