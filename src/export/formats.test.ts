import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  defaultExportPath,
  exportDialogFilters,
  exportFormats,
  exportTargets,
  formatById,
  formatsByExtension,
  inferExportFormat,
  optionsForFormat,
  optionValue,
  pagesToText,
  parsePageRanges,
  withFormatExtension,
  withOptionValue,
} from "./formats";
import { combineNotes, exportResultMessage, preflightNote, protectionLossNote } from "./notes";

const nativeExport = (file: string) => readFileSync(resolve(__dirname, "../../native/src/export", file), "utf8");

describe("the format table", () => {
  it("names exactly the back end's formats, and asks for session bytes exactly where the back end needs them", () => {
    const names = /kFormatNames = \{([^}]*)\}/s.exec(nativeExport("request.h"))![1].match(/"([a-z0-9_]+)"/g)!.map((n) => n.slice(1, -1));
    expect(exportFormats.map((f) => f.id).sort()).toEqual([...names].sort());
    const body = /bool needs_session_bytes[^{]*\{(.*?)return true;/s.exec(nativeExport("run.cpp"))![1];
    const enumName = (id: string) => id.split("_").map((w) => w[0].toUpperCase() + w.slice(1)).join("");
    const needed = exportFormats.filter((f) => body.includes(`ExportFormat::${enumName(f.id)}:`)).map((f) => f.id);
    expect(exportFormats.filter((f) => f.needsSessionBytes).map((f) => f.id)).toEqual(needed);
    expect(needed).toHaveLength(7);
  });

  it("maps every extension to formats that write it, and every format's extensions back to it", () => {
    for (const [ext, ids] of Object.entries(formatsByExtension)) {
      for (const id of ids) expect(formatById(id).extensions, `${ext} → ${id}`).toContain(ext);
    }
    for (const f of exportFormats) for (const ext of f.extensions) expect(formatsByExtension[ext], f.id).toContain(f.id);
  });

  it("offers one save filter per format, or the chosen format's alone; refuses an unknown id", () => {
    expect(exportDialogFilters()).toHaveLength(21);
    expect(exportDialogFilters("tiff")).toEqual([{ name: "TIFF", extensions: ["tif", "tiff"] }]);
    expect(() => formatById("bmp")).toThrow("Unknown export format: bmp");
  });

  it("starts each format's options from the defaults with its own overlaid", () => {
    expect(optionsForFormat("eps")).toMatchObject({ dpi: 300, jpegQuality: 85, pages: null });
    expect(optionsForFormat("png").dpi).toBe(150);
    expect(optionsForFormat("pptx", { grayscale: true })).toMatchObject({ dpi: 300, grayscale: true });
    const o = withOptionValue(optionsForFormat("pdf_optimized"), "optimize.targetDpi", 72);
    expect(optionValue(o, "optimize.targetDpi")).toBe(72);
    expect(o.optimize.thresholdDpi).toBe(150);
    expect(optionsForFormat("pdf_optimized").optimize.targetDpi).toBe(150);
  });
});

describe("names and paths", () => {
  it.each([
    ["/d/a.pdf", "pdf_a", "pdf_a", "/d/a.pdf"],
    ["/d/a.html", "txt", "html", "/d/a.html"],
    ["/d/a.foo", "png", "png", "/d/a.png"],
    ["/d/notes", "txt", "txt", "/d/notes.txt"],
    ["/d/page.htm", "html", "html", "/d/page.html"],
    ["/d/report.html", "txt", "html", "/d/report.html"],
    ["/d/Scan.PNG", "jpeg", "png", "/d/Scan.png"],
    ["/d/a.txt", "txt_accessible", "txt_accessible", "/d/a.txt"],
    ["/d/a.xml", "pdf", "xml10", "/d/a.xml"],
    ["/d/.hidden", null, "pdf", "/d/.hidden.pdf"],
    ["/d.x/file", "docx", "docx", "/d.x/file.docx"],
    ["/d/v1.2.tar", null, "pdf", "/d/v1.2.pdf"],
  ])("%s chosen as %s is exported as %s to %s", (path, chosen, id, out) => {
    expect(inferExportFormat(path, chosen)).toBe(id);
    expect(withFormatExtension(path, id)).toBe(out);
  });

  it.each([
    ["/docs/Report.pdf", "Report", "docx", "/docs/Report.docx"],
    [null, "Untitled.pdf", "png", "Untitled.png"],
    [null, "Scan", "pdf", "Scan.pdf"],
  ])("proposes beside %s for %s as %s: %s", (tabPath, tabName, id, expected) => {
    expect(defaultExportPath(tabPath, tabName, id)).toBe(expected);
  });

  it.each([
    ["png", "/d/scan.png", 3, null, ["/d/scan-1.png", "/d/scan-2.png", "/d/scan-3.png"]],
    ["png", "/d/scan.png", 3, [1], ["/d/scan.png"]],
    ["tiff", "scan.tif", 10, null, Array.from({ length: 10 }, (_, i) => `scan-${String(i + 1).padStart(2, "0")}.tif`)],
    ["docx", "/d/a.docx", 5, null, ["/d/a.docx"]],
  ])("%s to %s of %d pages (%j) writes %j", (id, out, count, pages, expected) => {
    expect(exportTargets(out, formatById(id), optionsForFormat(id, { pages }), count)).toEqual(expected);
  });
});

describe("page ranges", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["3, 1-2, 2", [0, 1, 2]],
    ["5", [4]],
    ["2-4,1", [0, 1, 2, 3]],
  ])("%j selects %j", (text, pages) => {
    expect(parsePageRanges(text, 5)).toEqual(pages);
  });

  it.each(["1,,3", "1 - 3", "0", "5-4", "6", "2-1", "a", "1-", "-2", "1-2-3"])("refuses %j with the range hint", (text) => {
    expect(() => parsePageRanges(text, 5)).toThrow(new RangeError("Enter pages like 1-3,7 (1–5)"));
  });

  it("writes pages back as 1-based numbers", () => {
    expect(pagesToText(null)).toBe("");
    expect(pagesToText([0, 2, 3])).toBe("1,3,4");
    expect(parsePageRanges(pagesToText([0, 2, 3]), 5)).toEqual([0, 2, 3]);
  });
});

describe("notes", () => {
  const report = { nonEmbeddedFontPages: [] as number[], hasEncryption: false, hasJavascript: true, hasLaunchActions: false, deviceCmykPages: [2] };

  it.each([
    [{ ...report, hasEncryption: true, nonEmbeddedFontPages: [0] }, "Remove the password first.", true],
    [{ ...report, nonEmbeddedFontPages: [0, 3] }, "Fonts on pages 1, 4 are not embedded — they will be rasterized.", false],
    [{ ...report, nonEmbeddedFontPages: [2] }, "Fonts on page 3 are not embedded — they will be rasterized.", false],
    [report, "All fonts are embedded.", false],
    // what the export would refuse, in the words its error would have
    [{ ...report, nonEmbeddedFontPages: [0], refusals: ["archival: annotations without an appearance on pages [1]"] },
      "Comments or form fields on page 2 have no appearance of their own, so this document can't be saved as an archival PDF.", true],
    [{ ...report, refusals: [] }, "All fonts are embedded.", false],
  ])("pre-flight %j reads %j", (r, text, blocksConfirm) => {
    expect(preflightNote(r)).toEqual({ text, blocksConfirm });
  });

  it("adds the protection loss to a note that does not block, and keeps a blocking one alone", () => {
    const loss = "Word Document doesn't support password protection — the exported file won't carry the document's password.";
    expect(protectionLossNote("docx")).toBe(loss);
    expect(combineNotes(null, "docx")).toEqual({ text: loss, blocksConfirm: false });
    expect(combineNotes({ text: "All fonts are embedded.", blocksConfirm: false }, "docx")).toEqual({
      text: `All fonts are embedded. ${loss}`,
      blocksConfirm: false,
    });
    const blocking = { text: "Remove the password first.", blocksConfirm: true };
    expect(combineNotes(blocking, "pdf_a")).toEqual(blocking);
  });
});

describe("result messages", () => {
  const result = (path: string, extra = 0, bytesWritten = 100, beforeBytes: number | null = null) => ({
    path,
    extraFiles: Array.from({ length: extra }, (_, i) => `x${i}`),
    bytesWritten,
    beforeBytes,
  });
  it.each([
    [result("/out/scan-1.png", 2), "png", "Exported 3 images to /out"],
    [result("scan-1.jpg", 1), "jpeg", "Exported 2 images to ."],
    [result("/scan-1.tif", 3), "tiff", "Exported 4 images to /"],
    [result("/out/scan.png"), "png", "Saved scan.png"],
    [result("/out/report.xml", 1), "xml10", "Saved report.xml + 1 image in report_images/"],
    [result("/out/report.xml", 3), "xml10", "Saved report.xml + 3 images in report_images/"],
    [result("/out/small.pdf", 0, 1048576, 2097152), "pdf_optimized", "Reduced: 2.0 MB → 1.0 MB (\u221250%)"],
    [result("/out/out.pdf", 0, 2000, 2000), "pdf_a", "Saved out.pdf (no size reduction)"],
    [result("/out/out.pdf", 0, 2000, 0), "pdf_x", "Saved out.pdf"],
    [result("/out/copy.pdf", 0, 2000, 5000), "pdf", "Saved copy.pdf"],
    [result("/out/a.docx"), "docx", "Saved a.docx"],
    [{ ...result("/out/a.pdf", 0, 1000, 2000), notes: ["Removed 1 embedded file PDF/A-2b does not allow (a.txt)"] }, "pdf_a",
      "Reduced: 2.0 KB → 1000 B (\u221250%) — Removed 1 embedded file PDF/A-2b does not allow (a.txt)"],
  ])("%j as %s: %s", (r, id, message) => {
    expect(exportResultMessage(r, id)).toBe(message);
  });
});
