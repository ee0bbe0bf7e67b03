import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  applyAndRecordTextEdit,
  bytesForSaveAs,
  EditSession,
  fillFieldOpsFromValues,
  renderAndReload,
  runsByExecutor,
  type EngineTextDeps,
} from "./editSession";
import { sharedEngineTextDeps } from "./engineDeps";
import type { EditOp, OpOfKind } from "./ops";
import { installFakeEngine, type FakeEngine } from "../testing/fakeEngine";
import { loadPdf, makePdf } from "../testing/pdfs";

const rot = (index: number, quarterTurns = 1): EditOp => ({ kind: "rotatePage", index, quarterTurns });
const del = (index: number): EditOp => ({ kind: "deletePage", index });

const textEdit = (newText: string, page = 0): OpOfKind<"text-edit"> => ({
  kind: "text-edit",
  executor: "engine-text",
  page,
  region: { rect: { x_pts: 10, y_pts: 10, w_pts: 100, h_pts: 20 }, object_indices: [0] },
  newText,
  style: { font_name: "Helvetica", size: 12, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false },
  lineHeight: 14,
});

const ocr: OpOfKind<"ocr-page"> = {
  kind: "ocr-page",
  executor: "engine-text",
  page: 0,
  lines: [{ text: "Total", bbox: [0.1, 0.1, 0.2, 0.05], confidence: 0.9 }],
  replaceObjectIndices: [],
};

const meta = (patch: object): EditOp => ({ kind: "set-metadata", executor: "engine-meta", patch });

let pdf3: Uint8Array;
beforeAll(async () => {
  pdf3 = await makePdf({ pages: 3 });
});

let engine: FakeEngine | null = null;
afterEach(() => {
  engine?.uninstall();
  engine = null;
  vi.useRealTimers();
});

describe("undo groups", () => {
  const a = rot(0), b = rot(1), c = rot(2);

  it("drops the redo tail when pushing after an undo", () => {
    const s = new EditSession(pdf3);
    s.push(a);
    s.push(b);
    expect(s.undo()).toBe(b);
    s.push(c);
    expect(s.snapshot()).toEqual({ ops: [a, c], undoDepth: 2, groupSizes: [1, 1] });
    expect(s.redo()).toBeNull();
  });

  it("undoes and redoes a batch as one group, returning its first op", () => {
    const s = new EditSession(pdf3);
    s.push(a);
    s.pushBatch([b, c, del(0)]);
    expect(s.appliedGroupCount).toBe(2);
    expect(s.undo()).toBe(b);
    expect([s.undoDepth, s.appliedGroupCount, s.dirty]).toEqual([1, 1, true]);
    expect(s.undo()).toBe(a);
    expect([s.undoDepth, s.dirty, s.undo()]).toEqual([0, false, null]);
    expect(s.redo()).toBe(a);
    expect(s.redo()).toBe(b);
    expect(s.undoDepth).toBe(4);
    expect(s.redo()).toBeNull();
  });

  it("keeps the redo tail on an empty batch, and snapshots independent of later changes", () => {
    const s = new EditSession(pdf3);
    s.pushBatch([a, b]);
    s.undo();
    s.pushBatch([]);
    expect(s.redo()).toBe(a);
    const snap = s.snapshot();
    s.push(c);
    expect(snap).toEqual({ ops: [a, b], undoDepth: 2, groupSizes: [2] });
    s.restore(snap);
    snap.ops.push(c);
    expect(s.snapshot()).toEqual({ ops: [a, b], undoDepth: 2, groupSizes: [2] });
  });
});

describe("render", () => {
  it("replays only the applied ops and leaves the session and its bytes unchanged", async () => {
    const s = new EditSession(pdf3);
    s.pushBatch([rot(0), del(2)]);
    s.push(rot(1, 2));
    s.undo();
    const doc = await loadPdf(await s.render());
    expect(doc.getPages().map((p) => p.getRotation().angle)).toEqual([90, 0]);
    expect(s.snapshot().ops).toHaveLength(3);
    expect(await loadPdf(s.originalBytes).then((d) => d.getPageCount())).toBe(3);
    const none = new EditSession(pdf3);
    expect(await none.render()).toBe(pdf3);
  });

  it("replays the same log to the same bytes", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-01T10:00:00Z"));
    const sessions = [new EditSession(pdf3), new EditSession(pdf3)];
    for (const s of sessions) s.pushBatch([rot(0), { kind: "addText", page: 1, xPts: 20, yPts: 20, text: "x", sizePts: 9, colorHex: "#112233" }]);
    const [first, second] = [await sessions[0].render(), await sessions[1].render()];
    expect(second).toEqual(first);
  });

  it("replays once per state of the log, and keeps no failed replay", async () => {
    engine = installFakeEngine();
    const s = new EditSession(pdf3, sharedEngineTextDeps);
    s.push(textEdit("one"));
    const [a, b] = await Promise.all([s.render(), s.render()]);
    expect(await s.render()).toBe(a);
    expect(b).toBe(a);
    expect(engine.commands().filter((c) => c === "apply_text_edit")).toHaveLength(1);
    // Each change of the applied ops replays again.
    const states: Array<[string, () => void]> = [
      ["push", () => s.push(rot(0))],
      ["undo", () => s.undo()],
      ["redo", () => s.redo()],
      ["restore", () => s.restore({ ops: [textEdit("one")], undoDepth: 1, groupSizes: [1] })],
    ];
    for (const [name, change] of states) {
      engine.calls.length = 0;
      change();
      await s.render();
      expect(engine.commands().filter((c) => c === "apply_text_edit"), name).toHaveLength(1);
    }
    const working = engine.handlers.apply_text_edit;
    engine.handlers.apply_text_edit = () => {
      throw "engine busy";
    };
    s.push(textEdit("two"));
    await expect(s.render()).rejects.toBe("engine busy");
    engine.handlers.apply_text_edit = working;
    expect((await loadPdf(await s.render())).getTitle()).toBe("text:two");
  });

  it("splits rotate, text edit, rotate into a library pass, an engine round trip and a library pass", async () => {
    engine = installFakeEngine();
    expect(runsByExecutor([rot(0), textEdit("a"), rot(0)]).map((r) => r.executor)).toEqual(["pdflib", "engine-text", "pdflib"]);
    const s = new EditSession(pdf3, sharedEngineTextDeps);
    s.push(rot(0));
    s.push(textEdit("Hello"));
    s.push(rot(0));
    const out = await loadPdf(await s.render());
    expect(engine.commands()).toEqual(["open_document_bytes", "apply_text_edit", "close_document"]);
    // the engine received the first rotation and its answer got the second
    const sent = await loadPdf(engine.calls[0].args.bytes as Uint8Array);
    expect(sent.getPage(0).getRotation().angle).toBe(90);
    expect(engine.calls[1].args).toMatchObject({ docId: 100, page: 0, newText: "Hello", lineHeight: 14 });
    expect(out.getTitle()).toBe("text:Hello");
    expect(out.getPage(0).getRotation().angle).toBe(180);
    expect(engine.open.size).toBe(0);
  });

  it("gives each engine op its own temporary document and closes it on failure too", async () => {
    engine = installFakeEngine();
    const s = new EditSession(pdf3, sharedEngineTextDeps);
    s.pushBatch([textEdit("one"), ocr]);
    expect((await loadPdf(await s.render())).getTitle()).toBe("ocr:Total");
    expect(engine.commands()).toEqual([
      "open_document_bytes", "apply_text_edit", "close_document",
      "open_document_bytes", "apply_ocr_lines", "close_document",
    ]);
    engine.calls.length = 0;
    engine.handlers.apply_text_edit = () => {
      throw "object 3 is shared with text outside the edit region";
    };
    s.undo();
    s.redo();
    engine.handlers.close_document = () => {
      throw "close failed";
    };
    await expect(s.render()).rejects.toBe("object 3 is shared with text outside the edit region");
    expect(engine.commands()).toEqual(["open_document_bytes", "apply_text_edit", "close_document"]);
  });

  it("names what is missing when engine ops cannot reach the engine", async () => {
    const lacking: EngineTextDeps = { ...sharedEngineTextDeps, applyOcrLines: undefined, setMetadata: undefined };
    const cases: [EngineTextDeps | undefined, EditOp, string][] = [
      [undefined, textEdit("x"), "EditSession: a text-edit op is in the log but no EngineTextDeps were provided at construction"],
      [undefined, ocr, "EditSession: an ocr-page op is in the log but no EngineTextDeps were provided at construction"],
      [lacking, ocr, "EditSession: an ocr-page op is in the log but the EngineTextDeps lack applyOcrLines"],
      [undefined, meta({ title: "t" }), "EditSession: a set-metadata op is in the log but no EngineTextDeps were provided at construction"],
      [lacking, meta({ title: "t" }), "EditSession: a set-metadata op is in the log but the EngineTextDeps lack setMetadata"],
    ];
    for (const [deps, op, message] of cases) {
      const s = new EditSession(pdf3, deps);
      s.push(op);
      await expect(s.render()).rejects.toThrow(message);
    }
  });

  it("replays the latest metadata edit through set_document_metadata, and passes its failure on", async () => {
    engine = installFakeEngine();
    const stamped = new Uint8Array([37, 80, 68, 70]);
    engine.handlers.set_document_metadata = () => Array.from(stamped);
    const s = new EditSession(pdf3, sharedEngineTextDeps);
    s.pushBatch([meta({ title: "Old" }), meta({ title: "Report", author: "" })]);
    expect(await s.render()).toEqual(stamped);
    const sent = engine.calls.filter((c) => c.command === "set_document_metadata");
    expect(sent.map((c) => c.args.patch)).toEqual([{ title: "Report", author: "" }]);
    expect((await loadPdf(sent[0].args.bytes as Uint8Array)).getPageCount()).toBe(3);

    engine.handlers.set_document_metadata = () => {
      throw "Could not read the PDF: broken";
    };
    s.push(meta({ title: "Again" }));
    await expect(s.render()).rejects.toBe("Could not read the PDF: broken");
  });

  it("applies only the latest metadata patch, to the bytes after every other op (injected setMetadata)", async () => {
    const received: { patch: object; pages: number }[] = [];
    const deps: EngineTextDeps = {
      ...sharedEngineTextDeps,
      setMetadata: async (bytes, patch) => {
        received.push({ patch, pages: (await loadPdf(bytes)).getPageCount() });
        return bytes;
      },
    };
    const s = new EditSession(pdf3, deps);
    s.pushBatch([meta({ title: "T" }), del(0), meta({ author: "A" }), del(0)]);
    await s.render();
    expect(received).toEqual([{ patch: { author: "A" }, pages: 1 }]);
  });
});

describe("functions on a session", () => {
  it("reads the bytes of a document from its session, else its file, else fails", async () => {
    const read = vi.fn(async () => pdf3);
    const s = new EditSession(pdf3);
    s.push(del(0));
    expect((await loadPdf(await bytesForSaveAs(s, "/a.pdf", { readDocumentBytes: read }))).getPageCount()).toBe(2);
    expect(read).not.toHaveBeenCalled();
    expect(await bytesForSaveAs(null, "/a.pdf", { readDocumentBytes: read }, "bm")).toBe(pdf3);
    expect(read).toHaveBeenCalledWith("/a.pdf", "bm");
    await expect(bytesForSaveAs(undefined, null, { readDocumentBytes: read })).rejects.toThrow(
      "bytesForSaveAs: no session and no path to read from",
    );
  });

  it("reloads the rendered bytes under the same id and then calls back", async () => {
    engine = installFakeEngine();
    const s = new EditSession(pdf3);
    s.push(del(1));
    const order: string[] = [];
    const info = await renderAndReload(s, 7, { reloadDocument: async (id, b) => {
      order.push("reload");
      return (await import("../bridge/client")).reloadDocument(id, b);
    } }, () => order.push("callback"));
    expect(info.doc_id).toBe(7);
    expect(info.page_count).toBe(2);
    expect(order).toEqual(["reload", "callback"]);
  });

  it("records a live text edit only once the engine accepted it", async () => {
    engine = installFakeEngine(5);
    const s = new EditSession(pdf3, sharedEngineTextDeps);
    await sharedEngineTextDeps.openDocumentBytes(pdf3); // the live document, id 5
    const r = await applyAndRecordTextEdit(s, 5, textEdit("ok"), sharedEngineTextDeps);
    expect(r.bytes).toBeInstanceOf(Uint8Array);
    expect(s.undoDepth).toBe(1);
    engine.handlers.apply_text_edit = () => {
      throw "shared with text outside the edit region";
    };
    await expect(applyAndRecordTextEdit(s, 5, textEdit("no"), sharedEngineTextDeps)).rejects.toBeDefined();
    expect(s.undoDepth).toBe(1);
  });

  it("turns pending form values into fill ops in map order", () => {
    const rect = { x_pts: 1, y_pts: 2, w_pts: 3, h_pts: 4 };
    const ops = fillFieldOpsFromValues(
      new Map<string, string | boolean | { text: string; page: number; rect: typeof rect }>([
        ["b", "text"],
        ["a", true],
        ["new", { text: "typed", page: 2, rect }],
      ]),
    );
    expect(ops).toEqual([
      { kind: "fillField", name: "b", value: "text" },
      { kind: "fillField", name: "a", value: true },
      { kind: "fillField", name: "new", value: "typed", createAt: { page: 2, rect } },
    ]);
  });
});
