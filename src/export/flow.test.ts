import { describe, expect, it } from "vitest";
import type { ExportResult } from "../bridge/types";
import type { ExportDialogAnswer, ExportJobRequest, ExportOptionsRequest, ExportPickerRequest, SaveAsCallbacks, SaveAsRequest } from "../controller/hooks";
import { saveAsOrExport } from "./flow";
import { optionsForFormat } from "./formats";

const BYTES = new Uint8Array([1, 2, 3]);

interface Script {
  facts?: Partial<SaveAsRequest>;
  picked?: ExportDialogAnswer | null;
  path?: string | null;
  options?: ExportDialogAnswer | null;
  existing?: string[];
  replace?: boolean;
  preflight?: () => Promise<import("../bridge/types").Preflight>;
  exportError?: string;
  busy?: boolean;
}

// Runs the flow against scripted dialogs and records what it asked and sent.
async function run(s: Script) {
  const log: string[] = [];
  const sent: ExportJobRequest[] = [];
  const errors: [string, string][] = [];
  const asked: { options?: ExportOptionsRequest; picker?: ExportPickerRequest; replace?: readonly string[]; pick?: unknown } = {};
  const deps: SaveAsCallbacks = {
    guard: () => s.busy ?? false,
    settlePendingPlacement: async () => void log.push("settle"),
    applyPendingFormFills: async () => (log.push("fills"), true),
    pickPath: async (o) => ((asked.pick = o), s.path === undefined ? "/out/file" : s.path),
    pathExists: async (p) => (s.existing ?? []).includes(p),
    confirmReplace: async (paths) => ((asked.replace = paths), s.replace ?? false),
    askOptions: async (r) => ((asked.options = r), s.options === undefined ? { format: r.format, options: optionsForFormat(r.format) } : s.options),
    askFormat: async (r) => ((asked.picker = r), s.picked ?? null),
    preflight: s.preflight ?? (async () => ({ nonEmbeddedFontPages: [0, 3], hasEncryption: false, hasJavascript: false, hasLaunchActions: false, deviceCmykPages: [] })),
    bytes: async () => (log.push("bytes"), BYTES),
    exportDocument: async (req) => {
      sent.push(req);
      if (s.exportError) throw s.exportError;
      return { path: req.outPath, extraFiles: [], bytesWritten: 10, beforeBytes: null } satisfies ExportResult;
    },
    onRetargetTab: async (p) => (log.push(`retarget ${p}`), true),
    onDone: (_r, id) => void log.push(`done ${id}`),
    onError: (text, kind) => void errors.push([text, kind]),
  };
  const facts: SaveAsRequest = {
    docId: 7, tabPath: "/docs/Report.pdf", tabName: "Report", pageCount: 3, format: null, useDefaultOptions: false, hasProtectionToLose: false,
    ...s.facts,
  };
  const outcome = await saveAsOrExport(facts, deps);
  return { outcome, log, sent, errors, asked };
}

const png = (pages: number[] | null = null): ExportDialogAnswer => ({ format: "png", options: optionsForFormat("png", { pages }) });

describe("Save As with the format picker", () => {
  it.each([
    ["png picked, scan.png typed", png(), "/d/scan.png", "png", "/d/scan.png"],
    ["Text (Plain), notes typed", { format: "txt", options: optionsForFormat("txt") }, "/d/notes", "txt", "/d/notes.txt"],
    ["Text (Plain), report.html typed", { format: "txt", options: optionsForFormat("txt") }, "/d/report.html", "html", "/d/report.html"],
    ["PDF/A, out.pdf typed", { format: "pdf_a", options: optionsForFormat("pdf_a") }, "/d/out.pdf", "pdf_a", "/d/out.pdf"],
  ])("%s: exports %s to %s", async (_what, picked, path, format, outPath) => {
    const r = await run({ picked, path });
    expect(r.sent).toEqual([{ format, outPath, options: picked.options, sessionBytes: format === "pdf_a" ? BYTES : null }]);
    expect(r.outcome).toEqual({ status: "exported", format, path: outPath, retargeted: format === "pdf_a" });
  });

  it("settles pending edits first, then proposes the picked format's name beside the document", async () => {
    const r = await run({ picked: png() });
    expect(r.log.slice(0, 2)).toEqual(["settle", "fills"]);
    expect(r.asked.picker).toMatchObject({ mode: "picker", format: "pdf", pageCount: 3, note: null, noteForFormat: undefined });
    expect(r.asked.pick).toEqual({ defaultPath: "/docs/Report.png", filters: [{ name: "PNG", extensions: ["png"] }] });
  });

  it("tells a protected document which formats lose its password", async () => {
    const r = await run({ picked: null, facts: { hasProtectionToLose: true } });
    const note = r.asked.picker!.noteForFormat!;
    expect(note("pdf")).toBeUndefined();
    expect(note("pdf_optimized")).toBeUndefined();
    expect(note("docx")).toMatch(/^Word Document doesn't support password protection/);
    expect(r.outcome.status).toBe("cancelled");
  });

  it.each([
    ["the format dialog", { picked: null }],
    ["the save dialog", { picked: png(), path: null }],
  ])("cancelling %s writes nothing", async (_what, script) => {
    const r = await run(script);
    expect(r.outcome).toEqual({ status: "cancelled", retargeted: false });
    expect(r.sent).toEqual([]);
  });

  it("a text edit in progress stops the flow before any dialog", async () => {
    const r = await run({ busy: true, picked: png() });
    expect(r.outcome.status).toBe("error");
    expect(r.asked).toEqual({});
  });
});

describe("replacing files the save dialog did not ask about", () => {
  it.each([
    ["the added extension names an existing file", { picked: { format: "txt", options: optionsForFormat("txt") }, path: "/d/notes", existing: ["/d/notes.txt"] }, ["/d/notes.txt"]],
    ["one page image under the added extension exists", { picked: png([0]), path: "/d/scan", existing: ["/d/scan.png"] }, ["/d/scan.png"]],
  ])("asks when %s, and writes nothing when refused", async (_what, script, paths) => {
    const refused = await run(script);
    expect(refused.asked.replace).toEqual(paths);
    expect(refused.outcome.status).toBe("cancelled");
    expect(refused.sent).toEqual([]);
    const allowed = await run({ ...script, replace: true });
    expect(allowed.outcome.status).toBe("exported");
  });

  it.each([
    ["the picked path itself (the dialog asked)", { picked: png([1]), path: "/d/scan.png", existing: ["/d/scan.png"] }],
    ["no file in the way", { picked: png(), path: "/d/scan.png" }],
    // The back end refuses to write over numbered page images.
    ["numbered page images", { picked: png(), path: "/d/scan", existing: ["/d/scan.png", "/d/scan-2.png"] }],
  ])("does not ask about %s", async (_what, script) => {
    const r = await run(script);
    expect(r.asked.replace).toBeUndefined();
    expect(r.outcome.status).toBe("exported");
  });
});

describe("exporting to a given format", () => {
  it("shows the archival pre-flight note and sends the bytes it read", async () => {
    const r = await run({ facts: { format: "pdf_a" } });
    expect(r.asked.options).toEqual({
      mode: "options", format: "pdf_a", pageCount: 3,
      note: { text: "Fonts on pages 1, 4 are not embedded — they will be rasterized.", blocksConfirm: false },
    });
    expect(r.log.filter((l) => l === "bytes")).toHaveLength(1);
    expect(r.sent[0]).toMatchObject({ format: "pdf_a", outPath: "/out/file.pdf", sessionBytes: BYTES });
    expect(r.log).toContain("retarget /out/file.pdf");
  });

  it("goes on without a note when the pre-flight fails, reading the bytes again for the export", async () => {
    const r = await run({ facts: { format: "pdf_x", hasProtectionToLose: true }, preflight: () => Promise.reject("archival_preflight is not available in this build") });
    expect(r.asked.options!.note).toEqual({ text: expect.stringMatching(/^PDF\/X doesn't support password protection/), blocksConfirm: false });
    expect(r.log.filter((l) => l === "bytes")).toHaveLength(2);
    expect(r.sent).toHaveLength(1);
  });

  it.each([
    ["the reduced-size item", { format: "pdf_optimized", useDefaultOptions: true }, false],
    ["plain PDF (no options)", { format: "pdf" }, false],
    ["Optimized PDF", { format: "pdf_optimized" }, true],
    ["a protected document to Word", { format: "docx", hasProtectionToLose: true }, true],
  ])("%s: options dialog shown = %s", async (_what, facts, dialog) => {
    const r = await run({ facts });
    expect(!!r.asked.options).toBe(dialog);
    expect(r.sent[0].options).toEqual(optionsForFormat(facts.format));
  });

  it("the protection note appears only for formats that cannot carry it", async () => {
    expect((await run({ facts: { format: "docx", hasProtectionToLose: true } })).asked.options!.note!.text).toMatch(/^Word Document doesn't/);
    expect((await run({ facts: { format: "pdf_optimized", hasProtectionToLose: true } })).asked.options!.note).toBeNull();
  });

  it("the typed extension can change the format; the other format's options are used", async () => {
    const r = await run({ facts: { format: "docx" }, path: "/d/a.rtf" });
    expect(r.asked.options!.format).toBe("rtf");
    expect(r.sent[0]).toMatchObject({ format: "rtf", outPath: "/d/a.rtf", sessionBytes: null });
    expect(r.log).not.toContain("retarget /d/a.rtf");
  });

  it("cancelling the options dialog writes nothing", async () => {
    const r = await run({ facts: { format: "png" }, options: null });
    expect(r.outcome.status).toBe("cancelled");
    expect(r.sent).toEqual([]);
  });
});

describe("the export's failures", () => {
  it.each([
    ["cancelled", "cancelled", []],
    ["export: no-text: This PDF has no text layer — run Recognize Text (OCR) first", "error", [["This PDF has no text layer — run Recognize Text (OCR) first", "no-text"]]],
    ["An export is already running", "error", [["An export is already running", "error"]]],
    ["export: pdf_a export is not available in this build", "error", [["export: pdf_a export is not available in this build", "error"]]],
  ])("%s ends as %s", async (exportError, status, errors) => {
    const r = await run({ facts: { format: "pdf_a" }, exportError });
    expect(r.outcome).toEqual({ status, retargeted: false });
    expect(r.errors).toEqual(errors);
    expect(r.log.some((l) => l.startsWith("retarget") || l.startsWith("done"))).toBe(false);
  });
});
