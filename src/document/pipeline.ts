// The road of every recorded edit: find or create the document's session,
// record, replay, reload the engine, update the tab, roll back on failure.
//
// Every flow that records into a session or replaces it runs in the
// document's serial queue, so a second edit waits for the first, a restored
// snapshot never removes another flow's op, and reloads reach the engine in
// order. Refusals (compression, text edit in flight) are decided when a flow
// is asked for. Tabs, notices and the search live in the controller and are
// reached through PipelineHost.

import * as client from "../bridge/client";
import { describeError, isDocClosedError } from "../bridge/errors";
import type { DocInfo, EncryptionParams, SecurityInfo } from "../bridge/types";
import { compressDocument } from "./compress";
import {
  bytesForSaveAs,
  EditSession,
  fillFieldOpsFromValues,
  renderAndReload,
  type EngineTextDeps,
  type PendingFieldValue,
} from "./editSession";
import { sharedEngineTextDeps } from "./engineDeps";
import type { EditOp } from "./ops";
import { bumpRenderEpochs, initialRenderEpochs, type RenderEpochs } from "./renderEpochs";
import { FieldRefusedError } from "./fieldOps";
import type { PlannedWrite } from "../signing/keepSigned";
import { KeyedSerialQueue } from "./serialQueue";
import { ADD_TEXT_REFUSED, describeUnwritable, fieldRefused, FILL_REFUSED, unwritableCharacters, unwritableSentence } from "./unwritable";

// What the pipeline reads of a document tab.
export interface PipelineTab {
  docId: number;
  path: string | null;
  bookmark?: string | null;
  password?: string | null;
  security?: SecurityInfo | null; // absent while unknown
  encryption?: EncryptionParams | null; // absent when nothing is pending
  dirty: boolean;
}

export interface TabPatch {
  docInfo?: DocInfo;
  dirty?: boolean;
  security?: SecurityInfo;
}

export interface PipelineHost {
  // The tab as it is now (flows look it up again after every wait).
  tab(docId: number): PipelineTab | null;
  // The active document tab's id, or null on the home tab.
  activeDocId(): number | null;
  updateTab(docId: number, patch: TabPatch): void;
  showError(message: string): void;
  showSuccess(message: string): void;
  rerunSearch(docId: number, info: DocInfo): void;
  log(message: string, detail?: unknown): void;
  // Busy sets or counters changed (menu state, busy indicators).
  changed?(): void;
  pendingFormFillsChanged?(docId: number): void;
  // The form layer should read the document's fields again.
  formFieldsStale?(docId: number): void;
  // A long back-end job (compression) started or ended: its progress, with
  // a cancel, shows meanwhile.
  longJobStarted?(): void;
  longJobEnded?(): void;
  // Before a rewrite of a document whose file is signed: whether to go on.
  confirmSignedWrite?(docId: number, write: PlannedWrite): Promise<boolean>;
}

export type PipelineBackend = Pick<
  typeof client,
  "readDocumentBytes" | "decryptDocumentBytes" | "readSecurityInfo" | "reloadDocument" | "optimizePdfBytes"
>;

export const bridgeBackend: PipelineBackend = {
  readDocumentBytes: client.readDocumentBytes,
  decryptDocumentBytes: client.decryptDocumentBytes,
  readSecurityInfo: client.readSecurityInfo,
  reloadDocument: client.reloadDocument,
  optimizePdfBytes: client.optimizePdfBytes,
};

export const UNENCRYPTED_SECURITY: Readonly<SecurityInfo> = Object.freeze({
  method: "none",
  keyBits: 0,
  hasUserPassword: false,
  permissions: Object.freeze({
    printing: "high_resolution",
    changes: "any_except_extract",
    copyContent: true,
    accessibility: true,
  }),
});

export const COMPRESS_IN_PROGRESS = "Compress in progress…";
export const TEXT_EDIT_IN_PROGRESS = "Text edit in progress…";

const FALLBACK = {
  organize: "Couldn't rearrange these pages. Please try again.",
  fill: "Couldn't fill in the form. Please try again.",
  commit: "Couldn't apply this change. Please try again.",
  undo: "Couldn't undo this change. Please try again.",
  redo: "Couldn't redo this change. Please try again.",
  compress: "Couldn't compress this PDF. Please try again.",
};

// The engine's wording for a document that is gone, for flows that find the
// tab closed after a wait.
function closedError(docId: number): Error {
  return new Error(`unknown doc_id ${docId}`);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export class EditPipeline {
  readonly editSessions = new Map<number, EditSession>();
  editEpoch = 0;
  renderEpochs: RenderEpochs = initialRenderEpochs;
  readonly compressingDocs = new Set<number>();
  readonly textEditBusyDocs = new Set<number>();
  readonly organizeBusyDocs = new Set<number>();
  readonly pendingFormFills = new Map<number, Map<string, PendingFieldValue>>();

  private readonly queue = new KeyedSerialQueue<number>();
  private readonly batchesInFlight = new Map<number, number>();
  private readonly creating = new Map<number, Promise<EditSession>>();
  // Per document, the session and applied ops its file holds; a session
  // without an entry was made from the file as it is.
  private readonly saved = new Map<number, { session: EditSession; ops: readonly EditOp[] | null }>();

  constructor(
    private readonly host: PipelineHost,
    private readonly backend: PipelineBackend = bridgeBackend,
    private readonly engineText: EngineTextDeps = sharedEngineTextDeps,
  ) {}

  // ---- guards ----

  refuseIfCompressing(docId: number): boolean {
    if (!this.compressingDocs.has(docId)) return false;
    this.host.showError(COMPRESS_IN_PROGRESS);
    return true;
  }

  refuseIfTextEditBusy(docId: number): boolean {
    if (!this.textEditBusyDocs.has(docId)) return false;
    this.host.showError(TEXT_EDIT_IN_PROGRESS);
    return true;
  }

  setTextEditBusy(docId: number, busy: boolean): void {
    if (busy) this.textEditBusyDocs.add(docId);
    else this.textEditBusyDocs.delete(docId);
    this.host.changed?.();
  }

  // Whether undo and redo are offered for the document.
  undoRedoState(docId: number): { canUndo: boolean; canRedo: boolean } {
    const s = this.editSessions.get(docId);
    const blocked = this.compressingDocs.has(docId) || this.textEditBusyDocs.has(docId);
    return { canUndo: !blocked && !!s?.canUndo, canRedo: !blocked && !!s?.canRedo };
  }

  // Runs a task after every earlier flow of the document has settled. Flows
  // that change a document's bytes outside this pipeline (text edits,
  // thumbnail embedding, revert) go through here. A task must not wait for
  // another queued flow of the same document.
  runExclusive<T>(docId: number, task: () => Promise<T>): Promise<T> {
    return this.queue.run(docId, task);
  }

  // True while a flow of the document runs or waits its turn.
  isBusy(docId: number): boolean {
    return this.queue.busy(docId);
  }

  // ---- sessions ----

  async ensureSession(docId: number): Promise<EditSession> {
    const existing = this.editSessions.get(docId);
    if (existing) return existing;
    let pending = this.creating.get(docId);
    if (!pending) {
      pending = this.createSession(docId).finally(() => this.creating.delete(docId));
      this.creating.set(docId, pending);
    }
    return pending;
  }

  private async createSession(docId: number): Promise<EditSession> {
    const tab = this.host.tab(docId);
    if (!tab) throw new Error(`ensureSession: no open tab for docId ${docId}`);
    if (!tab.path) throw new Error(`ensureSession: tab ${docId} has no path and no pre-seeded session`);
    const fileBytes = await this.backend.readDocumentBytes(tab.path, tab.bookmark ?? null);
    const decrypted = await this.backend.decryptDocumentBytes(fileBytes, tab.password ?? "");
    const latest = this.host.tab(docId);
    if (!latest) throw closedError(docId);
    if (latest.security == null) {
      if (sameBytes(fileBytes, decrypted)) {
        this.host.updateTab(docId, {
          security: { ...UNENCRYPTED_SECURITY, permissions: { ...UNENCRYPTED_SECURITY.permissions } },
        });
      } else {
        try {
          const security = await this.backend.readSecurityInfo(fileBytes);
          if (this.host.tab(docId)) this.host.updateTab(docId, { security });
        } catch (e) {
          this.host.log("readSecurityInfo failed", e);
        }
      }
    }
    if (!this.host.tab(docId)) throw closedError(docId);
    const session = this.editSessions.get(docId) ?? new EditSession(decrypted, this.engineText);
    this.editSessions.set(docId, session);
    return session;
  }

  // Seeds a document's session, e.g. with the decrypted bytes at open.
  seedSession(docId: number, bytes: Uint8Array): EditSession {
    const session = new EditSession(bytes, this.engineText);
    this.editSessions.set(docId, session);
    this.saved.delete(docId);
    return session;
  }

  // The document's file now holds these applied ops of the session.
  markSaved(docId: number, session: EditSession | undefined, ops: readonly EditOp[]): void {
    if (session && this.editSessions.get(docId) === session) this.saved.set(docId, { session, ops });
  }

  // Whether the session's applied ops are those the file holds.
  private matchesFile(docId: number, session: EditSession): boolean {
    const mark = this.saved.get(docId);
    const applied = session.appliedOps();
    if (!mark || mark.session !== session) return applied.length === 0;
    const ops = mark.ops;
    return !!ops && ops.length === applied.length && ops.every((op, i) => op === applied[i]);
  }

  // Starts a new history on bytes the engine already holds (compression,
  // thumbnails, revert, a cloud reload). Call inside runExclusive.
  replaceSession(docId: number, bytes: Uint8Array, info: DocInfo, markDirty = true): void {
    const session = this.seedSession(docId, bytes);
    // Bytes the file does not hold match it in no state of the new history.
    if (markDirty) this.saved.set(docId, { session, ops: null });
    if (this.host.tab(docId)) {
      this.host.updateTab(docId, markDirty ? { docInfo: info, dirty: true } : { docInfo: info });
      this.host.rerunSearch(docId, info);
    }
    this.bumpEditEpoch();
  }

  // The tab has closed: drop what the pipeline holds for it.
  forgetDocument(docId: number): void {
    this.editSessions.delete(docId);
    this.pendingFormFills.delete(docId);
    this.saved.delete(docId);
  }

  private isUnprotected(tab: PipelineTab): boolean {
    return tab.security?.method === "none" && !tab.password && tab.encryption === undefined;
  }

  // The current bytes for a page dialog; creates no session for an
  // unprotected document that has none.
  async sessionBytesForPageOps(docId: number): Promise<Uint8Array> {
    const tab = this.host.tab(docId);
    if (!tab) throw new Error(`sessionBytesForPageOps: no open tab for docId ${docId}`);
    if (this.isUnprotected(tab)) {
      return bytesForSaveAs(this.editSessions.get(docId), tab.path, this.backend, tab.bookmark);
    }
    const session = await this.ensureSession(docId);
    return bytesForSaveAs(session, tab.path, this.backend, tab.bookmark);
  }

  // The document's current bytes: its session's replay, else its file.
  async currentBytes(docId: number): Promise<Uint8Array> {
    const tab = this.host.tab(docId);
    if (!tab) throw closedError(docId);
    return bytesForSaveAs(this.editSessions.get(docId), tab.path, this.backend, tab.bookmark);
  }

  // ---- recording ----

  private bumpEditEpoch(): void {
    this.editEpoch++;
    this.host.changed?.();
  }

  private report(flow: string, error: unknown, fallback: string): void {
    if (isDocClosedError(error)) this.host.log(`${flow}: doc closed mid-flight`);
    else this.host.showError(describeUnwritable(error, fallback === FALLBACK.fill ? FILL_REFUSED : ADD_TEXT_REFUSED) ?? describeError(error, fallback));
  }

  // Records ops on the session, replays and reloads; on failure the session
  // goes back to the snapshot and the engine keeps its previous bytes.
  private async record(docId: number, apply: (s: EditSession) => void): Promise<DocInfo> {
    const session = await this.ensureSession(docId);
    const snapshot = session.snapshot();
    apply(session);
    this.bumpEditEpoch();
    try {
      return await renderAndReload(session, docId, this.backend, () => this.bumpEditEpoch());
    } catch (e) {
      session.restore(snapshot);
      this.bumpEditEpoch();
      throw e;
    }
  }

  private afterRecorded(docId: number, info: DocInfo, epochOps: readonly object[], markDirty: boolean): void {
    this.renderEpochs = bumpRenderEpochs(this.renderEpochs, epochOps);
    if (!this.host.tab(docId)) return;
    this.host.updateTab(docId, markDirty ? { docInfo: info, dirty: true } : { docInfo: info });
    this.host.rerunSearch(docId, info);
    this.host.changed?.();
  }

  // An engine-applied edit (text edit, recognised layer) was recorded: bump
  // the epochs and update the tab as a replayed edit would.
  engineEditRecorded(docId: number, info: DocInfo, op: EditOp): void {
    this.bumpEditEpoch();
    this.afterRecorded(docId, info, [op], true);
  }

  // The engine was rebuilt from the session after a refused engine edit.
  engineResynced(docId: number, info: DocInfo): void {
    this.bumpEditEpoch();
    if (this.host.tab(docId)) this.host.updateTab(docId, { docInfo: info });
  }

  private markBatch(docId: number, delta: 1 | -1): void {
    const n = (this.batchesInFlight.get(docId) ?? 0) + delta;
    if (n > 0) {
      this.batchesInFlight.set(docId, n);
      this.organizeBusyDocs.add(docId);
    } else {
      this.batchesInFlight.delete(docId);
      this.organizeBusyDocs.delete(docId);
    }
    this.host.changed?.();
  }

  // Marks the document organize-busy while a task that rewrites it runs.
  async whileOrganizeBusy<T>(docId: number, task: () => Promise<T>): Promise<T> {
    this.markBatch(docId, 1);
    try {
      return await task();
    } finally {
      this.markBatch(docId, -1);
    }
  }

  // Records the ops as one undo group. Resolves to whether they were recorded;
  // failures are shown (or logged for a closed document), never thrown.
  // `claim`: takes a failure the caller answers itself (not shown here).
  async applyOrganizeOps(docId: number, ops: readonly EditOp[], opts: { failureMessage?: string; claim?: (e: unknown) => boolean } = {}): Promise<boolean> {
    if (this.refuseIfCompressing(docId) || this.refuseIfTextEditBusy(docId)) return false;
    if (ops.length === 0) return true;
    this.markBatch(docId, 1);
    try {
      return await this.queue.run(docId, async () => {
        try {
          const info = await this.record(docId, (s) => s.pushBatch(ops));
          this.afterRecorded(docId, info, ops, true);
          return true;
        } catch (e) {
          if (!opts.claim?.(e)) this.report("applyOrganizeOps", e, opts.failureMessage ?? FALLBACK.organize);
          return false;
        }
      });
    } finally {
      this.markBatch(docId, -1);
    }
  }

  // Records one op on the active document, or on `onDoc` when given.
  async pushCommittedOp(op: EditOp, onDoc?: number): Promise<boolean> {
    const docId = onDoc ?? this.host.activeDocId();
    if (docId === null || !this.host.tab(docId)) return false;
    if (this.refuseIfCompressing(docId) || this.refuseIfTextEditBusy(docId)) return false;
    return this.queue.run(docId, async () => {
      try {
        const info = await this.record(docId, (s) => s.push(op));
        this.afterRecorded(docId, info, [op], true);
        return true;
      } catch (e) {
        this.report("pushCommittedOp", e, FALLBACK.commit);
        return false;
      }
    });
  }

  handleUndo(): Promise<boolean> {
    return this.step("undo");
  }

  handleRedo(): Promise<boolean> {
    return this.step("redo");
  }

  private async step(direction: "undo" | "redo"): Promise<boolean> {
    const docId = this.host.activeDocId();
    if (docId === null) return false;
    if (this.refuseIfCompressing(docId) || this.refuseIfTextEditBusy(docId)) return false;
    const flow = direction === "undo" ? "handleUndo" : "handleRedo";
    return this.queue.run(docId, async () => {
      const session = this.editSessions.get(docId);
      if (!session) return false;
      const snapshot = session.snapshot();
      if ((direction === "undo" ? session.undo() : session.redo()) === null) return false;
      this.bumpEditEpoch();
      try {
        const info = await renderAndReload(session, docId, this.backend, () => this.bumpEditEpoch());
        // Thumbnails follow once the engine holds the new state, so none is
        // drawn from the old one. A step away from what the file holds is an
        // unsaved change; a step back to it keeps the flag as it was.
        this.afterRecorded(docId, info, [{ kind: "undoRedo" }], !this.matchesFile(docId, session));
        // The form layer shows the values the document holds now.
        this.host.formFieldsStale?.(docId);
        return true;
      } catch (e) {
        session.restore(snapshot);
        this.bumpEditEpoch();
        this.report(flow, e, FALLBACK[direction]);
        return false;
      }
    });
  }

  // Records the document's pending form values. They stay pending until the
  // edits are recorded, so a failure loses nothing; a value typed again
  // meanwhile stays pending too. A value its field cannot take (a character
  // the form's font cannot write, more characters than the field holds) is
  // named and stays pending; the other values are recorded all the same.
  // True when every value was recorded.
  async applyPendingFormFills(docId: number): Promise<boolean> {
    const values = this.pendingFormFills.get(docId);
    if (!values || values.size === 0) return true;
    if (this.refuseIfTextEditBusy(docId)) return false;
    const sent = new Map(values);
    const refusals: string[] = [];
    for (const [name, value] of [...sent]) {
      const refusal = await this.unwritableFill(name, value);
      if (refusal) {
        refusals.push(refusal);
        sent.delete(name);
      }
    }
    let ok = true;
    // A field the replay refuses is left out, and the rest tried again.
    while (sent.size > 0) {
      const refused: { error: FieldRefusedError | null } = { error: null };
      const claim = (e: unknown): boolean => {
        if (!(e instanceof FieldRefusedError) || !sent.has(e.field)) return false;
        refused.error = e;
        return true;
      };
      ok = await this.applyOrganizeOps(docId, fillFieldOpsFromValues(sent), { failureMessage: FALLBACK.fill, claim });
      if (ok || !refused.error) break;
      refusals.push(refused.error.message);
      sent.delete(refused.error.field);
      ok = true;
    }
    // The first refusal is named; the others are named when it is mended.
    if (refusals.length > 0) this.host.showError(refusals[0]);
    if (ok) {
      const now = this.pendingFormFills.get(docId);
      for (const [name, value] of sent) if (now?.get(name) === value) now.delete(name);
      if (now && now.size === 0) this.pendingFormFills.delete(docId);
      this.host.pendingFormFillsChanged?.(docId);
    } else if (this.host.tab(docId)) {
      const merged = new Map(sent);
      for (const [k, v] of this.pendingFormFills.get(docId) ?? []) merged.set(k, v);
      this.pendingFormFills.set(docId, merged);
      this.host.pendingFormFillsChanged?.(docId);
    }
    this.host.formFieldsStale?.(docId);
    return ok && refusals.length === 0;
  }

  // The refusal of a value the fields' font cannot write, or null.
  private async unwritableFill(name: string, value: PendingFieldValue): Promise<string | null> {
    const text = typeof value === "string" ? value : typeof value === "object" && value !== null ? value.text : "";
    const chars = await unwritableCharacters(text);
    return chars.length > 0 ? unwritableSentence(fieldRefused(name), chars, "the form's font") : null;
  }

  // ---- compression ----

  async runCompress(): Promise<void> {
    const docId = this.host.activeDocId();
    if (docId === null || this.refuseIfTextEditBusy(docId) || this.compressingDocs.has(docId)) return;
    if (this.host.confirmSignedWrite && !(await this.host.confirmSignedWrite(docId, { rewrite: true }))) return;
    if (this.refuseIfTextEditBusy(docId) || this.compressingDocs.has(docId)) return;
    this.host.longJobStarted?.();
    await this.queue.run(docId, () =>
      compressDocument(docId, {
        isCompressing: (id) => this.compressingDocs.has(id),
        markCompressing: (id) => {
          this.compressingDocs.add(id);
          this.host.changed?.();
        },
        unmarkCompressing: (id) => {
          this.compressingDocs.delete(id);
          this.host.changed?.();
        },
        getOriginalBytes: (id) => this.currentBytes(id),
        compress: (bytes) => this.backend.optimizePdfBytes(bytes, client.defaultOptimizeOptions),
        reload: (id, bytes) => this.backend.reloadDocument(id, bytes),
        onReloaded: (id, info, bytes) => this.replaceSession(id, bytes, info, true),
        onToast: (message) => this.host.showSuccess(message),
        onError: (text) => {
          // A cancel the user asked for needs no message.
          if (/^cancelled$/.test(text)) this.host.log("runCompress: cancelled");
          else this.report("runCompress", text, FALLBACK.compress);
        },
      }),
    ).finally(() => this.host.longJobEnded?.());
  }
}
