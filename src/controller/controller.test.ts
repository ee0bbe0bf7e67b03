import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppController, OPEN_FALLBACK, REVERT_FALLBACK, SAVE_FALLBACK } from "./controller";
import type { ControllerHooks, RecentEntry, RecentFilesStore } from "./hooks";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { deferred } from "../testing/fakeEngine";
import { loadPdf, makePdf } from "../testing/pdfs";
import type { EditOp } from "../document/ops";

const rotate: EditOp = { kind: "rotatePage", index: 0, quarterTurns: 1 };

class MemoryRecents implements RecentFilesStore {
  entries: RecentEntry[] = [];
  list() {
    return this.entries.map((e) => ({ ...e }));
  }
  record(e: { path: string; name: string; pageCount: number; bookmark?: string }, now: number) {
    this.entries = [{ ...e, openedAt: now }, ...this.entries.filter((x) => x.path !== e.path)];
  }
  setSize(path: string, sizeBytes: number) {
    this.entries = this.entries.map((e) => (e.path === path ? { ...e, sizeBytes } : e));
  }
  remove(path: string) {
    this.entries = this.entries.filter((e) => e.path !== path);
  }
  clear() {
    this.entries = [];
  }
}

let bridge: AppBridge;
let recents: MemoryRecents;
let logs: string[];
let controller: AppController;
let pdf: Uint8Array;

function make(hooks: ControllerHooks = {}) {
  controller?.dispose();
  controller = new AppController({ recentFiles: recents, ...hooks }, { log: (m) => logs.push(m), now: () => 1000 });
  return controller;
}

beforeEach(async () => {
  bridge = installAppBridge();
  recents = new MemoryRecents();
  logs = [];
  pdf = await makePdf({ pages: 2 });
  for (const name of ["A", "B", "C", "Report"]) bridge.files.set(`/docs/${name}.pdf`, pdf);
  make();
});

afterEach(() => {
  controller.dispose();
  bridge.uninstall();
  vi.useRealTimers();
});

async function openAll(...names: string[]) {
  for (const n of names) await controller.onOpenPath(`/docs/${n}.pdf`);
  await settle();
}

const tabNames = () => controller.tabsState.tabs.map((t) => t.name);

describe("start sequence", () => {
  it("runs its steps in order, listening for opened files before draining the pending ones", async () => {
    const order: string[] = [];
    bridge.handlers.app_ready = () => (order.push("app_ready"), null);
    bridge.handlers.get_app_config = () => (order.push("get_app_config"), { apiBase: "", appVersion: "1.9.5", storeBuild: true });
    bridge.handlers.take_pending_open_files = () => {
      order.push("take_pending_open_files");
      // Opened from the system while the drain is under way: the event
      // reaches the page, the same file also comes back from the drain.
      bridge.emit("open-files", ["/docs/B.pdf", "/docs/A.pdf"]);
      return ["/docs/A.pdf", "qvpdf://auth?token=x", "/docs/notes.txt"];
    };
    bridge.handlers.update_recents_menu = () => (order.push("update_recents_menu"), null);
    bridge.handlers.set_theme_checked = (a) => (order.push(`set_theme_checked:${a.theme}`), null);
    const step = (name: string) => () => {
      order.push(name);
    };
    make({
      startup: {
        scheduleUpdateCheck: step("scheduleUpdateCheck"),
        probeClipboard: async () => (order.push("probeClipboard"), "text"),
        readAccessToken: step("readAccessToken"),
        registerSignInLinks: step("registerSignInLinks"),
        registerExportListener: step("registerExportListener"),
        subscribeWizard: step("subscribeWizard"),
        subscribeFileDrops: step("subscribeFileDrops"),
        registerKeys: step("registerKeys"),
      },
    });
    await controller.start();
    await settle();
    // The opens that started on the way push their recents afterwards.
    expect(order.slice(0, 13)).toEqual([
      "app_ready",
      "get_app_config",
      "scheduleUpdateCheck",
      "probeClipboard",
      "readAccessToken",
      "registerSignInLinks",
      "registerExportListener",
      "take_pending_open_files",
      "subscribeWizard",
      "subscribeFileDrops",
      "registerKeys",
      "update_recents_menu",
      "set_theme_checked:dark",
    ]);
    expect(controller.getSnapshot().storeBuild).toBe(true);
    expect(controller.getSnapshot().clipboardKind).toBe("text");
    expect(tabNames().sort()).toEqual(["A", "B"]);
    expect(bridge.callsOf("open_document")).toHaveLength(2);
  });

  it("goes on when optional steps fail, and logs the failed drain", async () => {
    bridge.handlers.get_app_config = () => Promise.reject("boom");
    bridge.handlers.take_pending_open_files = () => Promise.reject("gone");
    await controller.start();
    expect(logs).toContain("take_pending_open_files failed");
    expect(bridge.commands()).toContain("set_theme_checked");
  });

  it("answers close-requested by the quit flow and menu ids by the menu hook", async () => {
    const routed: string[] = [];
    make({ startup: { routeMenu: (id) => routed.push(id) } });
    await controller.start();
    bridge.emit("menu", "file.open");
    bridge.emit("close-requested", null);
    await settle();
    expect(routed).toEqual(["file.open"]);
    expect(bridge.commands()).toContain("close_main_window");
  });
});

describe("opening", () => {
  it("opens a tab with the file's name, bookmark and recents entry, then fetches size and thumbnail", async () => {
    let got: number | undefined;
    await controller.onOpenPath("/docs/Report.pdf", null, (id) => (got = id));
    await settle();
    const tab = controller.tabsState.tabs[0];
    expect(tab).toMatchObject({ docId: 1, name: "Report", path: "/docs/Report.pdf", bookmark: "bm:/docs/Report.pdf", dirty: false, zoom: 1 });
    expect(got).toBe(1);
    expect(controller.tabsState.active).toBe(1);
    expect(recents.entries[0]).toMatchObject({ path: "/docs/Report.pdf", name: "Report", pageCount: 2, sizeBytes: pdf.length });
    expect(bridge.commands().slice(-2).sort()).toEqual(["file_size", "save_recent_thumb"]);
    expect(bridge.callsOf("update_recents_menu").at(-1)).toEqual({ recents: [{ path: "/docs/Report.pdf", name: "Report" }] });
  });

  it("holds the recents entry, the file's size and the recent-file picture until the first page is on screen", async () => {
    const shown = deferred<void>();
    const asked: number[] = [];
    controller.plug({ viewer: { firstPageShown: (docId) => (asked.push(docId), shown.promise) } });
    await controller.onOpenPath("/docs/Report.pdf");
    await settle();
    expect(controller.tabsState.tabs.map((t) => t.name)).toEqual(["Report"]);
    expect(asked).toEqual([1]);
    expect(recents.entries).toEqual([]);
    for (const c of ["update_recents_menu", "file_size", "save_recent_thumb"]) expect(bridge.callsOf(c)).toEqual([]);
    shown.resolve();
    await settle();
    expect(recents.entries[0]).toMatchObject({ path: "/docs/Report.pdf", pageCount: 2, sizeBytes: pdf.length, openedAt: 1000 });
    expect(bridge.callsOf("save_recent_thumb")).toEqual([{ docId: 1, path: "/docs/Report.pdf" }]);
  });

  it("only activates a path that is already open, and drops a second open while the first is in flight", async () => {
    await openAll("A", "B");
    const before = recents.list();
    const got: number[] = [];
    await controller.onOpenPath("/docs/A.pdf", null, (id) => got.push(id));
    expect(controller.tabsState.active).toBe(1);
    expect(got).toEqual([1]);
    expect(recents.list()).toEqual(before);

    const gate = deferred<void>();
    const open = bridge.handlers.open_document;
    bridge.handlers.open_document = async (a) => (await gate.promise, open(a));
    const first = controller.onOpenPath("/docs/C.pdf");
    const second = controller.onOpenPath("/docs/C.pdf", null, (id) => got.push(id));
    gate.resolve();
    await Promise.all([first, second]);
    expect(bridge.callsOf("open_document")).toHaveLength(3);
    expect(got).toEqual([1]);
  });

  it("shows the error's wording; removes a recent entry only when the file is gone", async () => {
    await openAll("A");
    await controller.closeTab(1);
    recents.record({ path: "/docs/broken.pdf", name: "broken", pageCount: 1 }, 0);
    bridge.files.set("/docs/broken.pdf", new Uint8Array([1, 2, 3]));
    bridge.handlers.open_document = () => Promise.reject("could not open PDF: not a valid PDF (no header)");
    await controller.onOpenPath("/docs/broken.pdf");
    expect(controller.getSnapshot().notices.error).toBe("This file isn't a valid PDF or may be damaged. Try another copy of the file.");
    expect(recents.list().map((r) => r.path)).toEqual(["/docs/broken.pdf", "/docs/A.pdf"]);

    bridge.files.delete("/docs/A.pdf");
    bridge.handlers.open_document = () => Promise.reject("No such file or directory (os error 2)");
    await controller.onOpenPath("/docs/A.pdf");
    expect(controller.getSnapshot().notices.error).toBe(
      "We couldn't find this file. It may have been moved or deleted. Choose Open to locate it again.",
    );
    expect(recents.list().map((r) => r.path)).toEqual(["/docs/broken.pdf"]);

    bridge.handlers.open_document = () => Promise.reject("something odd");
    await controller.onOpenPath("/docs/broken.pdf");
    expect(controller.getSnapshot().notices.error).toBe(OPEN_FALLBACK);
  });

  it("a successful open clears the error banner; a cancelled password prompt shows nothing", async () => {
    controller.setError("old");
    await openAll("A");
    expect(controller.getSnapshot().notices.error).toBeNull();
    make({ recentFiles: recents, openWithPassword: async () => "cancelled" });
    await controller.onOpenPath("/docs/B.pdf");
    expect(controller.tabsState.tabs).toHaveLength(0);
    expect(controller.getSnapshot().notices.error).toBeNull();
  });

  it("seeds the session with decrypted bytes from the password loop and keeps the password", async () => {
    const plain = await makePdf({ pages: 3 });
    make({
      recentFiles: recents,
      openWithPassword: async (path, bookmark, fns) => {
        const info = await fns.openDocument(path, bookmark, "pw");
        return { info, password: "pw", decrypted: plain };
      },
    });
    await controller.onOpenPath("/docs/A.pdf");
    expect(controller.pipeline.editSessions.get(1)?.originalBytes).toBe(plain);
    expect(controller.tabsState.tabs[0].password).toBe("pw");
  });

  it("opens from the picker with the PDF filter; a picker failure is worded", async () => {
    bridge.openAnswers.push("/docs/B.pdf");
    await controller.openFromPicker();
    expect(bridge.callsOf("plugin:dialog|open")[0]).toEqual({ options: { multiple: false, filters: [{ name: "PDF", extensions: ["pdf"] }] } });
    expect(tabNames()).toEqual(["B"]);
    await controller.openFromPicker();
    expect(tabNames()).toEqual(["B"]);
    bridge.handlers["plugin:dialog|open"] = () => Promise.reject("no portal");
    await controller.openFromPicker();
    expect(controller.getSnapshot().notices.error).toBe("Couldn't open the file picker. Please try again.");
  });

  it("opens bytes as a dirty untitled tab with a session on exactly those bytes", async () => {
    const id = await controller.openBytesTab(pdf, "Untitled.pdf");
    expect(controller.tab(id!)).toMatchObject({ path: null, name: "Untitled.pdf", dirty: true });
    expect(controller.pipeline.editSessions.get(id!)?.originalBytes).toBe(pdf);
    bridge.handlers.open_document_bytes = () => Promise.reject("bad");
    expect(await controller.openBytesTab(pdf, "x")).toBeUndefined();
    expect(controller.getSnapshot().notices.error).toBe(OPEN_FALLBACK);
    await expect(controller.openBytesTab(pdf, "x", { rethrow: true })).rejects.toBe("bad");
  });
});

describe("dirty flag for the back end", () => {
  it("is sent when the first tab turns dirty and when the last one turns clean, not on every edit", async () => {
    await openAll("A", "B");
    expect(bridge.callsOf("set_has_dirty")).toEqual([]);
    await controller.pipeline.applyOrganizeOps(2, [rotate]);
    await controller.pipeline.applyOrganizeOps(2, [rotate]);
    await controller.activateTab(1);
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    expect(bridge.callsOf("set_has_dirty")).toEqual([{ dirty: true }]);
    await controller.saveActiveTab();
    expect(bridge.callsOf("set_has_dirty")).toEqual([{ dirty: true }]);
    await controller.closeTab(2);
    expect(bridge.callsOf("set_has_dirty")).toEqual([{ dirty: true }, { dirty: false }]);
  });

  it("pushes the document context only when it changes", async () => {
    await openAll("A");
    expect(bridge.callsOf("set_doc_context").at(-1)).toEqual({
      hasDoc: true, dirty: false, canUndo: false, canRedo: false, canRevert: false, hasPath: true, clipboardKind: "none",
    });
    const n = bridge.callsOf("set_doc_context").length;
    controller.setError("x");
    controller.setError(null);
    expect(bridge.callsOf("set_doc_context")).toHaveLength(n);
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    expect(bridge.callsOf("set_doc_context").at(-1)).toMatchObject({ dirty: true, canUndo: true, canRevert: true });
  });
});

describe("saving", () => {
  it("writes the replayed bytes to the tab's file and marks it clean", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    expect(controller.tab(1)!.dirty).toBe(true);
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    const saved = await loadPdf(bridge.files.get("/docs/A.pdf")!);
    expect(saved.getPage(0).getRotation().angle).toBe(90);
    expect(controller.tab(1)!.dirty).toBe(false);
    // The home view's picture is made again from what was written.
    expect(bridge.callsOf("save_recent_thumb")).toEqual([{ docId: 1, path: "/docs/A.pdf" }, { docId: 1, path: "/docs/A.pdf" }]);
  });

  it("a clean tab without a session writes nothing", async () => {
    await openAll("A");
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(bridge.callsOf("save_document")).toEqual([]);
  });

  it("a failed write keeps the tab dirty and shows the save wording", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    bridge.handlers.save_document = () => Promise.reject("Read-only file system (os error 30)");
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(controller.tab(1)!.dirty).toBe(true);
    expect(controller.getSnapshot().notices.error).toBe("This location is read-only. Use Save As to choose another folder.");
    bridge.handlers.save_document = () => Promise.reject("weird");
    await controller.saveActiveTab();
    expect(controller.getSnapshot().notices.error).toBe(SAVE_FALLBACK);
  });

  it("encrypts with the protection chosen for the save and records it; a failed encryption keeps the pending one and writes nothing", async () => {
    const params = { userPassword: "u", ownerPassword: "o", permissions: { printing: "none", changes: "none", copyContent: false, accessibility: true }, method: "aes256" as const };
    const patch = vi.fn(() => ({ security: undefined, password: "u", encryption: undefined }));
    make({ recentFiles: recents, protection: { forSave: async () => ({ params }), dropsProtection: () => false, patch } });
    bridge.handlers.encrypt_pdf_bytes = (a) => new Uint8Array([...(a.bytes as Uint8Array), 7]);
    await openAll("A");
    controller.updateTab(1, { encryption: params, dirty: true });
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(bridge.files.get("/docs/A.pdf")!.at(-1)).toBe(7);
    expect(patch).toHaveBeenCalledWith(params);
    expect(controller.tab(1)!.password).toBe("u");

    controller.updateTab(1, { encryption: params, dirty: true });
    const before = bridge.files.get("/docs/A.pdf");
    bridge.handlers.encrypt_pdf_bytes = () => Promise.reject("encrypt failed");
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(controller.tab(1)!.encryption).toEqual(params);
    expect(controller.tab(1)!.dirty).toBe(true);
    expect(bridge.files.get("/docs/A.pdf")).toBe(before);
    expect(controller.getSnapshot().notices.error).toBeTruthy();
  });

  it("asks before a write that would leave the signatures of a signed file invalid, and writes nothing without a yes", async () => {
    // The file's signature covers all of it but its /Contents hole.
    const sig = (n: number) => String(n).padStart(10, "0");
    const head = new TextDecoder("latin1").decode(pdf) + "\n%";
    const hole = head.length + "/ByteRange[0 0000000000 0000000000 0000000000]/Contents".length;
    const tail = "/Contents<00>\n";
    const total = head.length + "/ByteRange[0 0000000000 0000000000 0000000000]".length + tail.length;
    const signed = new Uint8Array([...pdf, ...new TextEncoder().encode(`\n%/ByteRange[0 ${sig(hole)} ${sig(hole + 4)} ${sig(total - hole - 4)}]${tail}`)]);
    bridge.files.set("/docs/A.pdf", signed);
    bridge.handlers.encrypt_pdf_bytes = (a) => new Uint8Array([...(a.bytes as Uint8Array), 7]);
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    bridge.messageAnswers.push("Cancel");
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(bridge.messages).toEqual([["Signed Document", '"A" is digitally signed. This changes the signed content, so its signatures will no longer be valid. Continue?', ["Continue", "Cancel"]]]);
    expect(bridge.files.get("/docs/A.pdf")).toBe(signed);
    expect(controller.tab(1)!.dirty).toBe(true);
    expect(controller.getSnapshot().notices.error).toBeFalsy();
    // Compressing rewrites the file too: asked before it runs.
    bridge.messageAnswers.push("Cancel");
    await controller.pipeline.runCompress();
    expect(bridge.callsOf("optimize_pdf_bytes")).toEqual([]);
    expect(bridge.messages).toHaveLength(2);
    // So is Save As of the edited copy.
    bridge.saveAnswers.push("/docs/Copy.pdf");
    bridge.messageAnswers.push("Cancel");
    expect(await controller.saveAsPdfForTab(1, controller.tab(1)!)).toBe(false);
    expect(bridge.messages).toHaveLength(3);
    expect(bridge.files.has("/docs/Copy.pdf")).toBe(false);
    bridge.messageAnswers.push("Continue");
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(bridge.files.get("/docs/A.pdf")).not.toBe(signed);
    expect(controller.tab(1)!.dirty).toBe(false);
  });

  it("a cancelled protection question writes nothing", async () => {
    make({ recentFiles: recents, protection: { forSave: async () => "cancel", dropsProtection: () => false, patch: () => ({}) } });
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(bridge.callsOf("save_document")).toEqual([]);
  });

  it("saves an untitled tab through Save As PDF and moves the tab to the written file", async () => {
    const id = (await controller.openBytesTab(pdf, "Untitled.pdf"))!;
    bridge.saveAnswers.push("/docs/New.pdf");
    await controller.saveActiveTab();
    expect(bridge.callsOf("plugin:dialog|save")[0]).toEqual({ options: { defaultPath: "Untitled.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } });
    expect(controller.tab(id)).toMatchObject({ path: "/docs/New.pdf", name: "New", bookmark: "bm:/docs/New.pdf", dirty: false });
    expect(bridge.files.get("/docs/New.pdf")).toBeDefined();
    expect(recents.list()[0]).toMatchObject({ path: "/docs/New.pdf", name: "New" });
  });

  it("says the copy was saved and keeps the tab dirty when the export does not retarget it", async () => {
    make({ recentFiles: recents, saveAsFlow: async () => ({ status: "exported", retargeted: false, path: "/out/Copy.pdf" }) });
    const id = (await controller.openBytesTab(pdf, "Untitled.pdf"))!;
    expect(await controller.saveAsPdfForTab(id, controller.tab(id)!)).toBe(false);
    expect(controller.getSnapshot().notices.error).toBe(
      "Saved a copy as Copy.pdf — the document itself is still unsaved. Save As PDF to keep it.",
    );
    expect(controller.tab(id)!.dirty).toBe(true);
  });

  it("gives the export flow the tab's facts and retargets when it asks", async () => {
    const flow = vi.fn(async (_req, cb) => {
      await cb.onRetargetTab("/out/Moved.pdf");
      return { status: "exported" as const, retargeted: true, path: "/out/Moved.pdf" };
    });
    make({ recentFiles: recents, saveAsFlow: flow });
    await openAll("A");
    controller.updateTab(1, { password: "pw" });
    await controller.saveAsTab(1, controller.tab(1)!, null, false);
    expect(flow.mock.calls[0][0]).toEqual({
      docId: 1, tabPath: "/docs/A.pdf", tabName: "A", pageCount: 2, format: null, useDefaultOptions: false, hasProtectionToLose: true,
    });
    expect(controller.tab(1)).toMatchObject({ path: "/out/Moved.pdf", name: "Moved", dirty: false });
  });
});

describe("a save writes exactly the state shown", () => {
  const angle = async () => (await loadPdf(bridge.files.get("/docs/A.pdf")!)).getPage(0).getRotation().angle;
  const untilWritten = async () => {
    while (bridge.callsOf("save_document").length === 0) await new Promise((r) => setTimeout(r, 0));
  };

  it("waits for undo and redo steps still on their way, and is then clean", async () => {
    await openAll("A");
    for (let i = 0; i < 3; i++) await controller.pipeline.applyOrganizeOps(1, [rotate]);
    for (let i = 0; i < 3; i++) await controller.pipeline.handleUndo();
    // Three redos and the save, each started before the one before has landed.
    const steps = [controller.pipeline.handleRedo(), controller.pipeline.handleRedo(), controller.pipeline.handleRedo()];
    const saving = controller.saveDocumentTab(1, "/docs/A.pdf", null);
    expect(await Promise.all(steps)).toEqual([true, true, true]);
    expect(await saving).toBe(true);
    expect(await angle()).toBe(270);
    expect(controller.tab(1)!.dirty).toBe(false);
    // An undo after the save leaves the file's state: unsaved again.
    await controller.pipeline.handleUndo();
    expect(controller.tab(1)!.dirty).toBe(true);
  });

  it.each<[string, () => Promise<unknown> | void]>([
    ["an edit", () => controller.pipeline.applyOrganizeOps(1, [rotate])],
    ["an undo", () => controller.pipeline.handleUndo()],
    [
      "a value typed into the form",
      () => {
        controller.pipeline.pendingFormFills.set(1, new Map([["name", "Ann"]]));
        controller.updateTab(1, { dirty: true });
      },
    ],
  ])("leaves the tab unsaved when %s comes in while the file is written", async (_name, arrive) => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    const written = deferred();
    const save = bridge.handlers.save_document;
    bridge.handlers.save_document = async (a) => {
      await written.promise;
      return save(a);
    };
    const saving = controller.saveDocumentTab(1, "/docs/A.pdf", null);
    await untilWritten();
    const arrived = arrive();
    written.resolve();
    expect(await saving).toBe(true);
    await arrived;
    expect(await angle()).toBe(90);
    expect(controller.tab(1)!.dirty).toBe(true);
  });
});

describe("a save records what the user typed or placed first", () => {
  let form: Uint8Array;
  const saved = async () => (await loadPdf(bridge.files.get("/docs/A.pdf")!)).getForm().getTextField("name").getText();

  beforeEach(async () => {
    form = await makePdf({ textFields: ["name"] });
    bridge.files.set("/docs/A.pdf", form);
  });

  it("commits the placement being made and applies the typed values, then writes them", async () => {
    const settle = vi.fn(async () => controller.pipeline.pushCommittedOp(rotate));
    make({ recentFiles: recents, viewer: { settlePendingPlacement: settle } });
    await openAll("A");
    controller.pipeline.pendingFormFills.set(1, new Map([["name", "Ann Example"]]));
    controller.updateTab(1, { dirty: true });
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(await saved()).toBe("Ann Example");
    expect((await loadPdf(bridge.files.get("/docs/A.pdf")!)).getPage(0).getRotation().angle).toBe(90);
    expect(controller.pipeline.pendingFormFills.has(1)).toBe(false);
    expect(controller.tab(1)!.dirty).toBe(false);
  });

  it.each<[string, ControllerHooks, Map<string, string>, string | null]>([
    ["a placement whose edit could not be recorded", { viewer: { settlePendingPlacement: async () => false } }, new Map(), null],
    ["a refused edit of the open text editor", { viewer: { settleTextEditor: async () => false } }, new Map([["name", "Ann"]]), null],
    [
      "a value the form's font cannot write",
      {},
      new Map([["name", "Łukasz Żółw"]]),
      'The field "name" can\'t be filled in: the form\'s font can\'t write "Ł", "Ż" and "ł". Remove or replace them and try again.',
    ],
  ])("writes nothing and stays unsaved after %s", async (_name, hooks, values, error) => {
    make({ recentFiles: recents, ...hooks });
    await openAll("A");
    controller.pipeline.pendingFormFills.set(1, values);
    controller.updateTab(1, { dirty: true });
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(bridge.callsOf("save_document")).toEqual([]);
    expect(bridge.files.get("/docs/A.pdf")).toBe(form);
    expect(controller.tab(1)!.dirty).toBe(true);
    expect([...(controller.pipeline.pendingFormFills.get(1) ?? [])]).toEqual([...values]);
    if (error) expect(controller.getSnapshot().notices.error).toBe(error);
  });

  it("asks before closing a tab with typed values only, and Save writes them", async () => {
    await openAll("A");
    controller.pipeline.pendingFormFills.set(1, new Map([["name", "Ann"]]));
    controller.updateTab(1, { dirty: true });
    bridge.messageAnswers.push("Save");
    await controller.closeTabWithPrompt(1);
    expect(bridge.messages.map((m) => m[0])).toEqual(["Unsaved Changes"]);
    expect(controller.tab(1)).toBeNull();
    expect(await saved()).toBe("Ann");
  });

  it("Save As applies them too, and a value it cannot write stops it before the dialog", async () => {
    await openAll("A");
    controller.pipeline.pendingFormFills.set(1, new Map([["name", "Gdańsk"]]));
    controller.updateTab(1, { dirty: true });
    expect(await controller.saveAsPdfForTab(1, controller.tab(1)!)).toBe(false);
    expect(bridge.callsOf("plugin:dialog|save")).toEqual([]);
    controller.pipeline.pendingFormFills.set(1, new Map([["name", "Gdansk"]]));
    bridge.saveAnswers.push("/docs/B.pdf");
    expect(await controller.saveAsPdfForTab(1, controller.tab(1)!)).toBe(true);
    expect((await loadPdf(bridge.files.get("/docs/B.pdf")!)).getForm().getTextField("name").getText()).toBe("Gdansk");
    expect(controller.tab(1)).toMatchObject({ path: "/docs/B.pdf", dirty: false });
  });
});

describe("an export refused for lack of text", () => {
  it.each([
    ["the sentence", "This PDF has no text layer — run Recognize Text (OCR) first"],
    ["the marked error", "export: no-text: This PDF has no text layer — run Recognize Text (OCR) first "],
  ])("shows %s in a warning toast whose button starts recognition of all pages", async (_name, error) => {
    const recognizeAllPages = vi.fn();
    make({
      recentFiles: recents,
      viewer: { recognizeAllPages },
      saveAsFlow: async (_req, cb) => {
        cb.onError(error, "no-text");
        return { status: "error", retargeted: false };
      },
    });
    await openAll("A");
    await controller.saveAsTab(1, controller.tab(1)!, "txt", false);
    const toast = () => controller.getSnapshot().toasts.find((t) => t.key === "export-no-text");
    expect(toast()).toMatchObject({ tone: "warning", message: "This PDF has no text layer — run Recognize Text (OCR) first" });
    expect(toast()!.actions!.map((a) => a.label)).toEqual(["Recognize Text"]);
    expect(controller.getSnapshot().notices.error).toBeNull();
    toast()!.actions![0].onClick();
    expect(recognizeAllPages).toHaveBeenCalledTimes(1);
    expect(toast()).toBeUndefined();
  });
});

describe("closing", () => {
  it("forgets the closed document's text layouts", async () => {
    const purgeTextLayouts = vi.fn();
    make({ recentFiles: recents, viewer: { purgeTextLayouts } });
    await openAll("A", "B");
    await controller.closeTab(1);
    expect(purgeTextLayouts.mock.calls).toEqual([[1]]);
  });

  it("closes a clean tab without a question and the engine document with it", async () => {
    await openAll("A");
    await controller.closeTabWithPrompt(1);
    expect(bridge.messages).toEqual([]);
    expect(controller.tabsState).toEqual({ tabs: [], active: "home" });
    expect(bridge.callsOf("close_document")).toEqual([{ docId: 1 }]);
  });

  it.each([
    ["Cancel", true, false],
    [null, true, false],
    ["Don't Save", false, false],
    ["Save", false, true],
  ])("asks before closing a dirty tab; %s", async (answer, stays, saved) => {
    await openAll("Report");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    bridge.messageAnswers.push(answer);
    await controller.closeTabWithPrompt(1);
    expect(bridge.messages).toEqual([["Unsaved Changes", 'Save changes to "Report" before closing?', ["Save", "Don't Save", "Cancel"]]]);
    expect(!!controller.tab(1)).toBe(stays);
    expect(bridge.callsOf("save_document").length > 0).toBe(saved);
  });

  it("a failed save keeps the tab open", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    bridge.handlers.save_document = () => Promise.reject("No space left on device (os error 28)");
    bridge.messageAnswers.push("Save");
    await controller.closeTabWithPrompt(1);
    expect(controller.tab(1)).not.toBeNull();
  });

  it("quit: Cancel on the first dirty tab closes nothing; Don't Save twice closes both and the window", async () => {
    await openAll("A", "B", "C");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    await controller.pipeline.applyOrganizeOps(3, [rotate]);
    bridge.messageAnswers.push("Cancel");
    await controller.closeAllForQuit();
    expect(tabNames()).toEqual(["A", "B", "C"]);
    expect(bridge.callsOf("close_main_window")).toEqual([]);

    bridge.messageAnswers.push("Don't Save", "Don't Save");
    await controller.closeAllForQuit();
    expect(bridge.messages.map((m) => m[1])).toEqual([
      'Save changes to "A" before closing?',
      'Save changes to "A" before closing?',
      'Save changes to "C" before closing?',
    ]);
    expect(tabNames()).toEqual(["B"]);
    expect(bridge.callsOf("close_main_window")).toHaveLength(1);
  });

  it("runs one quit at a time", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    const answer = deferred<string>();
    bridge.handlers["plugin:dialog|message"] = () => answer.promise;
    const first = controller.closeAllForQuit();
    await controller.closeAllForQuit();
    answer.resolve("Don't Save");
    await first;
    expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(1);
    expect(bridge.callsOf("close_main_window")).toHaveLength(1);
  });
});

describe("a cloud tab whose upload is pending", () => {
  // Tab A is a cloud file; pending says whether its upload is still on its way.
  async function cloudTab(pending: { value: boolean }) {
    const questions: number[] = [];
    make({
      cloud: {
        syncPending: (t) => t.vault !== undefined && pending.value,
        pendingUploadQuestion: async (t) => {
          questions.push(t.docId);
          return "cancel";
        },
      },
    });
    await openAll("A");
    controller.updateTab(1, { vault: { fileId: "f1", etag: "e1", accountId: "acct-1" } });
    return questions;
  }

  it("holds the window open like unsaved changes until the upload lands", async () => {
    const pending = { value: true };
    await cloudTab(pending);
    expect(bridge.callsOf("set_has_dirty")).toEqual([{ dirty: true }]);
    pending.value = false;
    controller.changed();
    expect(bridge.callsOf("set_has_dirty")).toEqual([{ dirty: true }, { dirty: false }]);
  });

  // The question answers Cancel: a pending upload keeps the tab and the window.
  it.each([
    [true, [1], 0],
    [false, [], 1],
  ])("quit with the upload pending %s asks for tabs %j and closes the window %i times", async (value, asked, closed) => {
    const questions = await cloudTab({ value });
    await controller.closeAllForQuit();
    expect(questions).toEqual(asked);
    expect(tabNames()).toEqual(["A"]);
    expect(bridge.callsOf("close_main_window")).toHaveLength(closed);
  });
});

describe("revert and print", () => {
  it("asks nothing for a clean or untitled tab", async () => {
    await openAll("A");
    await controller.revertActiveTab();
    await controller.openBytesTab(pdf, "Untitled.pdf");
    await controller.revertActiveTab();
    expect(bridge.messages).toEqual([]);
  });

  it("reloads the saved file after the question and starts a new history", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    const epoch = controller.pipeline.editEpoch;
    bridge.messageAnswers.push("Cancel");
    await controller.revertActiveTab();
    expect(controller.tab(1)!.dirty).toBe(true);
    bridge.messageAnswers.push("Revert");
    await controller.revertActiveTab();
    expect(bridge.messages[0]).toEqual([
      "Revert Document",
      'Revert to the last saved version of "A"? Your unsaved changes will be lost.',
      ["Revert", "Cancel"],
    ]);
    expect(bridge.reloaded.get(1)).toBe(pdf);
    expect(controller.tab(1)!.dirty).toBe(false);
    expect(controller.pipeline.editSessions.get(1)!.opCount).toBe(0);
    expect(controller.pipeline.editEpoch).toBeGreaterThan(epoch);
  });

  it("a failed reload shows the revert wording", async () => {
    await openAll("A");
    await controller.pipeline.applyOrganizeOps(1, [rotate]);
    bridge.handlers.reload_document = () => Promise.reject("weird");
    bridge.messageAnswers.push("Revert");
    await controller.revertActiveTab();
    expect(controller.getSnapshot().notices.error).toBe(REVERT_FALLBACK);
    expect(controller.tab(1)!.dirty).toBe(true);
  });

  it("opens the print window with the page sizes, and a page range for selected pages", async () => {
    await openAll("A");
    await controller.printActiveTab();
    await controller.printSelectedPages(1, [0, 1]);
    expect(bridge.callsOf("open_print_window")).toEqual([
      { docId: 1, pageCount: 2, pageSizes: [[612, 792], [612, 792]], range: null },
      { docId: 1, pageCount: 2, pageSizes: [[612, 792], [612, 792]], range: "1-2" },
    ]);
    bridge.handlers.open_print_window = () => Promise.reject("invalid print page dimensions");
    await controller.printActiveTab();
    expect(controller.getSnapshot().notices.error).toBe("Couldn't prepare this document for printing. Please try again.");
  });
});

describe("notices and switching", () => {
  it("clears the success toast and the notice 4000 ms after the last set; the banner stays", async () => {
    vi.useFakeTimers();
    controller.setError("stays");
    controller.setSuccessToast("done");
    vi.advanceTimersByTime(3000);
    controller.showNotice({ message: "n", tone: "warning" });
    controller.setSuccessToast("again");
    vi.advanceTimersByTime(3999);
    expect(controller.getSnapshot().notices).toEqual({ error: "stays", success: "again", notice: { message: "n", tone: "warning" } });
    vi.advanceTimersByTime(1);
    expect(controller.getSnapshot().notices).toEqual({ error: "stays", success: null, notice: null });
  });

  it("stores the outgoing tab's scroll offsets and restores the incoming tab's in the next frame", async () => {
    let offsets = { top: 0, left: 0 };
    const restored: [number, number][] = [];
    make({ recentFiles: recents, viewer: { scrollOffsets: () => offsets, restoreScroll: (t, l) => restored.push([t, l]) } });
    await openAll("A", "B");
    offsets = { top: 300, left: 5 };
    await controller.activateTab(1);
    expect(controller.tab(2)).toMatchObject({ scrollTop: 300, scrollLeft: 5 });
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    offsets = { top: 10, left: 0 };
    await controller.activateTab(2);
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(restored.at(-1)).toEqual([300, 5]);
  });

  it("selecting the active tool again turns it off", async () => {
    await openAll("A");
    controller.selectTool("highlight");
    expect(controller.tab(1)!.activeTool).toBe("highlight");
    controller.selectTool("highlight");
    expect(controller.tab(1)!.activeTool).toBeUndefined();
    // "extract" stands for the organise grid, so it also leaves it
    controller.selectTool("extract");
    expect(controller.tab(1)!.activeTool).toBe("organize-pages");
    controller.selectTool("extract");
    expect(controller.tab(1)!.activeTool).toBeUndefined();
  });
});

describe("composition", () => {
  it("keeps one snapshot until a slice changes, and shows a feature area's slice under its key", async () => {
    const area = controller.slice("area", { count: 0 });
    let heard = 0;
    controller.subscribe(() => heard++);
    const first = controller.getSnapshot();
    expect(controller.getSnapshot()).toBe(first);
    expect(first.areas.area).toEqual({ count: 0 });
    area.set({ count: 0 });
    expect(heard).toBe(0);
    area.set({ count: 2 });
    expect(heard).toBe(1);
    const second = controller.getSnapshot();
    expect(second).not.toBe(first);
    expect(second.areas.area).toEqual({ count: 2 });
    expect(second.tabs).toBe(first.tabs);
    expect(() => controller.slice("area", {})).toThrow();
  });

  it("removes one recent file and gives the menu the shorter list", () => {
    recents.record({ path: "/docs/A.pdf", name: "A", pageCount: 2 }, 1);
    recents.record({ path: "/docs/B.pdf", name: "B", pageCount: 2 }, 2);
    controller.reloadRecents();
    controller.removeRecent("/docs/B.pdf");
    expect(controller.getSnapshot().recents.map((r) => r.path)).toEqual(["/docs/A.pdf"]);
    expect(bridge.callsOf("update_recents_menu").at(-1)).toEqual({ recents: [{ path: "/docs/A.pdf", name: "A" }] });
  });

  it("merges the hook groups of areas plugged one after another, and reads a store plugged late", async () => {
    const restored: [number, number][] = [];
    make({ recentFiles: undefined });
    recents.record({ path: "/docs/A.pdf", name: "A", pageCount: 2 }, 5);
    controller.plug({ recentFiles: recents });
    expect(controller.getSnapshot().recents.map((r) => r.path)).toEqual(["/docs/A.pdf"]);
    controller.plug({ viewer: { isSearchOpen: () => true } });
    controller.plug({ viewer: { restoreScroll: (t, l) => restored.push([t, l]) } });
    await openAll("A");
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(controller.getSnapshot().leftPanel).toBe("search");
    expect(restored).toEqual([[0, 0]]);
  });
});
