// The protection flows: the password loop at open, the protection a save or
// an export writes, and the Protect Using Password command.

import * as client from "../bridge/client";
import type { DocInfo, EncryptionParams, ExportJob, SecurityInfo } from "../bridge/types";
import type { AppController } from "../controller/controller";
import type { OpenFunctions, OpenOutcome, ProtectionChoice, ProtectionHooks, ProtectionPrompts } from "../controller/hooks";
import type { DocumentTab } from "../controller/tabs";
import { needsPassword, protectFormFor, protectionPatch, protectsNothing, tabProtection, type ProtectForm, type TabProtectionFields } from "./model";

export const WRONG_PASSWORD = "The password is incorrect. Try again.";
export const PASSWORD_MISMATCH = "That isn't this document's current password. Try again.";
export const PROTECT_TOAST = "Protection will be applied when you save.";
export const PROTECT_SLOT = "protect";

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

function lastComponent(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// Opens a file, asking for its password until it opens or the user cancels.
export async function openWithPassword(path: string, bookmark: string | null, fns: OpenFunctions): Promise<OpenOutcome> {
  try {
    const info = await fns.openDocument(path, bookmark, null);
    return { info, password: null, decrypted: null };
  } catch (error) {
    if (!needsPassword(errorText(error))) throw error;
  }
  const message = `"${lastComponent(path)}" is password protected. Enter the password to open it.`;
  let error: string | undefined;
  for (;;) {
    const password = await fns.promptPassword(error ? { title: "Password Required", message, error } : { title: "Password Required", message });
    if (password === null) return "cancelled";
    let info: DocInfo;
    try {
      info = await fns.openDocument(path, bookmark, password);
    } catch (e) {
      if (!needsPassword(errorText(e))) throw e;
      error = WRONG_PASSWORD;
      continue;
    }
    try {
      const bytes = await fns.readDocumentBytes(path, bookmark);
      let security: SecurityInfo | undefined;
      try {
        security = await fns.readSecurityInfo(bytes);
      } catch {
        security = undefined;
      }
      const decrypted = await fns.decryptDocumentBytes(bytes, password);
      return security ? { info, password, security, decrypted } : { info, password, decrypted };
    } catch (e) {
      // The engine holds a document no tab will show.
      await fns.closeDocument(info.doc_id).catch(() => {});
      if (!needsPassword(errorText(e))) throw e;
      error = WRONG_PASSWORD;
    }
  }
}

// The protection a save writes: params, none, or "cancel" (nothing written).
export async function protectionForSave(tab: TabProtectionFields & { name: string }, deps: ProtectionPrompts): Promise<ProtectionChoice> {
  const state = tabProtection(tab);
  switch (state.kind) {
    case "pending":
      return { params: state.params };
    case "pending-drop":
    case "none":
      return { params: null };
    case "owner-only": {
      // The former permissions password is unknown; the back end makes a new one.
      const params: EncryptionParams = { userPassword: "", ownerPassword: "", permissions: state.permissions, method: state.method };
      return { params: protectsNothing(params) ? null : params };
    }
    case "open-password": {
      const answer = await deps.askKeep(tab.name);
      if (answer === "cancel") return "cancel";
      if (answer === "without") return { params: null };
      // The re-entry must match the password the document has, so a typo
      // cannot lock the user out of the saved file.
      let error: string | undefined;
      for (;;) {
        const typed = await deps.promptPassword(tab.name, error);
        if (typed === null || typed === "") return "cancel";
        if (!state.password || typed === state.password) {
          // The permissions password stays separate: the back end generates it.
          return { params: { userPassword: typed, ownerPassword: "", permissions: state.permissions, method: "aes256" } };
        }
        error = PASSWORD_MISMATCH;
      }
    }
  }
}

export function rewritesOnSave(tab: TabProtectionFields): boolean {
  const kind = tabProtection(tab).kind;
  return kind === "pending-drop" || kind === "open-password";
}

export async function exportRequestWithProtection(
  tab: TabProtectionFields & { name: string },
  request: ExportJob,
  deps: ProtectionPrompts,
): Promise<{ ok: false } | { ok: true; req: ExportJob }> {
  const choice = await protectionForSave(tab, deps);
  if (choice === "cancel") return { ok: false };
  const req: ExportJob = { ...request };
  if (choice.params) req.encryption = choice.params;
  else delete req.encryption;
  return { ok: true, req };
}

export const protectionHooks: ProtectionHooks = {
  forSave: (tab, prompts) => protectionForSave(tab, prompts),
  dropsProtection: (tab) => rewritesOnSave(tab),
  patch: (params) => protectionPatch(params),
};

export interface ProtectRequest {
  initial: ProtectForm;
  existing: SecurityInfo | null;
}

// The Protect Using Password command: records pending protection only.
export async function onProtect(controller: AppController, docId?: number): Promise<void> {
  const tab: DocumentTab | null = docId === undefined ? controller.activeTab() : controller.tab(docId);
  if (!tab || controller.pipeline.refuseIfTextEditBusy(tab.docId)) return;
  const id = tab.docId;
  let current: DocumentTab | null = tab;
  if (!tab.security && tab.path) {
    // The dialog opens on the file's protection: read it first.
    try {
      const security = await client.readSecurityInfo(await client.readDocumentBytes(tab.path, tab.bookmark ?? null));
      if (controller.tab(id)) controller.updateTab(id, { security });
    } catch (e) {
      controller.log("readSecurityInfo failed", e);
    }
    current = controller.tab(id);
    if (!current) return;
  }
  const params = await controller.dialogSlot<ProtectRequest, EncryptionParams>(PROTECT_SLOT).request({
    initial: protectFormFor(tabProtection(current)),
    existing: current.security ?? null,
  });
  if (!params || !controller.tab(id)) return;
  controller.updateTab(id, { encryption: params, dirty: true });
  controller.notices.setSuccessToast(PROTECT_TOAST);
}
