// Every flow that writes, sends or leaves a document takes what was typed
// into it and not recorded yet: the in-place editor's text, the placement
// being made and the typed form values. One table of those flows.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppController } from "./controller";
import type { ControllerHooks, SaveAsFlow } from "./hooks";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { loadPdf, makePdf } from "../testing/pdfs";
import type { EditOp } from "../document/ops";
import { UNENCRYPTED_SECURITY } from "../document/pipeline";
import { attachSigning, CERTIFY_SLOT } from "../signing";
import { defaultOptions } from "../signing/model";
import { shareActiveDocument } from "../share/shareFlow";
import { controllerShareHost } from "../share/controllerShare";

// What the editor's text and the placement become once recorded (stand-ins
// that a replay can write: a turn of each page).
const EDITOR_OP: EditOp = { kind: "rotatePage", index: 0, quarterTurns: 1 };
const PLACEMENT_OP: EditOp = { kind: "rotatePage", index: 1, quarterTurns: 2 };

let bridge: AppBridge;
let controller: AppController;
// Per document, what the view holds typed and not recorded.
let typing: Map<number, { editor: boolean; placement: boolean }>;
let refuseEditor: boolean;
// The applied ops of document 1 when each outgoing command was called.
let seen: Map<string, string[]>;

const opsOf = (docId: number) =>
  (controller.pipeline.editSessions.get(docId)?.appliedOps() ?? []).map((op) =>
    op === EDITOR_OP ? "editor" : op === PLACEMENT_OP ? "placement" : op.kind === "fillField" ? `fill ${String(op.value)}` : op.kind,
  );

function viewer(): ControllerHooks["viewer"] {
  return {
    settleTextEditor: async (docId) => {
      const t = typing.get(docId);
      if (!t?.editor) return true;
      if (refuseEditor) {
        controller.setError("This text can't be written in place: the replacement font can't write \"✓\". Remove or replace it and try again.");
        return false;
      }
      t.editor = false;
      return controller.pipeline.applyOrganizeOps(docId, [EDITOR_OP]);
    },
    discardTextEditor: async (docId) => {
      const t = typing.get(docId);
      if (t) t.editor = false;
    },
    settlePendingPlacement: async (docId) => {
      for (const [id, t] of typing) {
        if (!t.placement || (docId !== undefined && id !== docId)) continue;
        t.placement = false;
        if (!(await controller.pipeline.pushCommittedOp(PLACEMENT_OP, id))) return false;
      }
      return true;
    },
    dropPendingPlacement: (docId) => {
      const t = typing.get(docId);
      if (t) t.placement = false;
    },
  };
}

// Save As through the callbacks an export flow uses.
const exportFlow: SaveAsFlow = async (req, cb) => {
  if ((await cb.settlePendingPlacement()) === false || !(await cb.applyPendingFormFills())) return { status: "error", retargeted: false };
  const bytes = await cb.bytes();
  await cb.exportDocument({ format: "docx", outPath: "/docs/A.docx", sessionBytes: bytes });
  return { status: "exported", retargeted: false, path: "/docs/A.docx" };
};

function make(hooks: ControllerHooks = {}) {
  controller?.dispose();
  controller = new AppController({ viewer: viewer(), ...hooks }, { log: () => {}, now: () => 1000 });
  return controller;
}

beforeEach(async () => {
  bridge = installAppBridge();
  typing = new Map();
  refuseEditor = false;
  seen = new Map();
  const form = await makePdf({ pages: 2, textFields: ["name"] });
  for (const name of ["A", "B"]) bridge.files.set(`/docs/${name}.pdf`, form);
  for (const command of ["save_document", "open_print_window", "certify_document", "show_share_sheet", "export_document"]) {
    const own = bridge.handlers[command];
    bridge.handlers[command] = (a: Record<string, unknown>) => {
      seen.set(command, opsOf(1));
      return own ? own(a) : command === "export_document" ? { path: "/docs/A.docx", extra_files: [], bytes_written: 1, before_bytes: 1 } : null;
    };
  }
  bridge.handlers.sign_identity_info = () => ({ common_name: "Test", subject: "CN=Test", issuer: "CN=Test", not_after: "2030", self_signed: true });
  make();
  await controller.onOpenPath("/docs/A.pdf");
  await settle();
  // A tab whose file is known to be unprotected (certify asks).
  controller.updateTab(1, { security: { ...UNENCRYPTED_SECURITY } });
  typing.set(1, { editor: true, placement: true });
  controller.pipeline.pendingFormFills.set(1, new Map([["name", "Ann"]]));
  controller.updateTab(1, { dirty: true });
});

afterEach(() => {
  controller.dispose();
  bridge.uninstall();
});

const ALL = ["editor", "placement", "fill Ann"];

describe("what was typed and not recorded", () => {
  // Each flow, and the state of document 1 at the command that takes it out
  // (or, for flows that leave it, once they are done).
  const writes: [string, string, () => Promise<unknown>][] = [
    ["Save", "save_document", () => controller.saveDocumentTab(1, "/docs/A.pdf", null)],
    [
      "Save As",
      "save_document",
      async () => {
        bridge.saveAnswers.push("/docs/Copy.pdf");
        return controller.saveAsPdfForTab(1, controller.tab(1)!);
      },
    ],
    [
      "an export",
      "export_document",
      async () => {
        controller.plug({ saveAsFlow: exportFlow });
        return controller.saveAsTab(1, controller.tab(1)!, "docx", true);
      },
    ],
    ["Print", "open_print_window", () => controller.printActiveTab()],
    ["Print of chosen pages", "open_print_window", () => controller.printSelectedPages(1, [0])],
    [
      "Certify",
      "certify_document",
      async () => {
        const signing = attachSigning(controller);
        bridge.saveAnswers.push("/docs/A-certified.pdf");
        signing.certify();
        await settle(200);
        controller.dialogSlot(CERTIFY_SLOT).resolve({ ...defaultOptions(), name: "Test" });
        await settle(200);
      },
    ],
    [
      "Share",
      "show_share_sheet",
      async () => {
        const host = { ...controllerShareHost(controller), buttonRect: () => ({ x: 0, y: 0, width: 10, height: 10 }) };
        bridge.messageAnswers.push("Save");
        await shareActiveDocument(host);
      },
    ],
    [
      "Close, answered Save",
      "save_document",
      async () => {
        bridge.messageAnswers.push("Save");
        await controller.closeTabWithPrompt(1);
      },
    ],
    [
      "Quit, answered Save",
      "save_document",
      async () => {
        bridge.messageAnswers.push("Save");
        await controller.closeAllForQuit();
      },
    ],
  ];

  it.each(writes)("%s takes all of it", async (_name, command, run) => {
    await run();
    await settle();
    expect(seen.get(command)).toEqual(ALL);
    expect(controller.pipeline.pendingFormFills.has(1)).toBe(false);
  });

  it("the cloud copy takes all of it", async () => {
    const bytes = await controller.protectedCopyBytes(1);
    const doc = await loadPdf(bytes!);
    expect(doc.getForm().getTextField("name").getText()).toBe("Ann");
    expect(doc.getPages().map((p) => p.getRotation().angle)).toEqual([90, 180]);
  });

  // Flows that show another document: what only the view holds becomes
  // edits; the typed values stay the document's own.
  const leaves: [string, () => Promise<unknown>][] = [
    ["opening another file", () => controller.onOpenPath("/docs/B.pdf")],
    ["opening bytes as a new tab", () => controller.openBytesTab(bridge.files.get("/docs/B.pdf")!, "Untitled")],
    ["the Home tab", () => controller.activateTab("home")],
  ];

  it.each(leaves)("%s records the editor's text and the placement first", async (_name, run) => {
    await run();
    await settle();
    expect(controller.activeDocId()).not.toBe(1);
    expect(opsOf(1)).toEqual(["editor", "placement"]);
    expect([...controller.pipeline.pendingFormFills.get(1)!]).toEqual([["name", "Ann"]]);
    expect(controller.tab(1)!.dirty).toBe(true);
  });

  it("switching back and forth between tabs records them too", async () => {
    await controller.onOpenPath("/docs/B.pdf");
    typing.set(2, { editor: true, placement: false });
    await controller.activateTab(1);
    expect(opsOf(2)).toEqual(["editor"]);
    expect(controller.activeDocId()).toBe(1);
  });

  it.each(leaves)("a refused editor text keeps its document in front: %s", async (_name, run) => {
    refuseEditor = true;
    await run();
    await settle();
    expect(controller.activeDocId()).toBe(1);
    expect(controller.tabsState.tabs.map((t) => t.name)).toEqual(["A"]);
    expect(controller.getSnapshot().notices.error).toMatch(/can't write "✓"/);
    expect(typing.get(1)!.editor).toBe(true);
    expect(bridge.open.size).toBe(1);
  });

  it("a refused editor text stops a save and leaves the file as it was", async () => {
    refuseEditor = true;
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(false);
    expect(seen.has("save_document")).toBe(false);
    expect(typing.get(1)!.editor).toBe(true);
    expect(controller.tab(1)!.dirty).toBe(true);
  });

  it("Revert, once confirmed, drops all of it", async () => {
    bridge.messageAnswers.push("Revert");
    await controller.revertActiveTab();
    await settle();
    expect(opsOf(1)).toEqual([]);
    expect(typing.get(1)).toEqual({ editor: false, placement: false });
    expect(controller.pipeline.pendingFormFills.has(1)).toBe(false);
    expect(controller.tab(1)!.dirty).toBe(false);
  });
});
