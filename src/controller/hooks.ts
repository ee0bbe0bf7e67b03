// Where the flows of the other areas attach to the controller: a feature area
// plugs its hooks in with `AppController.plug` (and keeps its own state in a
// slice of the snapshot, `AppController.slice`). Every hook is optional;
// without it the controller does the plain thing named beside it.

import type * as client from "../bridge/client";
import type { Unlisten } from "../bridge/invoke";
import type { DocInfo, EncryptionParams, ExportOptions, ExportResult, Preflight, SecurityInfo } from "../bridge/types";
import type { SaveDialogOptions } from "../bridge/shell";
import type { DocumentTab } from "./tabs";

export type ClipboardKind = "none" | "image" | "text";

export interface RecentEntry {
  path: string;
  name: string;
  pageCount: number;
  openedAt: number;
  sizeBytes?: number;
  bookmark?: string;
}

// The recent-files store. Without one the list stays empty.
export interface RecentFilesStore {
  list(): RecentEntry[];
  record(entry: { path: string; name: string; pageCount: number; bookmark?: string }, now: number): void;
  setSize(path: string, sizeBytes: number): void;
  remove(path: string): void;
  clear(): void;
}

export const NO_RECENT_FILES: RecentFilesStore = {
  list: () => [],
  record: () => {},
  setSize: () => {},
  remove: () => {},
  clear: () => {},
};

export interface PasswordPromptRequest {
  title: string;
  message: string;
  error?: string;
}

export type OpenFunctions = Pick<
  typeof client,
  "openDocument" | "readDocumentBytes" | "readSecurityInfo" | "decryptDocumentBytes" | "closeDocument"
> & {
  promptPassword(request: PasswordPromptRequest): Promise<string | null>;
};

export type OpenOutcome =
  | "cancelled"
  | { info: DocInfo; password: string | null; security?: SecurityInfo; decrypted: Uint8Array | null };

export type KeepAnswer = "keep" | "without" | "cancel";

export interface ProtectionPrompts {
  // The error line says why the last text was refused.
  promptPassword(name: string, error?: string): Promise<string | null>;
  askKeep(name: string): Promise<KeepAnswer>;
}

export type ProtectionChoice = { params: EncryptionParams | null } | "cancel";

// Protection of the written file. Without it a save writes what it renders
// and leaves the tab's protection records as they are.
export interface ProtectionHooks {
  forSave(tab: DocumentTab, prompts: ProtectionPrompts): Promise<ProtectionChoice>;
  // The save drops the file's protection, so it must write even without edits.
  dropsProtection(tab: DocumentTab): boolean;
  // The tab records that describe the file as written.
  patch(params: EncryptionParams | null): Pick<DocumentTab, "security" | "password" | "encryption">;
}

// The password loop at open. Without it a file is opened without a password.
export type OpenWithPassword = (path: string, bookmark: string | null, fns: OpenFunctions) => Promise<OpenOutcome>;

export interface SaveAsRequest {
  docId: number;
  tabPath: string | null;
  tabName: string;
  pageCount: number;
  format: string | null;
  useDefaultOptions: boolean;
  hasProtectionToLose: boolean;
}

export interface ExportDialogAnswer {
  format: string;
  options: ExportOptions;
}

export interface ExportJobRequest {
  format: string;
  outPath: string;
  options?: ExportOptions;
  sessionBytes?: Uint8Array | null;
}

// A note of the options dialog; a blocking one disables its confirm button.
export interface ExportDialogNote {
  text: string;
  blocksConfirm: boolean;
}

export interface ExportOptionsRequest {
  mode: "options";
  format: string;
  pageCount: number;
  note: ExportDialogNote | null;
}

export interface ExportPickerRequest {
  mode: "picker";
  format: "pdf";
  pageCount: number;
  note: ExportDialogNote | null;
  noteForFormat?: (format: string) => string | undefined;
}

export interface SaveAsCallbacks {
  guard(): boolean;
  // Both answer false when what the user typed could not be recorded; the
  // flow then stops, and the error is already shown. The first records
  // everything typed and not yet recorded (the editor's text, the placement,
  // the form values).
  settlePendingPlacement(): Promise<boolean | void>;
  applyPendingFormFills(): Promise<boolean>;
  pickPath(options: SaveDialogOptions): Promise<string | null>;
  // Whether the user lets the export replace these existing files.
  confirmReplace(paths: readonly string[]): Promise<boolean>;
  pathExists(path: string): Promise<boolean>;
  askOptions(request: ExportOptionsRequest): Promise<ExportDialogAnswer | null>;
  askFormat(request: ExportPickerRequest): Promise<ExportDialogAnswer | null>;
  preflight(sessionBytes: Uint8Array): Promise<Preflight>;
  bytes(): Promise<Uint8Array>;
  exportDocument(request: ExportJobRequest): Promise<ExportResult>;
  // False when the tab could not take the written file and stays on its own.
  onRetargetTab(path: string): Promise<boolean>;
  onDone(result: ExportResult, format: string): void;
  onError(message: string, kind: "no-text" | "error"): void;
}

export interface SaveAsOutcome {
  status: "exported" | "error" | "cancelled";
  retargeted: boolean;
  path?: string;
  format?: string;
}

// The export toast. Without it the controller shows a plain progress toast
// and no result.
export interface ExportToastHooks {
  preparing(): void;
  // Whether a job's progress shows now.
  busy?(): boolean;
  done(result: ExportResult, format: string): void;
  noText(message: string): void;
  clear(): void;
}

export type SaveAsFlow = (request: SaveAsRequest, callbacks: SaveAsCallbacks) => Promise<SaveAsOutcome>;

// The cloud copy of a tab.
export interface CloudHooks {
  pendingUploadQuestion(tab: DocumentTab): Promise<"close" | "cancel">;
  // Runs the write of a cloud tab's save, which replaces its cached copy
  // (the pending marker goes first); a failure fails the save.
  writeCachedCopy(tab: DocumentTab, write: () => Promise<void>): Promise<void>;
  uploadAfterSave(tab: DocumentTab, bytes: Uint8Array): void;
  moveLibraryEntry(docId: number, path: string): void;
  forgetDocument(docId: number): void;
  // An upload of the tab's saves has not reached the cloud yet.
  syncPending(tab: DocumentTab): boolean;
}

// The viewer, its search and the placement tools.
export interface ViewerHooks {
  // Commits the pending placement (only when it belongs to `docId`, when
  // given); false when it stays pending because its edit could not be recorded.
  settlePendingPlacement(docId?: number): Promise<boolean | void> | boolean | void;
  dropPendingPlacement(docId: number): void;
  // Applies the text of the document's in-place editor (open, or kept while
  // its page is not shown), after the text edit on its way; false when it was
  // refused (the text stays there).
  settleTextEditor(docId: number): Promise<boolean>;
  // Lets the text edit on its way land, then drops the editor's text.
  discardTextEditor(docId: number): Promise<void>;
  // Chooses a tool of the active tab (the placement tools' own rules).
  selectTool(tool: string | undefined): void;
  // The viewer's current scroll offsets, or null without a viewer.
  scrollOffsets(): { top: number; left: number } | null;
  restoreScroll(top: number, left: number): void;
  isSearchOpen(docId: number): boolean;
  rerunSearch(docId: number, info: DocInfo): void;
  cancelSearch(docId: number): void;
  purgeTextLayouts(docId: number): void;
  // The form layer reads the document's fields again (values were recorded).
  formFieldsStale(docId: number): void;
  // Text recognition of every page of the active document.
  recognizeAllPages(): void;
  // Resolves once the document's first page is on screen (or a while, at most).
  firstPageShown(docId: number): Promise<void>;
  // Asks the picture the viewer will show first for a document just opened.
  firstPageAhead(info: DocInfo): void;
}

type Subscription = Unlisten | Promise<Unlisten> | void;

// Start-up steps owned by other areas, run in the controller's order.
export interface StartupHooks {
  scheduleUpdateCheck(): Subscription;
  probeClipboard(): Promise<ClipboardKind>;
  readAccessToken(): Promise<unknown> | void;
  registerSignInLinks(): Subscription;
  registerExportListener(): Subscription;
  subscribeWizard(): Subscription;
  subscribeFileDrops(openPaths: (paths: string[]) => void): Subscription;
  registerKeys(): Subscription;
  // Every "menu" payload; routed by the menu's handler table.
  routeMenu(id: string): void;
}

export interface RegrantHooks {
  regrantFileAccess(name: string, oldPath: string, reopen: (path: string, bookmark: string) => void): Promise<"cancelled" | "reopened">;
}

// The creation flows (Create menu, Combine).
export interface CreationHooks {
  startCreate(kind: string): void;
  openCombineDialog(): void;
}

// E-signature requests (the online area).
export interface EsignHooks {
  startEsignatureRequest(): void;
}

// The Home tab's sections.
export interface HomeHooks {
  showSection(section: string): void;
}

export interface ControllerHooks {
  recentFiles?: RecentFilesStore;
  openWithPassword?: OpenWithPassword;
  protection?: ProtectionHooks;
  saveAsFlow?: SaveAsFlow;
  exportToast?: ExportToastHooks;
  cloud?: Partial<CloudHooks>;
  viewer?: Partial<ViewerHooks>;
  startup?: Partial<StartupHooks>;
  regrant?: RegrantHooks;
  creation?: CreationHooks;
  esign?: EsignHooks;
  home?: HomeHooks;
}
