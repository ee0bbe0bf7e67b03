// The reader-rights commands: a confirmed request records a pending
// protection with the widened permissions that the protection model computes.

import type { EncryptionParams, SecurityInfo } from "../bridge/types";
import type { DocumentTab } from "../controller/tabs";
import type { ReaderRightsKind } from "./ReaderRightsConfirm";

export const PASSWORD_UNAVAILABLE =
  "This document's open password isn't available in this session, and changing its permissions would remove it. Reopen the document with its password and try again.";
export const PERMISSIONS_UNREADABLE = "This document's current permissions could not be read, so nothing was changed.";
export const ALREADY_ALLOWED: Record<ReaderRightsKind, string> = {
  more_tools: "This document already allows commenting, form fill-in, saving and page assembly in every PDF reader.",
  commenting: "This document already allows commenting and form fill-in in every PDF reader.",
};
export const RESTRICTIONS_REMOVED = "This document's restrictions will be removed when you save — every PDF reader will then allow this.";
export const PERMISSIONS_PENDING = "Reader permissions will be applied when you save.";

export type ReaderRightsResult = { ok: false; reason?: string } | { ok: true; params: EncryptionParams | null };

export interface ReaderRightsDeps {
  activeTab(): DocumentTab | null;
  tab(docId: number): DocumentTab | null;
  refuseIfBusy(docId: number): boolean;
  confirm(kind: ReaderRightsKind): Promise<boolean>;
  readDocumentBytes(path: string, bookmark: string | null): Promise<Uint8Array>;
  refreshSecurityInfo(docId: number, bytes: Uint8Array): Promise<void>;
  readerRightsParams(
    tab: { encryption: EncryptionParams | null | undefined; security: SecurityInfo | undefined; password: string | undefined },
    kind: ReaderRightsKind,
  ): ReaderRightsResult;
  setPending(docId: number, params: EncryptionParams | null): void;
  showError(message: string): void;
  showSuccess(message: string): void;
  log(message: string, detail?: unknown): void;
}

export async function enableReaderRights(deps: ReaderRightsDeps, kind: ReaderRightsKind): Promise<void> {
  const start = deps.activeTab();
  if (!start || deps.refuseIfBusy(start.docId)) return;
  const docId = start.docId;
  if (!(await deps.confirm(kind))) return;
  let tab = deps.tab(docId);
  if (!tab) return;
  if (!tab.security && tab.path) {
    try {
      await deps.refreshSecurityInfo(docId, await deps.readDocumentBytes(tab.path, tab.bookmark ?? null));
    } catch (e) {
      deps.log("readDocumentBytes failed", e);
    }
    tab = deps.tab(docId);
    if (!tab) return;
  }
  const unreadable = !tab.security;
  const result = deps.readerRightsParams({ encryption: tab.encryption, security: tab.security, password: tab.password }, kind);
  if (!result.ok) {
    if (result.reason === "password-unavailable") deps.showError(PASSWORD_UNAVAILABLE);
    else if (unreadable) deps.showError(PERMISSIONS_UNREADABLE);
    else deps.showSuccess(ALREADY_ALLOWED[kind]);
    return;
  }
  deps.setPending(docId, result.params);
  deps.showSuccess(result.params === null ? RESTRICTIONS_REMOVED : PERMISSIONS_PENDING);
}
