import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EncryptionParams } from "../bridge/types";
import { AppController } from "../controller/controller";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { makePdf } from "../testing/pdfs";
import { onProtect, openWithPassword, PROTECT_SLOT, PROTECT_TOAST, protectionHooks } from "./flows";

let bridge: AppBridge;
let controller: AppController;
let pdf: Uint8Array;
const restricted = { printing: "none", changes: "none", copyContent: false, accessibility: true };

beforeEach(async () => {
  bridge = installAppBridge();
  pdf = await makePdf({ pages: 2 });
  bridge.files.set("/docs/A.pdf", pdf);
  bridge.handlers.encrypt_pdf_bytes = (a) => new Uint8Array([...(a.bytes as Uint8Array), 7]);
  controller = new AppController({ openWithPassword, protection: protectionHooks }, { log: () => {} });
});
afterEach(() => {
  controller.dispose();
  bridge.uninstall();
});

describe("protection through the controller", () => {
  it("records pending protection, leaves the file alone and writes it protected on save", async () => {
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    const params: EncryptionParams = { userPassword: "open", ownerPassword: "", permissions: restricted, method: "aes256" };
    const asked = onProtect(controller);
    await settle();
    expect(controller.getSnapshot().dialogs[PROTECT_SLOT]).toMatchObject({ existing: null, initial: { requireOpenPassword: true } });
    controller.dialogSlot<object, EncryptionParams>(PROTECT_SLOT).resolve(params);
    await asked;
    expect(controller.tab(1)).toMatchObject({ encryption: params, dirty: true });
    expect(controller.getSnapshot().notices.success).toBe(PROTECT_TOAST);
    expect(bridge.files.get("/docs/A.pdf")).toBe(pdf);

    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(bridge.callsOf("encrypt_pdf_bytes")[0].params).toEqual(params);
    expect(bridge.files.get("/docs/A.pdf")!.at(-1)).toBe(7);
    expect(controller.tab(1)).toMatchObject({ dirty: false, password: "open", security: { method: "aes256", hasUserPassword: true } });
    expect(controller.tab(1)!.encryption).toBeUndefined();
  });

  it("reads a freshly opened file's protection before the dialog opens on it", async () => {
    const permissions = { ...restricted, pEntry: -3904 | 0x200 };
    bridge.handlers.read_security_info = () => ({ method: "rc4_128", keyBits: 128, hasUserPassword: false, permissions });
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    expect(controller.tab(1)!.security).toBeUndefined();
    const asked = onProtect(controller);
    await settle();
    expect(controller.getSnapshot().dialogs[PROTECT_SLOT]).toMatchObject({
      existing: { method: "rc4_128" },
      initial: { requireOpenPassword: false, restrict: true, permissions, method: "rc4_128" },
    });
    controller.dialogSlot<object, EncryptionParams>(PROTECT_SLOT).cancel();
    await asked;
    expect(controller.tab(1)).toMatchObject({ dirty: false, security: { method: "rc4_128" } });
  });

  it("re-protects an edited owner-only file without asking", async () => {
    bridge.files.set("/docs/A.pdf", new Uint8Array([...pdf, 10]));
    // The stored file differs from its decryption, so the report is read.
    bridge.handlers.decrypt_document_bytes = () => pdf;
    bridge.handlers.read_security_info = () => ({ method: "aes128", keyBits: 128, hasUserPassword: false, permissions: restricted });
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    expect(await controller.saveDocumentTab(1, "/docs/A.pdf", null)).toBe(true);
    expect(bridge.messages).toEqual([]);
    expect(bridge.callsOf("encrypt_pdf_bytes").map((c) => c.params)).toEqual([{ userPassword: "", ownerPassword: "", permissions: restricted, method: "aes128" }]);
    expect(bridge.files.get("/docs/A.pdf")!.at(-1)).toBe(7);
  });

  it.each([
    ["a copy for Stowbox or e-sign", async () => controller.protectedCopyBytes(1)],
    ["a local Save", async () => (await controller.saveDocumentTab(1, "/docs/A.pdf", null)) && bridge.files.get("/docs/A.pdf")],
    [
      "a copy of the same bytes opened as a tab",
      async () => {
        controller.dispose();
        controller = new AppController({ openWithPassword, protection: protectionHooks }, { log: () => {} });
        const docId = await controller.openBytesTab(bridge.files.get("/docs/A.pdf")!, "Lease.pdf");
        return controller.protectedCopyBytes(docId!);
      },
    ],
  ])("reads an unedited permissions-only file's protection before %s takes its bytes, and keeps it without asking", async (_path, take) => {
    bridge.files.set("/docs/A.pdf", new Uint8Array([...pdf, 10]));
    bridge.handlers.decrypt_document_bytes = () => pdf;
    bridge.handlers.read_security_info = () => ({ method: "aes128", keyBits: 128, hasUserPassword: false, permissions: restricted });
    await controller.onOpenPath("/docs/A.pdf");
    await settle();
    expect(controller.tab(1)!.security).toBeUndefined();
    const taken = await take();
    expect(taken).toEqual(new Uint8Array([...pdf, 7]));
    expect(bridge.callsOf("encrypt_pdf_bytes").map((c) => c.params)).toEqual([{ userPassword: "", ownerPassword: "", permissions: restricted, method: "aes128" }]);
    expect(bridge.messages).toEqual([]);
  });

  it("makes a copy of a tab opened with its password protected or not as the user answers, and none on Cancel", async () => {
    const open = bridge.handlers.open_document;
    bridge.handlers.open_document = (a) => (a.password === "pw" ? open(a) : Promise.reject("NEEDS_PASSWORD"));
    bridge.handlers.decrypt_document_bytes = () => pdf;
    bridge.handlers.read_security_info = () => ({ method: "aes256", keyBits: 256, hasUserPassword: true, permissions: restricted });
    const opening = controller.onOpenPath("/docs/A.pdf");
    await settle();
    controller.passwordPrompt.resolve("pw");
    await opening;
    await settle();
    bridge.messageAnswers.push("Keep Protected", "Save Without a Password", "Cancel");
    const kept = controller.protectedCopyBytes(1);
    await settle();
    controller.passwordPrompt.resolve("pw");
    expect((await kept)!.at(-1)).toBe(7);
    expect(bridge.callsOf("encrypt_pdf_bytes").map((c) => c.params)).toEqual([
      { userPassword: "pw", ownerPassword: "", permissions: restricted, method: "aes256" },
    ]);
    expect(await controller.protectedCopyBytes(1)).toEqual(pdf);
    expect(await controller.protectedCopyBytes(1)).toBeNull();
    expect(bridge.messages.map((m) => m[0])).toEqual(["Password Protection", "Password Protection", "Password Protection"]);
    expect(bridge.callsOf("encrypt_pdf_bytes")).toHaveLength(1);
    // The tab itself is neither saved nor changed.
    expect(controller.tab(1)).toMatchObject({ password: "pw", dirty: false });
  });

  it("asks for the password of protected bytes opened as a tab, and opens nothing on Cancel", async () => {
    const openBytes = bridge.handlers.open_document_bytes;
    bridge.handlers.open_document_bytes = (a) => (a.password === "pw" ? openBytes(a) : Promise.reject("NEEDS_PASSWORD"));
    bridge.handlers.decrypt_document_bytes = () => pdf;
    bridge.handlers.read_security_info = () => ({ method: "aes256", keyBits: 256, hasUserPassword: true, permissions: restricted });
    const locked = new Uint8Array([...pdf, 10]);
    const cancelled = controller.openBytesTab(locked, "Lease.pdf");
    await settle();
    expect(controller.getSnapshot().dialogs.password).toMatchObject({ message: '"Lease.pdf" is password protected. Enter the password to open it.' });
    controller.passwordPrompt.cancel();
    expect(await cancelled).toBeUndefined();
    expect(controller.tabsState.tabs).toEqual([]);

    const opening = controller.openBytesTab(locked, "Lease.pdf");
    await settle();
    controller.passwordPrompt.resolve("pw");
    const docId = await opening;
    expect(controller.tab(docId!)).toMatchObject({ name: "Lease.pdf", password: "pw", security: { method: "aes256", hasUserPassword: true } });
    expect(await controller.currentBytes(docId!)).toEqual(pdf);
  });

  it("cancelling the password prompt at open leaves no tab", async () => {
    bridge.handlers.open_document = () => Promise.reject("NEEDS_PASSWORD");
    const opening = controller.onOpenPath("/docs/A.pdf");
    await settle();
    expect(controller.getSnapshot().dialogs.password).toMatchObject({ title: "Password Required" });
    controller.passwordPrompt.cancel();
    await opening;
    expect(controller.tabsState.tabs).toEqual([]);
    expect(controller.getSnapshot().notices.error).toBeNull();
  });
});
