// The certify flow (menu "Certified PDF…") and the digital-ID import of its
// dialog. The open tab is never changed: the result is a separate copy.

import { describeError } from "../bridge/errors";
import type { IdentityInfo } from "../bridge/types";
import type { PasswordPromptRequest } from "../controller/hooks";
import type { DocumentTab } from "../controller/tabs";
import type { PlannedWrite } from "./keepSigned";
import {
  CERTIFY_FAILED,
  CERTIFY_LEAD,
  certifiedCopyPath,
  ID_IMPORT_FAILED,
  ID_PASSWORD_FAILED,
  ID_PICK_FAILED,
  ID_WRONG_PASSWORD,
  lastSegment,
  type CertifyOptions,
} from "./model";

export const ID_FILTER = { name: "Digital ID", extensions: ["p12", "pfx", "P12", "PFX"] };
export const CERTIFIED_FILTER = { name: "Adobe PDF Files", extensions: ["pdf"] };

export interface CertifyDeps {
  activeTab(): DocumentTab | null;
  refuseIfBusy(docId: number): boolean;
  // The protection model's refusal of a protected tab.
  checkNotProtected(tab: DocumentTab): { ok: true } | { ok: false; reason: string };
  // Records what was typed for the document and not recorded yet; false
  // when a part was refused (the reason is shown, the typing kept).
  settlePending(docId: number): Promise<boolean>;
  signIdentityInfo(): Promise<IdentityInfo>;
  importP12Identity(bytes: Uint8Array, password: string): Promise<IdentityInfo>;
  certifyDocument(bytes: Uint8Array, options: CertifyOptions, outPath: string): Promise<unknown>;
  // Asks for the options; null when cancelled.
  requestOptions(pageCount: number): Promise<CertifyOptions | null>;
  pickSavePath(defaultPath: string): Promise<string | null>;
  pickIdFile(): Promise<string | null>;
  currentBytes(docId: number): Promise<Uint8Array>;
  readDocumentBytes(path: string, bookmark: string | null): Promise<Uint8Array>;
  promptPassword(request: PasswordPromptRequest): Promise<string | null>;
  showError(message: string): void;
  showDone(message: string, revealPath: string): void;
  // Before signing bytes that no longer keep the signatures of the tab's
  // file: whether to go on.
  confirmSignedWrite?(docId: number, write: PlannedWrite): Promise<boolean>;
}

export interface CertifyState {
  identity: IdentityInfo | null;
  identityError: string | null;
}

export interface CertifyStore {
  get(): CertifyState;
  set(patch: Partial<CertifyState>): void;
}

function text(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

// The back end's text as a sentence: capital first, full stop last.
function asSentence(t: string): string {
  const s = t.trim();
  if (!s) return s;
  const first = s[0].toUpperCase() + s.slice(1);
  return /[.!?]$/.test(first) ? first : `${first}.`;
}

// The sentence describeError knows for the failure, else the back end's own
// reason (after `lead`, when given), else the fallback.
export function failureText(error: unknown, fallback: string, lead: string | null, context: "open" | "save" = "open"): string {
  const known = describeError(error, "", context);
  if (known) return known;
  const reason = asSentence(text(error));
  if (!reason) return fallback;
  return lead ? `${lead} ${reason}` : reason;
}

export class CertifyFlow {
  constructor(
    private readonly deps: CertifyDeps,
    private readonly store: CertifyStore,
  ) {}

  get state(): CertifyState {
    return this.store.get();
  }

  async certify(): Promise<void> {
    const d = this.deps;
    const tab = d.activeTab();
    if (!tab || d.refuseIfBusy(tab.docId)) return;
    const check = d.checkNotProtected(tab);
    if (!check.ok) {
      d.showError(check.reason);
      return;
    }
    // The signed copy holds what the window shows.
    if (!(await d.settlePending(tab.docId))) return;
    try {
      this.store.set({ identity: await d.signIdentityInfo(), identityError: null });
    } catch (e) {
      d.showError(failureText(e, CERTIFY_FAILED, CERTIFY_LEAD));
      return;
    }
    const options = await d.requestOptions(tab.docInfo.page_count);
    if (!options) return;
    try {
      const path = await d.pickSavePath(certifiedCopyPath(tab.path ?? tab.name));
      if (!path) return;
      const bytes = await d.currentBytes(tab.docId);
      if (d.confirmSignedWrite && !(await d.confirmSignedWrite(tab.docId, { bytes }))) return;
      await d.certifyDocument(bytes, options, path);
      d.showDone(`Saved ${lastSegment(path)} as a certified copy.`, path);
    } catch (e) {
      d.showError(failureText(e, CERTIFY_FAILED, CERTIFY_LEAD, "save"));
    }
  }

  cancel(): void {
    this.store.set({ identityError: null });
  }

  async chooseP12(): Promise<void> {
    const d = this.deps;
    let path: string | null;
    let bytes: Uint8Array;
    try {
      path = await d.pickIdFile();
      if (!path) return;
      bytes = await d.readDocumentBytes(path, null);
    } catch (e) {
      d.showError(describeError(e, ID_PICK_FAILED));
      return;
    }
    const message = `Enter the password for "${lastSegment(path)}".`;
    for (let attempt = 0; attempt < 2; attempt++) {
      const request: PasswordPromptRequest = { title: "Digital ID Password", message };
      if (attempt > 0) request.error = ID_WRONG_PASSWORD;
      const password = await d.promptPassword(request);
      if (password === null) return;
      try {
        this.store.set({ identity: await d.importP12Identity(bytes, password), identityError: null });
        return;
      } catch (e) {
        if (!text(e).includes("NEEDS_PASSWORD")) {
          // The back end says why the file cannot be used (a key that
          // cannot sign, for one): its sentences are shown as they are.
          this.store.set({ identityError: failureText(e, ID_IMPORT_FAILED, null) });
          return;
        }
      }
    }
    this.store.set({ identityError: ID_PASSWORD_FAILED });
  }
}
