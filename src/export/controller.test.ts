// The export flow inside the real controller, on the recorded bridge: what
// the tab holds after each kind of export.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppController } from "../controller/controller";
import type { ExportDialogAnswer } from "../controller/hooks";
import type { EncryptionParams } from "../bridge/types";
import { protectionHooks } from "../protection/flows";
import { fullPermissions } from "../protection/model";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { makePdf } from "../testing/pdfs";
import { saveAsOrExport } from "./flow";
import { optionsForFormat } from "./formats";
import { ExportToast } from "./toasts";

let bridge: AppBridge;
let controller: AppController;
let written: Uint8Array;
let toasts: string[];

const PARAMS: EncryptionParams = { userPassword: "pw", ownerPassword: "", permissions: fullPermissions, method: "aes256" };

beforeEach(async () => {
  bridge = installAppBridge();
  bridge.files.set("/docs/A.pdf", await makePdf({ pages: 2 }));
  // What the back end writes: a one-page document, other bytes than the tab's.
  written = await makePdf({ pages: 1 }, "w");
  bridge.handlers.export_document = (a) => {
    const req = a.req as { out_path: string };
    bridge.files.set(req.out_path, written);
    return { path: req.out_path, extra_files: [], bytes_written: written.length, before_bytes: written.length + 1 };
  };
  toasts = [];
  controller = new AppController({}, { log: () => {}, now: () => 1000 });
  const toast = new ExportToast({
    setToast: (_k, t) => void toasts.push(t ? t.message : "(none)"),
    cancelExport: async () => {},
    reveal: async () => {},
    recognizeText: () => {},
    log: () => {},
  });
  controller.plug({ saveAsFlow: saveAsOrExport, exportToast: toast, protection: protectionHooks });
  await controller.onOpenPath("/docs/A.pdf");
  await settle();
});

afterEach(() => {
  controller.dispose();
  bridge.uninstall();
});

// Runs an export of tab 1, answering the options dialog with the defaults.
async function exportAs(format: string, path: string, answer: (f: string) => ExportDialogAnswer | null = (f) => ({ format: f, options: optionsForFormat(f) })) {
  bridge.saveAnswers.push(path);
  const slot = controller.dialogSlot<{ format: string }, ExportDialogAnswer>("exportOptions");
  const unsubscribe = controller.subscribe(() => {
    const current = slot.current;
    if (!current) return;
    const a = answer(current.format);
    if (a) slot.resolve(a);
    else slot.cancel();
  });
  try {
    return await controller.saveAsTab(1, controller.tab(1)!, format, false);
  } finally {
    unsubscribe();
  }
}

describe("the tab after an export", () => {
  it.each(["pdf_optimized", "pdf_a"])("after %s it shows the written file, clean", async (format) => {
    const outcome = await exportAs(format, "/out/B.pdf");
    expect(outcome).toMatchObject({ status: "exported", retargeted: true, path: "/out/B.pdf" });
    expect(bridge.reloaded.get(1)).toEqual(written);
    expect(controller.tab(1)).toMatchObject({ path: "/out/B.pdf", name: "B", dirty: false, docInfo: { page_count: 1 } });
    expect(toasts[0]).toBe("Preparing…");
    expect(toasts[toasts.length - 1]).toMatch(/^Reduced: /);
  });

  it("an optimised copy keeps the pending protection: the tab loads the written file with its password", async () => {
    controller.updateTab(1, { encryption: PARAMS, dirty: true });
    await exportAs("pdf_optimized", "/out/B.pdf");
    expect(bridge.callsOf("export_document")[0]).toMatchObject({ req: { format: "pdf_optimized", encryption: PARAMS } });
    expect(bridge.callsOf("decrypt_document_bytes").at(-1)).toEqual({ bytes: written, password: "pw" });
    expect(controller.tab(1)).toMatchObject({ path: "/out/B.pdf", password: "pw", dirty: false, security: { method: "aes256" } });
  });

  it("an archival copy of a protected document describes the unprotected file it moved to", async () => {
    controller.updateTab(1, { password: "pw", encryption: PARAMS });
    await exportAs("pdf_a", "/out/B.pdf");
    expect(bridge.callsOf("export_document")[0]).toMatchObject({ req: { encryption: null } });
    const tab = controller.tab(1)!;
    expect(tab).toMatchObject({ path: "/out/B.pdf", security: { method: "none" } });
    expect([tab.password, tab.encryption]).toEqual([undefined, undefined]);
  });

  it("stays on its own file, still dirty, when the written file cannot be loaded", async () => {
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    bridge.handlers.reload_document = () => Promise.reject("could not parse PDF");
    const outcome = await exportAs("pdf_x", "/out/B.pdf");
    expect(outcome).toMatchObject({ status: "exported", retargeted: false });
    expect(controller.tab(1)).toMatchObject({ path: "/docs/A.pdf", name: "A", dirty: true, docInfo: { page_count: 2 } });
    expect(controller.getSnapshot().notices.error).toBe("Saved B.pdf, but couldn't open it here — this tab stays on its own file.");
  });

  it("a plain PDF moves the tab without reloading it; other formats leave the tab as it was", async () => {
    await exportAs("docx", "/out/B.docx");
    expect(controller.tab(1)).toMatchObject({ path: "/docs/A.pdf", dirty: false });
    await exportAs("pdf", "/out/C.pdf");
    expect(controller.tab(1)).toMatchObject({ path: "/out/C.pdf", name: "C" });
    expect(bridge.reloaded.size).toBe(0);
  });

  it("a failed export keeps the pending protection and says why", async () => {
    controller.updateTab(1, { encryption: PARAMS, dirty: true });
    bridge.handlers.export_document = () => Promise.reject("No space left on device (os error 28)");
    const outcome = await exportAs("pdf", "/out/B.pdf");
    expect(outcome.status).toBe("error");
    expect(bridge.callsOf("export_document")[0]).toMatchObject({ req: { encryption: PARAMS } });
    expect(controller.tab(1)).toMatchObject({ path: "/docs/A.pdf", encryption: PARAMS, dirty: true });
    expect(controller.getSnapshot().notices.error).toMatch(/space/i);
    expect(toasts[toasts.length - 1]).toBe("(none)");
  });

  it("asks before an added extension replaces a file, and writes nothing when told no", async () => {
    bridge.files.set("/out/notes.txt", new Uint8Array([9]));
    bridge.messageAnswers.push("Cancel");
    const outcome = await exportAs("txt", "/out/notes");
    expect(outcome.status).toBe("cancelled");
    expect(bridge.messages[0]).toEqual(["Replace Existing File", '"notes.txt" already exists. Do you want to replace it?', ["Replace", "Cancel"]]);
    expect(bridge.callsOf("export_document")).toEqual([]);
    expect(bridge.files.get("/out/notes.txt")).toEqual(new Uint8Array([9]));
  });

  it("shows the back end's refusal of an archival export as an error, leaving the tab alone", async () => {
    bridge.handlers.export_document = () => Promise.reject("export: pdf_e export is not available in this build");
    const outcome = await exportAs("pdf_e", "/out/B.pdf");
    expect(outcome.status).toBe("error");
    expect(controller.getSnapshot().notices.error).toBe("Couldn't export this document. Try another format or save location.");
    expect(controller.tab(1)).toMatchObject({ path: "/docs/A.pdf" });
  });
});
