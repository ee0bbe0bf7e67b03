import { PDFDocument } from "pdf-lib";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EditPipeline, UNENCRYPTED_SECURITY } from "./pipeline";
import type { EditOp } from "./ops";
import { deferred, installFakeEngine, type FakeEngine } from "../testing/fakeEngine";
import { TestHost } from "../testing/pipelineHost";
import { loadPdf, makePdf, pageTags } from "../testing/pdfs";

const rot = (index: number): EditOp => ({ kind: "rotatePage", index, quarterTurns: 1 });
const del = (index: number): EditOp => ({ kind: "deletePage", index });
const bad: EditOp = { kind: "rotatePage", index: 99, quarterTurns: 1 };

let engine: FakeEngine;
let host: TestHost;
let pipeline: EditPipeline;
let file: Uint8Array;

beforeEach(async () => {
  engine = installFakeEngine();
  host = new TestHost();
  pipeline = new EditPipeline(host);
  file = await makePdf({ pages: 4 });
  engine.files.set("/docs/1.pdf", file);
  host.addTab({ docId: 1 });
});
afterEach(() => engine.uninstall());

async function engineTags(docId = 1) {
  return pageTags(await loadPdf(engine.reloaded.get(docId)!));
}

describe("ensureSession", () => {
  it("reads and decrypts the file once, and records an unencrypted file's security", async () => {
    const [a, b] = await Promise.all([pipeline.ensureSession(1), pipeline.ensureSession(1)]);
    expect(a).toBe(b);
    expect(engine.commands()).toEqual(["read_document_bytes", "decrypt_document_bytes"]);
    expect(engine.calls[1].args.password).toBe("");
    expect(host.tab(1)!.security).toEqual(UNENCRYPTED_SECURITY);
    expect(await pipeline.ensureSession(1)).toBe(a);
  });

  it("reads the security record of a file that decryption changed", async () => {
    const plain = await makePdf({ pages: 1 });
    engine.handlers.decrypt_document_bytes = (args) => (args.password === "pw" ? plain : Promise.reject("NEEDS_PASSWORD"));
    const security = { ...UNENCRYPTED_SECURITY, method: "aes256", keyBits: 256, hasUserPassword: true };
    engine.handlers.read_security_info = () => security;
    host.addTab({ docId: 1, password: "pw" });
    const session = await pipeline.ensureSession(1);
    expect(session.originalBytes).toBe(plain);
    expect(host.tab(1)!.security).toEqual(security);
  });

  it("fails for a missing tab and for an untitled tab without a seeded session", async () => {
    await expect(pipeline.ensureSession(7)).rejects.toThrow("ensureSession: no open tab for docId 7");
    host.addTab({ docId: 2, path: null });
    await expect(pipeline.ensureSession(2)).rejects.toThrow("ensureSession: tab 2 has no path and no pre-seeded session");
  });

  it("lets page dialogs read an unprotected, unedited file without creating a session", async () => {
    host.addTab({ docId: 1, security: { ...UNENCRYPTED_SECURITY } });
    expect(await pipeline.sessionBytesForPageOps(1)).toBe(file);
    expect(pipeline.editSessions.has(1)).toBe(false);
    host.addTab({ docId: 1, password: "pw", security: { ...UNENCRYPTED_SECURITY, method: "aes128" } });
    await pipeline.sessionBytesForPageOps(1);
    expect(pipeline.editSessions.has(1)).toBe(true);
  });
});

describe("recording", () => {
  it("records a batch as one group, reloads the engine and updates the tab", async () => {
    expect(await pipeline.applyOrganizeOps(1, [rot(2), del(0)])).toBe(true);
    expect(await engineTags()).toEqual(["p2", "p3", "p4"]);
    const tab = host.tab(1)!;
    expect([tab.dirty, host.tabs.get(1)!.docInfo!.page_count]).toEqual([true, 3]);
    expect(pipeline.editSessions.get(1)!.snapshot().groupSizes).toEqual([2]);
    expect(pipeline.editEpoch).toBe(2);
    expect(pipeline.renderEpochs.doc).toBe(1); // a deletion changes every page
    expect(host.searches).toEqual([{ docId: 1, pages: 3 }]);
    expect(pipeline.organizeBusyDocs.size).toBe(0);
  });

  it("answers the current bytes of an edit from its one replay, for the engine and every later reader", async () => {
    expect(await pipeline.applyOrganizeOps(1, [rot(2), del(0)])).toBe(true);
    const [a, b] = [await pipeline.currentBytes(1), await pipeline.currentBytes(1)];
    expect(b).toBe(a);
    expect(a).toEqual(engine.reloaded.get(1));
    expect(await pipeline.applyOrganizeOps(1, [del(0)])).toBe(true);
    expect(pageTags(await loadPdf(await pipeline.currentBytes(1)))).toEqual(["p3", "p4"]);
  });

  it("bumps only the touched page's epoch for a committed drawing op", async () => {
    await pipeline.pushCommittedOp({ kind: "whiteout", page: 3, xPts: 1, yPts: 1, wPts: 5, hPts: 5 });
    expect(pipeline.renderEpochs.doc).toBe(0);
    expect(pipeline.renderEpochs.pages.get(3)).toBe(1);
    expect(host.tab(1)!.dirty).toBe(true);
  });

  it("rolls back a failing op: same log, clean tab, engine untouched, wording shown", async () => {
    await pipeline.applyOrganizeOps(1, [rot(0)]);
    host.tab(1)!.dirty = false;
    const before = pipeline.editSessions.get(1)!.snapshot();
    const epoch = pipeline.editEpoch;
    engine.calls.length = 0;
    expect(await pipeline.applyOrganizeOps(1, [rot(1), bad])).toBe(false);
    expect(pipeline.editSessions.get(1)!.snapshot()).toEqual(before);
    expect(host.tab(1)!.dirty).toBe(false);
    expect(engine.commands()).toEqual([]);
    expect(host.errors).toEqual(["Couldn't rearrange these pages. Please try again."]);
    expect(pipeline.editEpoch).toBe(epoch + 2);
    expect(await pipeline.pushCommittedOp(bad)).toBe(false);
    expect(host.errors[1]).toBe("Couldn't apply this change. Please try again.");
  });

  it("words a recognisable failure, and stays silent for a document closed mid-flight", async () => {
    engine.handlers.reload_document = () => {
      throw "No space left on device (os error 28)";
    };
    await pipeline.applyOrganizeOps(1, [rot(0)]);
    engine.handlers.reload_document = () => {
      throw "unknown doc_id 1";
    };
    await pipeline.applyOrganizeOps(1, [rot(0)]);
    expect(host.errors).toEqual(["There isn't enough disk space. Free up some space and try again."]);
    expect(host.logs).toEqual(["applyOrganizeOps: doc closed mid-flight"]);
    expect(pipeline.editSessions.get(1)!.undoDepth).toBe(0);
  });

  it("refuses edits while compressing or while a text edit runs, recording nothing", async () => {
    pipeline.compressingDocs.add(1);
    expect(await pipeline.applyOrganizeOps(1, [rot(0)])).toBe(false);
    expect(await pipeline.handleUndo()).toBe(false);
    pipeline.compressingDocs.delete(1);
    pipeline.setTextEditBusy(1, true);
    expect(await pipeline.pushCommittedOp(rot(0))).toBe(false);
    expect(pipeline.undoRedoState(1)).toEqual({ canUndo: false, canRedo: false });
    expect(host.errors).toEqual(["Compress in progress…", "Compress in progress…", "Text edit in progress…"]);
    expect(engine.commands()).toEqual([]);
  });
});

describe("undo and redo", () => {
  it("steps one group back and forth through the engine; a step away from the saved state is unsaved", async () => {
    await pipeline.applyOrganizeOps(1, [del(0)]);
    await pipeline.applyOrganizeOps(1, [del(0), del(0)]);
    expect(await engineTags()).toEqual(["p4"]);
    const session = pipeline.editSessions.get(1)!;
    pipeline.markSaved(1, session, session.appliedOps());
    host.tab(1)!.dirty = false;
    expect(await pipeline.handleUndo()).toBe(true);
    expect(await engineTags()).toEqual(["p2", "p3", "p4"]);
    expect(host.tab(1)!.dirty).toBe(true);
    expect(pipeline.undoRedoState(1)).toEqual({ canUndo: true, canRedo: true });
    // Back at the saved state the flag is left as it is.
    const doc = pipeline.renderEpochs.doc;
    expect(await pipeline.handleRedo()).toBe(true);
    expect(await engineTags()).toEqual(["p4"]);
    expect(host.tab(1)!.dirty).toBe(true);
    expect(pipeline.renderEpochs.doc).toBe(doc + 1);
    expect(await pipeline.handleRedo()).toBe(false);
    // A step that lands on the saved state leaves a clean tab clean.
    pipeline.markSaved(1, session, session.appliedOps().slice(0, 1));
    host.tab(1)!.dirty = false;
    expect(await pipeline.handleUndo()).toBe(true);
    expect(host.tab(1)!.dirty).toBe(false);
    expect(await pipeline.handleUndo()).toBe(true);
    expect(host.tab(1)!.dirty).toBe(true);
  });

  it("changes the thumbnails' epochs only once the engine holds the new state", async () => {
    await pipeline.applyOrganizeOps(1, [rot(1)]);
    const answered = deferred();
    const reload = engine.handlers.reload_document;
    engine.handlers.reload_document = async (args) => {
      await answered.promise;
      return reload(args);
    };
    const before = pipeline.renderEpochs;
    const undo = pipeline.handleUndo();
    await new Promise((r) => setTimeout(r, 0));
    expect(pipeline.renderEpochs).toBe(before);
    answered.resolve();
    expect(await undo).toBe(true);
    expect(pipeline.renderEpochs.doc).toBe(before.doc + 1);
  });

  it("restores the depth when the reload of an undo fails", async () => {
    await pipeline.applyOrganizeOps(1, [del(0)]);
    engine.handlers.reload_document = () => {
      throw "engine fault";
    };
    expect(await pipeline.handleUndo()).toBe(false);
    expect(pipeline.editSessions.get(1)!.undoDepth).toBe(1);
    expect(host.errors).toEqual(["Couldn't undo this change. Please try again."]);
  });
});

describe("flows on one document run one after another", () => {
  it("keeps a later edit when an earlier batch in flight fails and rolls back", async () => {
    const firstReload = deferred<never>();
    const reload = engine.handlers.reload_document;
    let reloads = 0;
    engine.handlers.reload_document = (args) => (reloads++ === 0 ? firstReload.promise : reload(args));
    const a = pipeline.applyOrganizeOps(1, [del(0)]);
    const b = pipeline.pushCommittedOp(rot(3));
    await new Promise((r) => setTimeout(r, 20));
    expect(pipeline.organizeBusyDocs.has(1)).toBe(true);
    firstReload.reject("engine fault");
    expect([await a, await b]).toEqual([false, true]);
    const log = pipeline.editSessions.get(1)!.snapshot();
    expect(log).toEqual({ ops: [rot(3)], undoDepth: 1, groupSizes: [1] });
    const doc = await loadPdf(engine.reloaded.get(1)!);
    expect(doc.getPageCount()).toBe(4);
    expect(doc.getPage(3).getRotation().angle).toBe(90);
  });

  it("hands reloads to the engine in the order the edits were made", async () => {
    const order: number[] = [];
    const slow = deferred();
    const reload = engine.handlers.reload_document;
    engine.handlers.reload_document = async (args) => {
      const pages = (await loadPdf(args.bytes as Uint8Array)).getPageCount();
      if (pages === 3) await slow.promise;
      order.push(pages);
      return reload(args);
    };
    const edits = [pipeline.applyOrganizeOps(1, [del(0)]), pipeline.applyOrganizeOps(1, [del(0)]), pipeline.handleUndo()];
    setTimeout(() => slow.resolve(), 20);
    expect(await Promise.all(edits)).toEqual([true, true, true]);
    expect(order).toEqual([3, 2, 3]);
    expect(await engineTags()).toEqual(["p2", "p3", "p4"]);
  });

  it("compresses only after a batch in flight has settled, never baking in a batch that failed", async () => {
    const firstReload = deferred<never>();
    const reload = engine.handlers.reload_document;
    let reloads = 0;
    engine.handlers.reload_document = (args) => (reloads++ === 0 ? firstReload.promise : reload(args));
    const smaller = await makePdf({ pages: 4 }, ""); // shorter page tags: a few bytes smaller
    let compressedPages = 0;
    engine.handlers.optimize_pdf_bytes = async (args) => {
      compressedPages = (await loadPdf(args.bytes as Uint8Array)).getPageCount();
      return smaller;
    };
    const batch = pipeline.applyOrganizeOps(1, [del(0)]);
    const compress = pipeline.runCompress();
    setTimeout(() => firstReload.reject("engine fault"), 20);
    await Promise.all([batch, compress]);
    expect(compressedPages).toBe(4);
    expect(engine.reloaded.get(1)).toBe(smaller);
    expect(pipeline.editSessions.get(1)!.originalBytes).toBe(smaller);
    expect(host.toasts).toHaveLength(1);
  });
});

describe("compression", () => {
  it("replaces the session when the result is smaller, and keeps history when it is not", async () => {
    await pipeline.applyOrganizeOps(1, [rot(0)]);
    engine.handlers.optimize_pdf_bytes = (args) => args.bytes;
    await pipeline.runCompress();
    expect(host.toasts).toEqual(["Already optimized — no savings"]);
    expect(pipeline.editSessions.get(1)!.undoDepth).toBe(1);
    const smaller = await makePdf({ pages: 4 });
    engine.handlers.optimize_pdf_bytes = () => smaller;
    const epoch = pipeline.editEpoch;
    engine.calls.length = 0;
    host.tab(1)!.dirty = false;
    await pipeline.runCompress();
    expect(engine.calls[0].args.options).toMatchObject({ threshold_dpi: 150, jpeg_quality: 75, remove_thumbnails: true });
    expect(host.toasts[1]).toMatch(/^Compressed: .+ → .+ \(−\d+%\)$/);
    const session = pipeline.editSessions.get(1)!;
    expect([session.undoDepth, session.originalBytes, engine.reloaded.get(1)]).toEqual([0, smaller, smaller]);
    expect([host.tab(1)!.dirty, pipeline.editEpoch]).toEqual([true, epoch + 1]);
    expect(pipeline.compressingDocs.size).toBe(0);
  });

  it("shows its progress while it runs, and nothing when it is cancelled", async () => {
    engine.handlers.optimize_pdf_bytes = () => {
      expect(host.jobs).toEqual(["started"]);
      throw "cancelled";
    };
    await pipeline.runCompress();
    expect(host.jobs).toEqual(["started", "ended"]);
    expect(host.errors).toEqual([]);
    expect(pipeline.compressingDocs.size).toBe(0);
  });

  it("words a failure of the optimiser with its reason", async () => {
    engine.handlers.optimize_pdf_bytes = () => {
      throw "optimize: rewrite: something broke";
    };
    await pipeline.runCompress();
    expect(host.errors).toEqual(["Couldn't compress this document: rewrite: something broke."]);
  });
});

describe("pending form values", () => {
  it("records them as one batch and signals the form layer", async () => {
    engine.files.set("/docs/1.pdf", await makePdf({ textFields: ["name"] }));
    pipeline.pendingFormFills.set(1, new Map([["name", "Ann"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(true);
    expect(pipeline.pendingFormFills.has(1)).toBe(false);
    expect((await loadPdf(engine.reloaded.get(1)!)).getForm().getTextField("name").getText()).toBe("Ann");
    expect(host.staleForms).toEqual([1]);
  });

  it("has the form layer read the fields again after undo and redo", async () => {
    engine.files.set("/docs/1.pdf", await makePdf({ textFields: ["name"] }));
    pipeline.pendingFormFills.set(1, new Map([["name", "Zoe"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(true);
    expect(await pipeline.handleUndo()).toBe(true);
    expect((await loadPdf(engine.reloaded.get(1)!)).getForm().getTextField("name").getText()).toBeUndefined();
    expect(await pipeline.handleRedo()).toBe(true);
    expect(host.staleForms).toEqual([1, 1, 1]);
  });

  it("keeps values pending when they could not be recorded, under values typed since", async () => {
    engine.files.set("/docs/1.pdf", await makePdf({ textFields: ["name", "city"] }));
    const slow = deferred();
    engine.handlers.reload_document = async () => {
      await slow.promise;
      throw "engine fault";
    };
    pipeline.pendingFormFills.set(1, new Map([["name", "Lukas"], ["city", "Gdansk"]]));
    const applying = pipeline.applyPendingFormFills(1);
    await new Promise((r) => setTimeout(r, 0));
    pipeline.pendingFormFills.set(1, new Map([["city", "Oslo"]]));
    slow.resolve();
    expect(await applying).toBe(false);
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["name", "Lukas"], ["city", "Oslo"]]);
    expect(host.errors).toEqual(["Couldn't fill in the form. Please try again."]);
    expect(host.staleForms).toEqual([1]);
  });

  it("refuses values the fields' font cannot write, naming the field and the characters, and records nothing", async () => {
    engine.files.set("/docs/1.pdf", await makePdf({ textFields: ["name", "city"] }));
    pipeline.pendingFormFills.set(1, new Map([["city", "Gdańsk"], ["name", "Łukasz Żółw"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(false);
    expect(host.errors).toEqual([
      'The field "city" can\'t be filled in: the form\'s font can\'t write "ń". Remove or replace it and try again.',
    ]);
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["city", "Gdańsk"], ["name", "Łukasz Żółw"]]);
    expect(pipeline.editSessions.get(1)?.opCount ?? 0).toBe(0);
    pipeline.pendingFormFills.set(1, new Map([["name", "Łukasz Żółw"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(false);
    expect(host.errors[1]).toBe('The field "name" can\'t be filled in: the form\'s font can\'t write "Ł", "Ż" and "ł". Remove or replace them and try again.');
    // The same letters where the font has them are written.
    pipeline.pendingFormFills.set(1, new Map([["name", "Zoë Ærøskøbing"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(true);
    expect((await loadPdf(engine.reloaded.get(1)!)).getForm().getTextField("name").getText()).toBe("Zoë Ærøskøbing");
  });

  it("records the values their fields take and keeps the one a field refuses, named", async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage();
    const form = doc.getForm();
    for (const [i, name] of ["zip", "city", "name"].entries()) form.createTextField(name).addToPage(page, { x: 50, y: 700 - 40 * i, width: 200, height: 24 });
    form.getTextField("zip").setMaxLength(5);
    engine.files.set("/docs/1.pdf", await doc.save());
    pipeline.pendingFormFills.set(1, new Map([["zip", "123456"], ["city", "Gdańsk"], ["name", "Ann"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(false);
    expect(host.errors).toEqual(['The field "city" can\'t be filled in: the form\'s font can\'t write "ń". Remove or replace it and try again.']);
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["zip", "123456"], ["city", "Gdańsk"]]);
    const written = (await loadPdf(engine.reloaded.get(1)!)).getForm();
    expect(written.getTextField("name").getText()).toBe("Ann");
    expect(written.getTextField("zip").getText()).toBeUndefined();
    // Mended, the next field's refusal is named; the limit's own values go in.
    pipeline.pendingFormFills.set(1, new Map([["zip", "123456"], ["city", "Gdansk"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(false);
    expect(host.errors[1]).toBe('The field "zip" holds at most 5 characters. Shorten it and try again.');
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["zip", "123456"]]);
    pipeline.pendingFormFills.set(1, new Map([["zip", "12345"]]));
    expect(await pipeline.applyPendingFormFills(1)).toBe(true);
    const again = (await loadPdf(engine.reloaded.get(1)!)).getForm();
    expect([again.getTextField("zip").getText(), again.getTextField("city").getText(), again.getTextField("name").getText()]).toEqual(["12345", "Gdansk", "Ann"]);
    expect(pipeline.editSessions.get(1)!.undoDepth).toBe(3);
  });

  it("holds the values pending until the edits are recorded; a value typed meanwhile stays", async () => {
    engine.files.set("/docs/1.pdf", await makePdf({ textFields: ["name", "city"] }));
    const slow = deferred();
    const reload = engine.handlers.reload_document;
    engine.handlers.reload_document = async (args) => {
      await slow.promise;
      return reload(args);
    };
    pipeline.pendingFormFills.set(1, new Map([["name", "Ann"], ["city", "Oslo"]]));
    const applying = pipeline.applyPendingFormFills(1);
    await new Promise((r) => setTimeout(r, 0));
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["name", "Ann"], ["city", "Oslo"]]);
    pipeline.pendingFormFills.get(1)!.set("city", "Bergen");
    slow.resolve();
    expect(await applying).toBe(true);
    expect([...pipeline.pendingFormFills.get(1)!]).toEqual([["city", "Bergen"]]);
  });
});

describe("sessions replaced by other flows", () => {
  it("runs a rewrite exclusively and starts a new history on its bytes", async () => {
    await pipeline.applyOrganizeOps(1, [del(0)]);
    const rewritten = await makePdf({ pages: 2 }, "t");
    await pipeline.runExclusive(1, async () => {
      const bytes = await pipeline.currentBytes(1);
      expect((await loadPdf(bytes)).getPageCount()).toBe(3);
      const info = await engine.handlers.reload_document({ docId: 1, bytes: rewritten });
      pipeline.replaceSession(1, rewritten, info as never, false);
    });
    expect(pipeline.editSessions.get(1)!.undoDepth).toBe(0);
    expect(host.tabs.get(1)!.docInfo!.page_count).toBe(2);
    pipeline.forgetDocument(1);
    expect(pipeline.editSessions.has(1)).toBe(false);
  });
});
