// The Document Properties flow: opening the dialog on the bytes the tab would
// save, recording its description edits, and closing it when its document
// stops being the active tab.

import { describeError } from "../bridge/errors";
import type { EncryptionParams, FileMetadata, MetadataPatch, SecurityInfo } from "../bridge/types";
import type { DocumentTab } from "../controller/tabs";
import type { SecuritySummary } from "./DocumentPropertiesDialog";
import type { DocumentPropertiesRecord } from "./format";

export const READ_FAILED = "Couldn't read this document's properties. Try opening the PDF again.";
export const UPDATE_FAILED = "Couldn't update the document properties. Please try again.";

export interface PropertiesDialogState {
  docId: number;
  properties: DocumentPropertiesRecord;
  file: { path: string | null; meta: FileMetadata | null };
  security: SecuritySummary;
}

export interface PropertiesDeps {
  activeTab(): DocumentTab | null;
  tab(docId: number): DocumentTab | null;
  // Shows the refusal and answers true while the document is being compressed or text-edited.
  refuseIfBusy(docId: number): boolean;
  // The bytes the tab would save now.
  currentBytes(docId: number): Promise<Uint8Array>;
  readDocumentBytes(path: string, bookmark: string | null): Promise<Uint8Array>;
  documentProperties(bytes: Uint8Array): Promise<DocumentPropertiesRecord>;
  readSecurityInfo(bytes: Uint8Array): Promise<SecurityInfo>;
  fileMetadata(path: string, bookmark: string | null): Promise<FileMetadata>;
  setTabSecurity(docId: number, security: SecurityInfo): void;
  // The protection model's summary and its report for an unreadable document.
  securitySummary(security: SecurityInfo, pending: EncryptionParams | null): SecuritySummary;
  unreadableSecurity: SecurityInfo;
  // Appends a metadata edit to the document's history (reports its own failures).
  recordMetadata(docId: number, patch: MetadataPatch): Promise<boolean>;
  showError(message: string): void;
  revealFile(path: string): Promise<void>;
  log(message: string, detail?: unknown): void;
  // The protect command for the active tab; absent while it is not available.
  changeSecurity?(): void;
}

export interface PropertiesStore {
  get(): PropertiesDialogState | null;
  set(state: PropertiesDialogState | null): void;
}

export class PropertiesFlow {
  constructor(
    private readonly deps: PropertiesDeps,
    private readonly store: PropertiesStore,
  ) {}

  get state(): PropertiesDialogState | null {
    return this.store.get();
  }

  get canChangeSecurity(): boolean {
    return !!this.deps.changeSecurity;
  }

  async open(): Promise<void> {
    const d = this.deps;
    const tab = d.activeTab();
    if (!tab || d.refuseIfBusy(tab.docId)) return;
    const docId = tab.docId;
    let bytes: Uint8Array;
    let properties: DocumentPropertiesRecord;
    try {
      bytes = await d.currentBytes(docId);
      properties = await d.documentProperties(bytes);
    } catch (e) {
      d.showError(describeError(e, READ_FAILED));
      return;
    }
    let security: SecurityInfo;
    try {
      const reportBytes = tab.path ? await d.readDocumentBytes(tab.path, tab.bookmark ?? null) : bytes;
      security = await d.readSecurityInfo(reportBytes);
    } catch (e) {
      d.log("properties: security report unreadable", e);
      security = d.unreadableSecurity;
    }
    d.setTabSecurity(docId, security);
    let meta: FileMetadata | null = null;
    if (tab.path) meta = await d.fileMetadata(tab.path, tab.bookmark ?? null).catch(() => null);
    const current = d.tab(docId);
    if (!current || d.activeTab()?.docId !== docId) return;
    this.store.set({
      docId,
      properties,
      file: { path: tab.path, meta },
      security: d.securitySummary(security, current.encryption ?? null),
    });
  }

  async save(patch: MetadataPatch): Promise<void> {
    const state = this.state;
    if (!state || !this.deps.tab(state.docId)) return;
    const docId = state.docId;
    await this.deps.recordMetadata(docId, patch);
    try {
      const properties = await this.deps.documentProperties(await this.deps.currentBytes(docId));
      const now = this.state;
      if (now && now.docId === docId) this.store.set({ ...now, properties });
    } catch (e) {
      this.deps.showError(describeError(e, UPDATE_FAILED));
    }
  }

  changeSecurity(): void {
    this.close();
    this.deps.changeSecurity?.();
  }

  revealFile(): void {
    const path = this.state && this.deps.tab(this.state.docId)?.path;
    if (!path) return;
    this.deps.revealFile(path).catch((e) => this.deps.log("properties: reveal failed", e));
  }

  close(): void {
    if (this.state) this.store.set(null);
  }

  // After any change: the dialog belongs to the active document only.
  follow(): void {
    const state = this.state;
    if (state && (this.deps.activeTab()?.docId !== state.docId || !this.deps.tab(state.docId))) this.store.set(null);
  }
}
