// The lifecycle of a document in the front end: open, save, save as, revert,
// print, close and the quit. Flows interleave at every wait, so they look
// their tab up again by id after each one and stop when it is gone.

import * as client from "../bridge/client";
import { describeError } from "../bridge/errors";
import { formatPageRange } from "../bridge/pageRange";
import { dialogs, PDF_FILTER, shell, type MessageOptions } from "../bridge/shell";
import type { EncryptionParams, ExportResult, SecurityInfo } from "../bridge/types";
import type { EditSession } from "../document/editSession";
import type { EditOp } from "../document/ops";
import type { EditPipeline } from "../document/pipeline";
import { closeWithUnsavedPrompt } from "../document/prompts";
import { saveRenderedBytes } from "../document/saving";
import { claimOnce, runSequentially } from "../document/tabHelpers";
import { confirmSignedWrite, plannedExportWrite, SIGNED_WRITE_CONTINUE, SIGNED_WRITE_TITLE, SignedWriteDeclined, type PlannedWrite } from "../signing/keepSigned";
import type { DialogRequest } from "./dialogRequest";
import {
  EXPORT_FALLBACK,
  PRINT_FALLBACK,
  PRINT_PAGES_FALLBACK,
  REVERT_FALLBACK,
  SAVE_FALLBACK,
} from "./documentTexts";
import type { DialogSlots } from "./dialogSlots";
import type {
  ControllerHooks,
  ExportDialogAnswer,
  ExportJobRequest,
  KeepAnswer,
  PasswordPromptRequest,
  ProtectionChoice,
  ProtectionPrompts,
  SaveAsCallbacks,
  SaveAsOutcome,
  SaveAsRequest,
} from "./hooks";
import type { Notices } from "./notices";
import { DocumentOpening, protectionOfBytes } from "./opening";
import { discardPendingInput, settlePendingInput, type PendingScope } from "./pending";
import { printTab } from "./printing";
import type { Recents } from "./recents";
import { baseNameNoExt, hasProtectionToLose, type DocumentTab, type Tabs } from "./tabs";

const NO_TEXT_TOAST = "export-no-text";

// What the flows use of the other parts.
export interface DocumentParts {
  tabs: Tabs;
  recents: Recents;
  notices: Notices;
  dialogs: DialogSlots;
  pipeline: EditPipeline;
  passwordPrompt: DialogRequest<PasswordPromptRequest, string>;
  hooks(): ControllerHooks;
  now(): number;
  log(message: string, detail?: unknown): void;
  // Tells the view after forgetting a closed document's records.
  changed(): void;
}

interface SaveAsState {
  applied: EncryptionParams | null | undefined;
  format?: string;
  // The document's state when its bytes were taken for the written file.
  taken?: TakenState;
}

// What a write took: the session and its applied ops, and the tab's count of
// changes at that moment.
interface TakenState {
  session: EditSession | undefined;
  ops: readonly EditOp[];
  changes: number;
}

function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

export class DocumentFlows {
  private readonly quitInProgress = { current: false };
  private readonly opening: DocumentOpening;

  constructor(private readonly p: DocumentParts) {
    this.opening = new DocumentOpening(p);
  }

  private get tabs(): Tabs {
    return this.p.tabs;
  }

  private get hooks(): ControllerHooks {
    return this.p.hooks();
  }

  private tab(docId: number): DocumentTab | null {
    return this.p.tabs.tab(docId);
  }

  private update(docId: number, patch: Partial<DocumentTab>): void {
    this.p.tabs.update(docId, patch);
  }

  private setError(message: string | null): void {
    this.p.notices.setError(message);
  }

  private log(message: string, detail?: unknown): void {
    this.p.log(message, detail);
  }

  private async messageBox(message: string, options: MessageOptions): Promise<string | null> {
    try {
      return await dialogs.message(message, options);
    } catch (e) {
      this.log("message box failed", e);
      return null;
    }
  }

  // Before a write of the tab's document that would leave the signatures of
  // its file invalid: the question; true to go ahead.
  async confirmSignedWrite(docId: number, write: PlannedWrite): Promise<boolean> {
    const tab = this.tab(docId);
    if (!tab) return true;
    return confirmSignedWrite(tab, write, {
      readDocumentBytes: client.readDocumentBytes,
      confirm: async (message) =>
        (await this.messageBox(message, {
          title: SIGNED_WRITE_TITLE,
          kind: "warning",
          buttons: [SIGNED_WRITE_CONTINUE, "Cancel"],
        })) === SIGNED_WRITE_CONTINUE,
      log: (m, d) => this.log(m, d),
    });
  }

  // ---- opening (opening.ts) ----

  onOpenPath(path: string, bookmark?: string | null, callback?: (docId: number) => void): Promise<void> {
    return this.opening.onOpenPath(path, bookmark, callback);
  }

  openPaths(entries: readonly unknown[]): void {
    this.opening.openPaths(entries);
  }

  openDroppedPaths(paths: readonly string[]): void {
    this.opening.openDroppedPaths(paths);
  }

  openFromPicker(): Promise<void> {
    return this.opening.openFromPicker();
  }

  openBytesTab(bytes: Uint8Array, name: string, options: { rethrow?: boolean } = {}): Promise<number | undefined> {
    return this.opening.openBytesTab(bytes, name, options);
  }

  // ---- saving ----

  private protectionPrompts(): ProtectionPrompts {
    return {
      promptPassword: async (name: string, error?: string) => {
        const message = `Re-enter the password for "${name}" to keep it protected.`;
        return this.p.passwordPrompt.request(error ? { title: "Password Required", message, error } : { title: "Password Required", message });
      },
      askKeep: async (name: string): Promise<KeepAnswer> => {
        const answer = await this.messageBox(`"${name}" is password protected. Keep it protected when saving?`, {
          title: "Password Protection",
          kind: "warning",
          buttons: ["Keep Protected", "Save Without a Password", "Cancel"],
        });
        return answer === "Keep Protected" ? "keep" : answer === "Save Without a Password" ? "without" : "cancel";
      },
    };
  }

  private async protectionForSave(tab: DocumentTab): Promise<ProtectionChoice> {
    const p = this.hooks.protection;
    return p ? p.forSave(tab, this.protectionPrompts()) : { params: null };
  }

  // The file's bytes decrypted with the tab's password (or the empty one).
  private readDecrypted(docId: number) {
    return async (path: string, bookmark?: string | null): Promise<Uint8Array> => {
      const bytes = await client.readDocumentBytes(path, bookmark ?? null);
      return client.decryptDocumentBytes(bytes, this.tab(docId)?.password ?? "");
    };
  }

  async saveActiveTab(): Promise<void> {
    const tab = this.tabs.activeTab();
    if (!tab) return;
    if (tab.path === null) await this.saveAsPdfForTab(tab.docId, tab);
    else await this.saveDocumentTab(tab.docId, tab.path, tab.bookmark ?? null);
  }

  async saveDocumentTab(docId: number, path: string, bookmark: string | null | undefined): Promise<boolean> {
    const pipeline = this.p.pipeline;
    if (!(await this.settlePending(docId))) return false;
    const tab = await this.withKnownProtection(docId);
    if (!tab) return false;
    const choice = await this.protectionForSave(tab);
    if (choice === "cancel") return false;
    const params = choice.params;
    const protection = this.hooks.protection;
    const drops = !params && !!protection?.dropsProtection(tab);
    let transform: ((bytes: Uint8Array) => Promise<Uint8Array>) | undefined;
    // A failed encryption fails the save and keeps the pending protection.
    if (params) {
      transform = (bytes) => client.encryptPdfBytes(bytes, params);
    } else if (drops) {
      transform = async (bytes) => bytes;
    }
    let written = null as Uint8Array | null;
    // The bytes are taken and written after every edit made before the save
    // has landed, and before any made since.
    const { session, outcome } = await pipeline.runExclusive(docId, async () => {
      const session = pipeline.editSessions.get(docId);
      const taken = this.takeState(docId);
      const outcome = await saveRenderedBytes(
        session,
        path,
        {
          readDocumentBytes: this.readDecrypted(docId),
          saveDocument: async (p, bytes, b) => {
            if (!(await this.confirmSignedWrite(docId, { bytes }))) throw new SignedWriteDeclined();
            const write = () => client.saveDocument(p, bytes, b);
            const current = this.tab(docId);
            const cloudWrite = current?.vault ? this.hooks.cloud?.writeCachedCopy : undefined;
            await (current && cloudWrite ? cloudWrite(current, write) : write());
            written = bytes;
          },
        },
        bookmark,
        transform,
      );
      if (!outcome.ok) return { session, outcome };
      pipeline.markSaved(docId, session, taken.ops);
      // Changes that came in while the file was written stay unsaved. The
      // home view's picture of the file follows what was written.
      if (this.tab(docId) && this.unchangedSince(docId, taken)) {
        this.update(docId, { dirty: false });
        if (written) this.opening.refreshRecentThumb(docId, path);
      }
      return { session, outcome };
    });
    if (!outcome.ok) {
      if (!(outcome.error instanceof SignedWriteDeclined)) this.setError(describeError(outcome.error, SAVE_FALLBACK, "save"));
      return false;
    }
    const latest = this.tab(docId);
    if (!latest) return true;
    if ((session || transform) && protection) this.update(docId, protection.patch(params));
    if (latest.vault && written) this.hooks.cloud?.uploadAfterSave?.(latest, written);
    return true;
  }

  // Before every write, send, close or switch: the text in the in-place
  // editor, the placement being made and the values typed into the form
  // become edits, so what the flow takes is what the user sees. False when
  // one of them could not be recorded (its text stays where it was typed;
  // the reason is shown).
  settlePending(docId: number, scope: PendingScope = "write"): Promise<boolean> {
    const pipeline = this.p.pipeline;
    return settlePendingInput(
      docId,
      {
        viewer: () => this.hooks.viewer,
        refuseIfTextEditBusy: (id) => pipeline.refuseIfTextEditBusy(id),
        applyPendingFormFills: (id) => pipeline.applyPendingFormFills(id),
      },
      scope,
    );
  }

  // Call inside the document's exclusive run, just before its bytes are read.
  private takeState(docId: number): TakenState {
    const session = this.p.pipeline.editSessions.get(docId);
    return { session, ops: session?.appliedOps() ?? [], changes: this.tabs.changeCount(docId) };
  }

  // Nothing changed since the state was taken: same session and applied ops,
  // no new change marked, no form value waiting.
  private unchangedSince(docId: number, taken: TakenState): boolean {
    const pipeline = this.p.pipeline;
    const session = pipeline.editSessions.get(docId);
    const ops = session?.appliedOps() ?? [];
    return (
      session === taken.session &&
      ops.length === taken.ops.length &&
      ops.every((op, i) => op === taken.ops[i]) &&
      this.tabs.changeCount(docId) === taken.changes &&
      !pipeline.pendingFormFills.get(docId)?.size
    );
  }

  async saveAsTab(docId: number, tab: DocumentTab, format: string | null, useDefaultOptions: boolean): Promise<SaveAsOutcome> {
    const request: SaveAsRequest = {
      docId,
      tabPath: tab.path,
      tabName: tab.name,
      pageCount: tab.docInfo.page_count,
      format,
      useDefaultOptions,
      hasProtectionToLose: hasProtectionToLose(tab),
    };
    const state: SaveAsState = { applied: undefined };
    const callbacks = this.saveAsCallbacks(docId, state);
    try {
      const flow = this.hooks.saveAsFlow;
      if (flow) return await flow(request, callbacks);
      return await this.saveAsPdfCopy(request, callbacks);
    } catch (error) {
      this.hooks.exportToast?.clear();
      this.setError(describeError(error, SAVE_FALLBACK, "save"));
      return { status: "error", retargeted: false };
    }
  }

  private saveAsCallbacks(docId: number, state: SaveAsState): SaveAsCallbacks {
    const exportSlot = this.p.dialogs.slot<object, ExportDialogAnswer>("exportOptions");
    const pipeline = this.p.pipeline;
    return {
      guard: () => pipeline.refuseIfTextEditBusy(docId),
      settlePendingPlacement: () => this.settlePending(docId),
      applyPendingFormFills: () => pipeline.applyPendingFormFills(docId),
      pickPath: async (options) => dialogs.save(options),
      pathExists: (path) =>
        client.pathExists(path).catch((e) => {
          this.log("path_exists failed", e);
          return false;
        }),
      confirmReplace: (paths) => this.confirmReplace(paths),
      askOptions: (req) => exportSlot.request(req),
      askFormat: (req) => exportSlot.request(req),
      preflight: (bytes) => client.preflight(bytes),
      bytes: () => this.currentDecryptedBytes(docId, (taken) => (state.taken = taken)),
      exportDocument: (req) => this.exportForSaveAs(docId, req, state),
      // The written file carries the protection the export applied, or none.
      onRetargetTab: (path) =>
        state.format === undefined
          ? this.retargetTab(docId, path, state.applied, false, state.taken)
          : this.retargetTab(docId, path, state.applied ?? null, state.format !== "pdf", state.taken),
      onDone: (result, format) => this.hooks.exportToast?.done(result, format),
      onError: (message, kind) => {
        // The pending protection stays: the document was not written.
        this.hooks.exportToast?.clear();
        if (kind === "no-text" && this.hooks.exportToast) this.hooks.exportToast.noText(message);
        else if (kind === "no-text") this.offerRecognition(message);
        else this.setError(describeError(message, EXPORT_FALLBACK, "save"));
      },
    };
  }

  // An export refused for lack of text: its sentence, with text recognition
  // of every page on offer.
  private offerRecognition(error: unknown): void {
    const text = error instanceof Error ? error.message : String(error);
    const at = text.indexOf(client.NO_TEXT_MARKER);
    const message = (at >= 0 ? text.slice(at + client.NO_TEXT_MARKER.length) : text).trim();
    const notices = this.p.notices;
    const close = () => notices.setToast(NO_TEXT_TOAST, null);
    notices.setToast(NO_TEXT_TOAST, {
      tone: "warning",
      message,
      actions: [
        {
          label: "Recognize Text",
          onClick: () => {
            close();
            this.hooks.viewer?.recognizeAllPages?.();
          },
        },
      ],
      onDismiss: close,
    });
  }

  private async confirmReplace(paths: readonly string[]): Promise<boolean> {
    const first = fileName(paths[0]);
    const message =
      paths.length === 1
        ? `"${first}" already exists. Do you want to replace it?`
        : `${paths.length} files this export writes already exist, such as "${first}". Do you want to replace them?`;
    const answer = await this.messageBox(message, { title: "Replace Existing File", kind: "warning", buttons: ["Replace", "Cancel"] });
    return answer === "Replace";
  }

  // The document's current bytes, decrypted; refreshes the tab's protection
  // record on the way when the file had to be read.
  // Edits still on their way land first; `took` learns the state the bytes hold.
  async currentDecryptedBytes(docId: number, took?: (taken: TakenState) => void): Promise<Uint8Array> {
    const tab = this.tab(docId);
    if (!tab) throw new Error(`unknown doc_id ${docId}`);
    const pipeline = this.p.pipeline;
    const rendered = await pipeline.runExclusive(docId, async () => {
      const session = pipeline.editSessions.get(docId);
      took?.(this.takeState(docId));
      return session ? session.render() : null;
    });
    if (rendered) return rendered;
    if (!this.tab(docId)) throw new Error(`unknown doc_id ${docId}`);
    if (!tab.path) throw new Error("bytesForSaveAs: no session and no path to read from");
    const stored = await client.readDocumentBytes(tab.path, tab.bookmark ?? null);
    let security: SecurityInfo | undefined;
    try {
      security = await client.readSecurityInfo(stored);
    } catch (e) {
      this.log("readSecurityInfo failed", e);
    }
    if (security && this.tab(docId)) this.update(docId, { security });
    return client.decryptDocumentBytes(stored, this.tab(docId)?.password ?? tab.password ?? "");
  }

  // The bytes that leave the machine for the tab (Save to Stowbox, an
  // e-signature request): what Save As writes, its current bytes protected
  // as a save protects them, the document's protection read first, asking
  // as a save asks; null when the user cancels.
  async protectedCopyBytes(docId: number): Promise<Uint8Array | null> {
    if (!this.tab(docId)) throw new Error(`unknown doc_id ${docId}`);
    if (!(await this.settlePending(docId))) return null;
    const tab = await this.withKnownProtection(docId);
    if (!tab) throw new Error(`unknown doc_id ${docId}`);
    const choice = await this.protectionForSave(tab);
    if (choice === "cancel") return null;
    const bytes = await this.currentDecryptedBytes(docId);
    return choice.params ? client.encryptPdfBytes(bytes, choice.params) : bytes;
  }

  // The tab once its protection is known: a file opened without a password
  // may still carry one for its permissions, and every write and send
  // decides what it carries from this. Read from the tab's file when not yet
  // known; null when the tab is gone.
  private async withKnownProtection(docId: number): Promise<DocumentTab | null> {
    const tab = this.tab(docId);
    if (!tab || tab.security !== undefined || tab.path === null) return tab;
    try {
      const stored = await client.readDocumentBytes(tab.path, tab.bookmark ?? null);
      const { security } = await protectionOfBytes(stored, this.tab(docId)?.password ?? "", (m, d) => this.log(m, d));
      if (security && this.tab(docId)?.security === undefined) this.update(docId, { security });
    } catch (e) {
      this.log("reading the document's protection failed", e);
    }
    return this.tab(docId);
  }

  private async exportForSaveAs(docId: number, req: ExportJobRequest, state: SaveAsState): Promise<ExportResult> {
    let encryption: EncryptionParams | null = null;
    state.format = req.format;
    if (req.format === "pdf" || req.format === "pdf_optimized") {
      const tab = await this.withKnownProtection(docId);
      if (!tab) throw new Error(`unknown doc_id ${docId}`);
      const choice = await this.protectionForSave(tab);
      if (choice === "cancel") throw new Error("cancelled");
      encryption = choice.params;
      state.applied = choice.params;
    }
    const planned = plannedExportWrite(req.format, req.sessionBytes, encryption !== null);
    if (planned && !(await this.confirmSignedWrite(docId, planned))) throw new Error("cancelled");
    const toast = this.hooks.exportToast;
    const notices = this.p.notices;
    if (toast) toast.preparing();
    else notices.setToast("export", { tone: "info", message: "Preparing…", progress: "indeterminate", className: "toast-export-body" });
    try {
      const result = await client.exportDocument({
        docId,
        sessionBytes: req.sessionBytes ?? null,
        format: req.format,
        options: req.options,
        outPath: req.outPath,
        encryption,
      });
      if (!toast) notices.setToast("export", null);
      return result;
    } catch (error) {
      if (toast) toast.clear();
      else notices.setToast("export", null);
      throw error;
    }
  }

  // The tab moves onto the written file. When that file holds other bytes
  // than the tab (optimised or archival output), the tab loads them first and
  // stays on its own file if that fails.
  private async retargetTab(
    docId: number,
    path: string,
    applied: EncryptionParams | null | undefined,
    reload = false,
    taken?: TakenState,
  ): Promise<boolean> {
    // The written file lacks edits made since its bytes were taken: loading
    // it would drop them, so the tab stays on its own file.
    const unchanged = !taken || this.unchangedSince(docId, taken);
    if (reload && !unchanged) return false;
    if (reload && !(await this.reloadWritten(docId, path, applied))) return false;
    let bookmark: string | undefined;
    try {
      bookmark = await client.makeSecurityBookmark(path);
    } catch (e) {
      this.log("makeSecurityBookmark failed", e);
    }
    const tab = this.tab(docId);
    if (!tab) return false;
    const name = baseNameNoExt(path);
    const protection = this.hooks.protection;
    this.update(docId, { path, name, bookmark, vault: undefined });
    if (applied !== undefined && protection) this.update(docId, protection.patch(applied));
    if (taken && !reload) this.p.pipeline.markSaved(docId, taken.session, taken.ops);
    if (unchanged) this.update(docId, { dirty: false });
    this.p.recents.record({ path, name, pageCount: this.tab(docId)?.docInfo.page_count ?? tab.docInfo.page_count, bookmark }, this.p.now());
    this.hooks.cloud?.moveLibraryEntry?.(docId, path);
    return true;
  }

  // The tab takes other bytes as its document: new edit history, no pending
  // protection, not dirty.
  async reloadTabFromBytes(docId: number, bytes: Uint8Array): Promise<boolean> {
    const reloaded = await this.reloadTabBytes(docId, async () => bytes);
    if (reloaded && this.tab(docId)) this.update(docId, { encryption: undefined, dirty: false });
    return reloaded;
  }

  private async reloadWritten(docId: number, path: string, applied: EncryptionParams | null | undefined): Promise<boolean> {
    try {
      return await this.reloadTabBytes(docId, async () => {
        const stored = await client.readDocumentBytes(path, null);
        return client.decryptDocumentBytes(stored, applied?.userPassword ?? "");
      });
    } catch (error) {
      this.log("export: reload of the written file failed", error);
      this.setError(`Saved ${fileName(path)}, but couldn't open it here — this tab stays on its own file.`);
      return false;
    }
  }

  // The engine, the edit session and the tab take the bytes read as the
  // document; false when the tab went away first.
  private async reloadTabBytes(docId: number, read: (tab: DocumentTab) => Promise<Uint8Array>): Promise<boolean> {
    const pipeline = this.p.pipeline;
    // What was typed over the old bytes has no place in the new ones.
    await discardPendingInput(docId, { viewer: () => this.hooks.viewer });
    return pipeline.runExclusive(docId, async () => {
      const tab = this.tab(docId);
      if (!tab) return false;
      const bytes = await read(tab);
      const info = await client.reloadDocument(docId, bytes);
      if (!this.tab(docId)) return false;
      this.hooks.viewer?.dropPendingPlacement?.(docId);
      pipeline.pendingFormFills.delete(docId);
      pipeline.replaceSession(docId, bytes, info, false);
      this.hooks.viewer?.purgeTextLayouts?.(docId);
      // The form layer drops the values it was showing.
      this.hooks.viewer?.formFieldsStale?.(docId);
      return true;
    });
  }

  // Save As for PDF while no export flow is attached: the system save dialog,
  // the document's current bytes (protected as the save would), and the
  // atomic write; the tab then lives in the written file.
  private async saveAsPdfCopy(req: SaveAsRequest, cb: SaveAsCallbacks): Promise<SaveAsOutcome> {
    if (req.format !== null && req.format !== "pdf") {
      this.log("export: unknown format id", req.format);
      return { status: "cancelled", retargeted: false };
    }
    if (cb.guard()) return { status: "cancelled", retargeted: false };
    if ((await cb.settlePendingPlacement()) === false || !(await cb.applyPendingFormFills())) return { status: "error", retargeted: false };
    const suggested = req.tabPath ?? (/\.pdf$/i.test(req.tabName) ? req.tabName : `${req.tabName}.pdf`);
    const path = await cb.pickPath({ defaultPath: suggested, filters: [PDF_FILTER] });
    if (!path) return { status: "cancelled", retargeted: false };
    const tab = await this.withKnownProtection(req.docId);
    if (!tab) return { status: "cancelled", retargeted: false };
    const choice = await this.protectionForSave(tab);
    if (choice === "cancel") return { status: "cancelled", retargeted: false };
    try {
      let bytes = await cb.bytes();
      if (choice.params) bytes = await client.encryptPdfBytes(bytes, choice.params);
      if (!(await this.confirmSignedWrite(req.docId, { bytes }))) return { status: "cancelled", retargeted: false };
      await client.saveDocument(path, bytes, null);
    } catch (error) {
      this.setError(describeError(error, SAVE_FALLBACK, "save"));
      return { status: "error", retargeted: false };
    }
    await this.retargetTab(req.docId, path, this.hooks.protection ? choice.params : undefined);
    return { status: "exported", retargeted: true, path };
  }

  async saveAsPdfForTab(docId: number, tab: DocumentTab): Promise<boolean> {
    const outcome = await this.saveAsTab(docId, tab, "pdf", false);
    if (outcome.status !== "exported") return false;
    if (outcome.retargeted) return true;
    this.p.dialogs.existing("exportResult")?.cancel();
    this.setError(
      `Saved a copy as ${fileName(outcome.path ?? "")} — the document itself is still unsaved. Save As PDF to keep it.`,
    );
    return false;
  }

  // ---- closing ----

  async closeTabWithPrompt(docId: number): Promise<void> {
    const tab = this.tab(docId);
    if (!tab) return;
    const question = this.hooks.cloud?.pendingUploadQuestion;
    if (tab.vault && question && (await question(tab)) === "cancel") return;
    // What was typed becomes edits first, so the question covers it; what
    // could not be recorded is unsaved as well.
    const kept = !(await this.settlePending(docId));
    const latest = this.tab(docId);
    if (!latest) return;
    await closeWithUnsavedPrompt(latest.dirty || kept, {
      promptFn: () =>
        this.messageBox(`Save changes to "${latest.name}" before closing?`, {
          title: "Unsaved Changes",
          kind: "warning",
          buttons: ["Save", "Don't Save", "Cancel"],
        }),
      saveTab: async () => {
        const t = this.tab(docId);
        if (!t) return false;
        return t.path === null ? this.saveAsPdfForTab(docId, t) : this.saveDocumentTab(docId, t.path, t.bookmark ?? null);
      },
      closeTab: () => this.closeTab(docId),
    });
  }

  async closeTab(docId: number): Promise<void> {
    if (!this.tab(docId)) return;
    if (this.tabs.state.active === docId) this.hooks.viewer?.dropPendingPlacement?.(docId);
    this.tabs.dispatch({ type: "close", docId });
    try {
      await client.closeDocument(docId);
    } catch (e) {
      this.log("close failed", e);
    }
    this.hooks.viewer?.cancelSearch?.(docId);
    this.p.pipeline.forgetDocument(docId);
    this.hooks.viewer?.purgeTextLayouts?.(docId);
    this.hooks.cloud?.forgetDocument?.(docId);
    this.p.changed();
  }

  async closeAllForQuit(): Promise<void> {
    if (!claimOnce(this.quitInProgress)) return;
    try {
      const syncPending = this.hooks.cloud?.syncPending;
      const active = this.tabs.state.active;
      const kept = active !== "home" && !(await this.settlePending(active, "leave"));
      const dirty = this.tabs.state.tabs
        .filter((t) => t.dirty || (t.vault && syncPending?.(t)) || (kept && t.docId === active))
        .map((t) => t.docId);
      const allClosed = await runSequentially(dirty, async (id) => {
        await this.closeTabWithPrompt(id);
        return !this.tab(id);
      });
      if (!allClosed) return;
      try {
        await shell.closeMainWindow();
      } catch (e) {
        this.log("close_main_window failed", e);
      }
    } finally {
      this.quitInProgress.current = false;
    }
  }

  // ---- revert and print ----

  async revertActiveTab(): Promise<void> {
    const active = this.tabs.activeTab();
    if (!active) return;
    const docId = active.docId;
    const pipeline = this.p.pipeline;
    if (pipeline.refuseIfCompressing(docId) || pipeline.refuseIfTextEditBusy(docId)) return;
    if (!active.dirty || active.path === null) return;
    const answer = await this.messageBox(
      `Revert to the last saved version of "${active.name}"? Your unsaved changes will be lost.`,
      { title: "Revert Document", kind: "warning", buttons: ["Revert", "Cancel"] },
    );
    if (answer !== "Revert") return;
    try {
      const reverted = await this.reloadTabBytes(docId, async (tab) => {
        if (tab.path === null) throw new Error("no saved file to revert to");
        return this.readDecrypted(docId)(tab.path, tab.bookmark ?? null);
      });
      if (reverted && this.tab(docId)) this.update(docId, { encryption: undefined, dirty: false });
    } catch (error) {
      this.setError(describeError(error, REVERT_FALLBACK));
    }
  }

  // The print window draws the engine's document: what was typed goes into it first.
  async printActiveTab(): Promise<void> {
    const docId = this.tabs.activeDocId();
    if (docId === null || !(await this.settlePending(docId))) return;
    const tab = this.tab(docId);
    if (tab) await printTab(tab, null, PRINT_FALLBACK, (m) => this.setError(m));
  }

  async printSelectedPages(docId: number, indices: readonly number[]): Promise<void> {
    if (!this.tab(docId) || !(await this.settlePending(docId))) return;
    const tab = this.tab(docId);
    if (tab) await printTab(tab, formatPageRange(indices), PRINT_PAGES_FALLBACK, (m) => this.setError(m));
  }
}
