// The application controller: the document tabs, the lifecycle of a document
// in the front end (open, save, save as, revert, close), the start sequence,
// the notices and the dialog slots. Plain TypeScript; the React root renders
// its snapshots and calls its operations.
//
// Flows interleave at every wait, so they read tabs through `tab(id)` (the
// latest state) after each one and stop when the tab is gone.

import * as client from "../bridge/client";
import { describeError } from "../bridge/errors";
import type { Unlisten } from "../bridge/invoke";
import { formatPageRange } from "../bridge/pageRange";
import type { DocInfo, EncryptionParams, ExportResult, SecurityInfo } from "../bridge/types";
import { EditPipeline, type PipelineHost, type TabPatch } from "../document/pipeline";
import { closeWithUnsavedPrompt } from "../document/prompts";
import { saveRenderedBytes } from "../document/saving";
import { claimOnce, runSequentially, settleBeforeSwitch } from "../document/tabHelpers";
import { INITIAL_LEFT_PANEL, panelForActivatedTab, type LeftPanel } from "./leftPanel";
import * as prefs from "./preferences";
import type { Theme } from "./preferences";
import { DialogRequest, type Pending } from "./dialogRequest";
import {
  NO_RECENT_FILES,
  type ClipboardKind,
  type ControllerHooks,
  type ExportDialogAnswer,
  type ExportJobRequest,
  type KeepAnswer,
  type OpenFunctions,
  type OpenOutcome,
  type PasswordPromptRequest,
  type ProtectionChoice,
  type RecentEntry,
  type SaveAsCallbacks,
  type SaveAsOutcome,
  type SaveAsRequest,
} from "./hooks";
import { Notices, type Notice, type NoticesState } from "./notices";
import { acceptedOpenPaths } from "./openPaths";
import { dialogs, PDF_FILTER, shell, type DocContext, type MessageOptions } from "../bridge/shell";
import { baseNameNoExt, hasProtectionToLose, INITIAL_TABS, newTab, tabsReducer, type DocumentTab, type TabId, type TabsAction, type TabsState } from "./tabs";
import { toastRank, type ToastContent } from "./toasts";

export const OPEN_FALLBACK = "Couldn't open this PDF. Try another copy of the file.";
export const PICKER_FALLBACK = "Couldn't open the file picker. Please try again.";
export const SAVE_FALLBACK = "Couldn't save this PDF. Try Save As to choose another folder.";
export const EXPORT_FALLBACK = "Couldn't export this document. Try another format or save location.";
export const REVERT_FALLBACK = "Couldn't reload the saved PDF. Check that the file is still available and try again.";
export const PRINT_FALLBACK = "Couldn't prepare this document for printing. Please try again.";
export const PRINT_PAGES_FALLBACK = "Couldn't prepare these pages for printing. Please try again.";

const BOOKMARK_UNRESOLVED = "security-scoped bookmark could not be resolved";

export interface ControllerSnapshot {
  tabs: TabsState;
  recents: readonly RecentEntry[];
  theme: Theme;
  clipboardKind: ClipboardKind;
  storeBuild: boolean;
  appVersion: string | null;
  notices: NoticesState;
  toasts: readonly (ToastContent & { key: string })[];
  dialogs: Readonly<Record<string, Pending<object> | null>>;
  leftPanel: LeftPanel;
  toolsOpen: boolean;
  toolsHintDismissed: boolean;
  attachmentsOpen: boolean;
  esignOpen: boolean;
  editEpoch: number;
}

export interface ControllerOptions {
  now?: () => number;
  log?: (message: string, detail?: unknown) => void;
}

type Listener = () => void;

function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

function messageText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : "";
}

export class AppController implements PipelineHost {
  readonly pipeline: EditPipeline;
  private state: TabsState = INITIAL_TABS;
  private recents: RecentEntry[];
  private theme: Theme = prefs.readStoredTheme();
  private clipboardKind: ClipboardKind = "none";
  private storeBuild = false;
  private appVersion: string | null = null;
  private leftPanel: LeftPanel = INITIAL_LEFT_PANEL;
  private toolsOpen = prefs.readToolsOpen();
  private toolsHintDismissed = false;
  private attachmentsOpen = false;
  private esignOpen = false;
  private readonly toastMap = new Map<string, ToastContent>();
  private readonly notices = new Notices(() => this.refresh());
  private readonly slots = new Map<string, DialogRequest<object, unknown>>();
  private readonly slotState: Record<string, Pending<object> | null> = {};
  readonly passwordPrompt: DialogRequest<PasswordPromptRequest, string>;

  private readonly openingPaths = new Set<string>();
  private readonly quitInProgress = { current: false };
  private lastHasDirty: boolean;
  private lastContext: DocContext;
  private lastActive: TabId = "home";
  private scrollFrame: number | null = null;
  private lastMenuRecents = "[]";
  private readonly unlisteners: Unlisten[] = [];
  private readonly listeners = new Set<Listener>();
  private snapshot: ControllerSnapshot | null = null;
  private started = false;
  private disposed = false;
  private readonly now: () => number;
  private readonly logFn: (message: string, detail?: unknown) => void;

  constructor(
    private readonly hooks: ControllerHooks = {},
    options: ControllerOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.logFn = options.log ?? ((m, d) => console.warn(m, d ?? ""));
    this.pipeline = new EditPipeline(this);
    this.passwordPrompt = this.dialogSlot<PasswordPromptRequest, string>("password");
    this.recents = this.recentStore().list();
    this.lastHasDirty = false;
    this.lastContext = this.docContext();
  }

  // ---- snapshots for the view ----

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ControllerSnapshot => {
    if (!this.snapshot) {
      this.snapshot = {
        tabs: this.state,
        recents: this.recents,
        theme: this.theme,
        clipboardKind: this.clipboardKind,
        storeBuild: this.storeBuild,
        appVersion: this.appVersion,
        notices: this.notices.state,
        toasts: [...this.toastMap]
          .map(([key, toast]) => ({ ...toast, key }))
          .sort((a, b) => toastRank(a.key) - toastRank(b.key)),
        dialogs: { ...this.slotState },
        leftPanel: this.leftPanel,
        toolsOpen: this.toolsOpen,
        toolsHintDismissed: this.toolsHintDismissed,
        attachmentsOpen: this.attachmentsOpen,
        esignOpen: this.esignOpen,
        editEpoch: this.pipeline.editEpoch,
      };
    }
    return this.snapshot;
  };

  get tabsState(): TabsState {
    return this.state;
  }

  activeTab(): DocumentTab | null {
    const a = this.state.active;
    return a === "home" ? null : this.tab(a);
  }

  // After every change: the effects that follow a render.
  private refresh(): void {
    this.snapshot = null;
    if (this.disposed) return;
    this.afterChange();
    for (const l of this.listeners) l();
  }

  private afterChange(): void {
    const anyDirty = this.state.tabs.some((t) => t.dirty);
    if (anyDirty !== this.lastHasDirty) {
      this.lastHasDirty = anyDirty;
      shell.setHasDirty(anyDirty).catch((e) => this.log("set_has_dirty failed", e));
    }
    const ctx = this.docContext();
    const last = this.lastContext;
    if ((Object.keys(ctx) as (keyof DocContext)[]).some((k) => ctx[k] !== last[k])) {
      this.lastContext = ctx;
      shell.setDocContext(ctx).catch((e) => this.log("set_doc_context failed", e));
    }
    if (this.state.active !== this.lastActive) {
      this.lastActive = this.state.active;
      this.onActiveChanged();
    }
    if (this.activeTab() && this.toolsOpen) this.toolsHintDismissed = true;
  }

  private docContext(): DocContext {
    const tab = this.activeTab();
    const undo = tab ? this.pipeline.undoRedoState(tab.docId) : { canUndo: false, canRedo: false };
    return {
      hasDoc: !!tab,
      dirty: !!tab?.dirty,
      canUndo: undo.canUndo,
      canRedo: undo.canRedo,
      canRevert: !!tab && tab.dirty && tab.path !== null,
      hasPath: !!tab && tab.path !== null,
      clipboardKind: this.clipboardKind,
    };
  }

  private onActiveChanged(): void {
    const raf = globalThis.cancelAnimationFrame;
    if (this.scrollFrame !== null && raf) raf(this.scrollFrame);
    this.scrollFrame = null;
    const tab = this.activeTab();
    if (!tab) return;
    const searchOpen = this.hooks.viewer?.isSearchOpen?.(tab.docId) ?? false;
    this.leftPanel = panelForActivatedTab(this.leftPanel, searchOpen);
    const restore = this.hooks.viewer?.restoreScroll;
    if (restore && globalThis.requestAnimationFrame) {
      const { docId } = tab;
      this.scrollFrame = globalThis.requestAnimationFrame(() => {
        this.scrollFrame = null;
        const t = this.tab(docId);
        if (t && this.state.active === docId) restore(t.scrollTop, t.scrollLeft);
      });
    }
  }

  private dispatch(action: TabsAction): void {
    const next = tabsReducer(this.state, action);
    if (next === this.state) return;
    this.state = next;
    this.refresh();
  }

  // ---- PipelineHost ----

  tab(docId: number): DocumentTab | null {
    return this.state.tabs.find((t) => t.docId === docId) ?? null;
  }

  activeDocId(): number | null {
    return this.state.active === "home" ? null : this.state.active;
  }

  updateTab(docId: number, patch: TabPatch | Partial<DocumentTab>): void {
    const { dirty, ...rest } = patch as Partial<DocumentTab>;
    if (Object.keys(rest).length > 0) this.dispatch({ type: "update", docId, patch: rest });
    if (dirty !== undefined) this.dispatch({ type: "setDirty", docId, dirty });
  }

  showError(message: string): void {
    this.setError(message);
  }

  showSuccess(message: string): void {
    this.setSuccessToast(message);
  }

  rerunSearch(docId: number, info: DocInfo): void {
    this.hooks.viewer?.rerunSearch?.(docId, info);
  }

  log(message: string, detail?: unknown): void {
    this.logFn(message, detail);
  }

  // Busy sets, sessions or the edit epoch changed.
  changed(): void {
    this.refresh();
  }

  // ---- notices, toasts and dialog slots ----

  setError = (message: string | null | undefined): void => this.notices.setError(message);
  setSuccessToast = (message: string | null | undefined): void => this.notices.setSuccessToast(message);
  showNotice = (notice: Notice | null | undefined): void => this.notices.showNotice(notice);

  // A toast of another flow (progress, offers), under its own key; null removes it.
  setToast(key: string, toast: ToastContent | null): void {
    if (toast) this.toastMap.set(key, toast);
    else this.toastMap.delete(key);
    this.refresh();
  }

  // The request slot of one dialog kind; the view shows its pending request.
  dialogSlot<P extends object, A>(kind: string): DialogRequest<P, A> {
    let slot = this.slots.get(kind);
    if (!slot) {
      slot = new DialogRequest<object, unknown>((current) => {
        this.slotState[kind] = current;
        this.refresh();
      });
      this.slots.set(kind, slot);
      this.slotState[kind] = null;
    }
    return slot as unknown as DialogRequest<P, A>;
  }

  private async messageBox(message: string, options: MessageOptions): Promise<string | null> {
    try {
      return await dialogs.message(message, options);
    } catch (e) {
      this.log("message box failed", e);
      return null;
    }
  }

  // ---- chrome state ----

  selectTool(tool: string | undefined): void {
    const tab = this.activeTab();
    if (!tab) return;
    // The tools panel's "extract" entry opens the organise grid.
    if (tool === "extract") tool = "organize-pages";
    this.dispatch({ type: "selectTool", tool: tab.activeTool === tool ? undefined : tool });
  }

  setLeftPanel(panel: LeftPanel): void {
    if (panel === this.leftPanel) return;
    this.leftPanel = panel;
    this.refresh();
  }

  get currentLeftPanel(): LeftPanel {
    return this.leftPanel;
  }

  // The Tools toggles: flips and stores the preference.
  toggleToolsOpen(): void {
    this.toolsOpen = prefs.toggleToolsOpen(this.toolsOpen);
    this.refresh();
  }

  // Opens the Tools panel without storing the preference.
  openToolsPanel(): void {
    if (this.toolsOpen) return;
    this.toolsOpen = true;
    this.refresh();
  }

  dismissToolsHint(): void {
    this.toolsHintDismissed = true;
    this.refresh();
  }

  setAttachmentsOpen(open: boolean): void {
    this.attachmentsOpen = open;
    this.refresh();
  }

  setEsignOpen(open: boolean): void {
    this.esignOpen = open;
    this.refresh();
  }

  toggleTheme(): void {
    this.themeChanged(prefs.toggleTheme());
  }

  setTheme(theme: Theme): void {
    prefs.applyTheme(theme);
    this.themeChanged(theme);
  }

  private themeChanged(theme: Theme): void {
    if (theme === this.theme) return;
    this.theme = theme;
    this.refresh();
    this.pushTheme();
  }

  private pushTheme(): void {
    shell.setThemeChecked(this.theme).catch((e) => this.log("set_theme_checked failed", e));
  }

  reorderTabs(from: number, to: number): void {
    this.dispatch({ type: "reorder", from, to });
  }

  // ---- recent files ----

  private recentStore() {
    return this.hooks.recentFiles ?? NO_RECENT_FILES;
  }

  reloadRecents(): void {
    this.recents = this.recentStore().list();
    this.refresh();
    const menu = JSON.stringify(this.recents.map((r) => [r.path, r.name]));
    if (menu !== this.lastMenuRecents) {
      this.lastMenuRecents = menu;
      this.pushRecents();
    }
  }

  // Empties the recent files; the menu gets the empty list.
  clearRecents(): void {
    this.recentStore().clear();
    this.reloadRecents();
  }

  private pushRecents(): void {
    const recents = this.recents.map((r) => ({ path: r.path, name: r.name }));
    shell.updateRecentsMenu(recents).catch((e) => this.log("update_recents_menu failed", e));
  }

  // A failed open drops the entry only when the file is gone; a passing
  // failure (a busy engine, a slow disk) keeps it.
  private async forgetRecentIfMissing(path: string, bookmark: string | null): Promise<void> {
    let exists = true;
    try {
      exists = await client.pathExists(path, bookmark);
    } catch {
      return;
    }
    if (!exists) {
      this.recentStore().remove(path);
      this.reloadRecents();
    }
  }

  // ---- switching ----

  private saveOutgoingScroll = (docId: number): void => {
    const offsets = this.hooks.viewer?.scrollOffsets?.();
    if (offsets && this.tab(docId)) this.updateTab(docId, { scrollTop: offsets.top, scrollLeft: offsets.left });
  };

  private async settleOutgoing(): Promise<void> {
    await settleBeforeSwitch(this.state.active, {
      settlePendingPlacement: () => this.hooks.viewer?.settlePendingPlacement?.(),
      saveOutgoingScroll: this.saveOutgoingScroll,
    });
  }

  async activateTab(id: TabId): Promise<void> {
    if (id === this.state.active) return;
    if (id !== "home" && !this.tab(id)) return;
    await this.settleOutgoing();
    this.dispatch({ type: "activate", id });
  }

  // ---- opening ----

  private openFunctions(): OpenFunctions {
    return {
      openDocument: (path, bookmark, password) => client.openDocument(path, bookmark, password),
      readDocumentBytes: (path, bookmark) => client.readDocumentBytes(path, bookmark),
      readSecurityInfo: (bytes) => client.readSecurityInfo(bytes),
      decryptDocumentBytes: (bytes, password) => client.decryptDocumentBytes(bytes, password),
      promptPassword: (request) => this.passwordPrompt.request(request),
    };
  }

  private async openThroughPasswordLoop(path: string, bookmark: string | null): Promise<OpenOutcome> {
    const fns = this.openFunctions();
    if (this.hooks.openWithPassword) return this.hooks.openWithPassword(path, bookmark, fns);
    const info = await fns.openDocument(path, bookmark, null);
    return { info, password: null, decrypted: null };
  }

  async onOpenPath(path: string, bookmark?: string | null, callback?: (docId: number) => void): Promise<void> {
    const existing = this.state.tabs.find((t) => t.path === path);
    if (existing) {
      await this.activateTab(existing.docId);
      callback?.(existing.docId);
      return;
    }
    if (this.openingPaths.has(path)) return;
    this.openingPaths.add(path);
    let openedId: number | null = null;
    let tabShown = false;
    try {
      const outcome = await this.openThroughPasswordLoop(path, bookmark ?? null);
      if (outcome === "cancelled") return;
      const { info } = outcome;
      openedId = info.doc_id;
      await this.settleOutgoing();
      const name = baseNameNoExt(path);
      let tabBookmark = bookmark ?? undefined;
      if (!tabBookmark) {
        try {
          tabBookmark = await client.makeSecurityBookmark(path);
        } catch (e) {
          this.log("makeSecurityBookmark failed", e);
          tabBookmark = undefined;
        }
      }
      this.recentStore().record({ path, name, pageCount: info.page_count, bookmark: tabBookmark }, this.now());
      this.reloadRecents();
      if (outcome.decrypted) this.pipeline.seedSession(info.doc_id, outcome.decrypted);
      const tab = newTab(info, path, name, false);
      if (tabBookmark) tab.bookmark = tabBookmark;
      if (outcome.password) tab.password = outcome.password;
      if (outcome.security) tab.security = outcome.security;
      this.dispatch({ type: "open", tab });
      tabShown = true;
      callback?.(info.doc_id);
      this.setError(null);
      this.afterOpen(info.doc_id, path, tabBookmark ?? null);
    } catch (error) {
      if (openedId !== null && !tabShown) {
        // The engine holds a document no tab shows.
        this.pipeline.forgetDocument(openedId);
        client.closeDocument(openedId).catch((e) => this.log("close failed", e));
      }
      if (messageText(error).includes(BOOKMARK_UNRESOLVED) && this.hooks.regrant) {
        const regrant = this.hooks.regrant;
        this.openingPaths.delete(path);
        await regrant.regrantFileAccess(baseNameNoExt(path), path, (p, b) => {
          this.openingPaths.delete(path);
          void this.onOpenPath(p, b);
        });
        return;
      }
      await this.forgetRecentIfMissing(path, bookmark ?? null);
      this.setError(describeError(error, OPEN_FALLBACK));
    } finally {
      this.openingPaths.delete(path);
    }
  }

  // After the tab shows: the file's size and the recent-file thumbnail.
  private afterOpen(docId: number, path: string, bookmark: string | null): void {
    client.fileSize(path, bookmark).then(
      (size) => {
        this.recentStore().setSize(path, size);
        this.reloadRecents();
      },
      () => {},
    );
    client.saveRecentThumb(docId, path).then(
      () => this.reloadRecents(),
      (e) => this.log("saveRecentThumb failed", e),
    );
  }

  // Files opened from the system or dropped: each accepted path opens at once.
  openPaths(entries: readonly unknown[]): void {
    for (const path of acceptedOpenPaths(entries)) void this.onOpenPath(path);
  }

  openDroppedPaths(paths: readonly string[]): void {
    for (const path of paths) if (/\.pdf$/i.test(path)) void this.onOpenPath(path);
  }

  async openFromPicker(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await dialogs.open({ multiple: false, filters: [PDF_FILTER] });
    } catch (e) {
      this.setError(describeError(e, PICKER_FALLBACK));
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await this.onOpenPath(path);
  }

  async openBytesTab(bytes: Uint8Array, name: string, options: { rethrow?: boolean } = {}): Promise<number | undefined> {
    try {
      const info = await client.openDocumentBytes(bytes, null);
      await this.settleOutgoing();
      this.pipeline.seedSession(info.doc_id, bytes);
      this.dispatch({ type: "open", tab: newTab(info, null, name, true) });
      this.pipeline.editEpoch++;
      this.setError(null);
      return info.doc_id;
    } catch (error) {
      this.setError(describeError(error, OPEN_FALLBACK));
      if (options.rethrow) throw error;
      return undefined;
    }
  }

  // ---- saving ----

  private protectionPrompts() {
    return {
      promptPassword: async (name: string) => {
        return this.passwordPrompt.request({
          title: "Password Required",
          message: `Re-enter the password for "${name}" to keep it protected.`,
        });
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
    const tab = this.activeTab();
    if (!tab) return;
    if (tab.path === null) await this.saveAsPdfForTab(tab.docId, tab);
    else await this.saveDocumentTab(tab.docId, tab.path, tab.bookmark ?? null);
  }

  async saveDocumentTab(docId: number, path: string, bookmark: string | null | undefined): Promise<boolean> {
    if (this.pipeline.refuseIfTextEditBusy(docId)) return false;
    const tab = this.tab(docId);
    if (!tab) return false;
    const choice = await this.protectionForSave(tab);
    if (choice === "cancel") return false;
    const params = choice.params;
    const drops = !params && !!this.hooks.protection?.dropsProtection(tab);
    let encryptFailed = false;
    let transform: ((bytes: Uint8Array) => Promise<Uint8Array>) | undefined;
    if (params) {
      transform = async (bytes) => {
        try {
          return await client.encryptPdfBytes(bytes, params);
        } catch (e) {
          encryptFailed = true;
          throw e;
        }
      };
    } else if (drops) {
      transform = async (bytes) => bytes;
    }
    const session = this.pipeline.editSessions.get(docId);
    let written = null as Uint8Array | null;
    const outcome = await saveRenderedBytes(
      session,
      path,
      {
        readDocumentBytes: this.readDecrypted(docId),
        saveDocument: async (p, bytes, b) => {
          await client.saveDocument(p, bytes, b);
          written = bytes;
        },
      },
      bookmark,
      transform,
    );
    if (!outcome.ok) {
      this.setError(describeError(outcome.error, SAVE_FALLBACK, "save"));
      if (encryptFailed && this.tab(docId)) this.updateTab(docId, { encryption: undefined });
      return false;
    }
    const latest = this.tab(docId);
    if (!latest) return true;
    this.updateTab(docId, { dirty: false });
    if ((session || transform) && this.hooks.protection) this.updateTab(docId, this.hooks.protection.patch(params));
    if (latest.vault && written) this.hooks.cloud?.uploadAfterSave?.(latest, written);
    return true;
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
    const state = { applied: undefined as EncryptionParams | null | undefined, carriedProtection: false };
    const callbacks = this.saveAsCallbacks(docId, state);
    try {
      if (this.hooks.saveAsFlow) return await this.hooks.saveAsFlow(request, callbacks);
      return await this.saveAsPdfCopy(request, callbacks);
    } catch (error) {
      this.setError(describeError(error, SAVE_FALLBACK, "save"));
      return { status: "error", retargeted: false };
    }
  }

  private saveAsCallbacks(
    docId: number,
    state: { applied: EncryptionParams | null | undefined; carriedProtection: boolean },
  ): SaveAsCallbacks {
    const exportSlot = this.dialogSlot<object, ExportDialogAnswer>("exportOptions");
    return {
      guard: () => this.pipeline.refuseIfTextEditBusy(docId),
      settlePendingPlacement: async () => {
        await this.hooks.viewer?.settlePendingPlacement?.();
      },
      applyPendingFormFills: () => this.pipeline.applyPendingFormFills(docId),
      pickPath: async (options) => dialogs.save(options),
      askOptions: (req) => exportSlot.request(req),
      askFormat: (req) => exportSlot.request(req),
      preflight: (bytes) => client.preflight(bytes),
      bytes: () => this.currentDecryptedBytes(docId),
      exportDocument: (req) => this.exportForSaveAs(docId, req, state),
      onRetargetTab: (path) => this.retargetTab(docId, path, state.applied),
      onDone: () => {},
      onError: (error, kind) => {
        if (kind !== "no-text") this.setError(describeError(error, EXPORT_FALLBACK, "save"));
        if (state.carriedProtection && this.tab(docId)) this.updateTab(docId, { encryption: undefined });
      },
    };
  }

  // The document's current bytes, decrypted; refreshes the tab's protection
  // record on the way when the file had to be read.
  private async currentDecryptedBytes(docId: number): Promise<Uint8Array> {
    const tab = this.tab(docId);
    if (!tab) throw new Error(`unknown doc_id ${docId}`);
    const session = this.pipeline.editSessions.get(docId);
    if (session) return session.render();
    if (!tab.path) throw new Error("bytesForSaveAs: no session and no path to read from");
    const stored = await client.readDocumentBytes(tab.path, tab.bookmark ?? null);
    let security: SecurityInfo | undefined;
    try {
      security = await client.readSecurityInfo(stored);
    } catch (e) {
      this.log("readSecurityInfo failed", e);
    }
    if (security && this.tab(docId)) this.updateTab(docId, { security });
    return client.decryptDocumentBytes(stored, this.tab(docId)?.password ?? tab.password ?? "");
  }

  private async exportForSaveAs(
    docId: number,
    req: ExportJobRequest,
    state: { applied: EncryptionParams | null | undefined; carriedProtection: boolean },
  ): Promise<ExportResult> {
    let encryption: EncryptionParams | null = null;
    if (req.format === "pdf" || req.format === "pdf_optimized") {
      const tab = this.tab(docId);
      if (!tab) throw new Error(`unknown doc_id ${docId}`);
      const choice = await this.protectionForSave(tab);
      if (choice === "cancel") throw new Error("cancelled");
      encryption = choice.params;
      state.applied = choice.params;
      state.carriedProtection = !!choice.params;
    }
    this.setToast("export", { tone: "info", message: "Preparing…", progress: "indeterminate", className: "toast-export-body" });
    try {
      return await client.exportDocument({ docId, sessionBytes: req.sessionBytes ?? null, format: req.format, options: req.options, outPath: req.outPath, encryption });
    } finally {
      this.setToast("export", null);
    }
  }

  private async retargetTab(docId: number, path: string, applied: EncryptionParams | null | undefined): Promise<void> {
    let bookmark: string | undefined;
    try {
      bookmark = await client.makeSecurityBookmark(path);
    } catch (e) {
      this.log("makeSecurityBookmark failed", e);
    }
    const tab = this.tab(docId);
    if (!tab) return;
    const name = baseNameNoExt(path);
    this.updateTab(docId, { path, name, bookmark, vault: undefined });
    if (applied !== undefined && this.hooks.protection) this.updateTab(docId, this.hooks.protection.patch(applied));
    this.updateTab(docId, { dirty: false });
    this.recentStore().record({ path, name, pageCount: tab.docInfo.page_count, bookmark }, this.now());
    this.reloadRecents();
    this.hooks.cloud?.moveLibraryEntry?.(docId, path);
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
    await cb.settlePendingPlacement();
    await cb.applyPendingFormFills();
    const suggested = req.tabPath ?? (/\.pdf$/i.test(req.tabName) ? req.tabName : `${req.tabName}.pdf`);
    const path = await cb.pickPath({ defaultPath: suggested, filters: [PDF_FILTER] });
    if (!path) return { status: "cancelled", retargeted: false };
    const tab = this.tab(req.docId);
    if (!tab) return { status: "cancelled", retargeted: false };
    const choice = await this.protectionForSave(tab);
    if (choice === "cancel") return { status: "cancelled", retargeted: false };
    try {
      let bytes = await cb.bytes();
      if (choice.params) bytes = await client.encryptPdfBytes(bytes, choice.params);
      await client.saveDocument(path, bytes, null);
    } catch (error) {
      this.setError(describeError(error, SAVE_FALLBACK, "save"));
      if (choice.params && this.tab(req.docId)) this.updateTab(req.docId, { encryption: undefined });
      return { status: "error", retargeted: false };
    }
    await this.retargetTab(req.docId, path, this.hooks.protection ? choice.params : undefined);
    return { status: "exported", retargeted: true, path };
  }

  async saveAsPdfForTab(docId: number, tab: DocumentTab): Promise<boolean> {
    const outcome = await this.saveAsTab(docId, tab, "pdf", false);
    if (outcome.status !== "exported") return false;
    if (outcome.retargeted) return true;
    this.slots.get("exportResult")?.cancel();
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
    const latest = this.tab(docId);
    if (!latest) return;
    await closeWithUnsavedPrompt(latest.dirty, {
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
    if (this.state.active === docId) this.hooks.viewer?.dropPendingPlacement?.(docId);
    this.dispatch({ type: "close", docId });
    try {
      await client.closeDocument(docId);
    } catch (e) {
      this.log("close failed", e);
    }
    this.hooks.viewer?.cancelSearch?.(docId);
    this.pipeline.forgetDocument(docId);
    this.hooks.viewer?.purgeTextLayouts?.(docId);
    this.hooks.cloud?.forgetDocument?.(docId);
    this.refresh();
  }

  async closeAllForQuit(): Promise<void> {
    if (!claimOnce(this.quitInProgress)) return;
    try {
      const dirty = this.state.tabs.filter((t) => t.dirty).map((t) => t.docId);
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
    const active = this.activeTab();
    if (!active) return;
    const docId = active.docId;
    if (this.pipeline.refuseIfCompressing(docId) || this.pipeline.refuseIfTextEditBusy(docId)) return;
    if (!active.dirty || active.path === null) return;
    const answer = await this.messageBox(
      `Revert to the last saved version of "${active.name}"? Your unsaved changes will be lost.`,
      { title: "Revert Document", kind: "warning", buttons: ["Revert", "Cancel"] },
    );
    if (answer !== "Revert") return;
    try {
      await this.pipeline.runExclusive(docId, async () => {
        const tab = this.tab(docId);
        if (!tab || tab.path === null) return;
        const bytes = await this.readDecrypted(docId)(tab.path, tab.bookmark ?? null);
        const info = await client.reloadDocument(docId, bytes);
        if (!this.tab(docId)) return;
        this.hooks.viewer?.dropPendingPlacement?.(docId);
        this.pipeline.pendingFormFills.delete(docId);
        this.pipeline.replaceSession(docId, bytes, info, false);
        this.updateTab(docId, { encryption: undefined, dirty: false });
        this.hooks.viewer?.purgeTextLayouts?.(docId);
      });
    } catch (error) {
      this.setError(describeError(error, REVERT_FALLBACK));
    }
  }

  private async print(tab: DocumentTab, range: string | null, fallback: string): Promise<void> {
    try {
      await shell.openPrintWindow({
        docId: tab.docId,
        pageCount: tab.docInfo.page_count,
        pageSizes: tab.docInfo.page_sizes.map((s) => [s.width_pts, s.height_pts]),
        range,
      });
    } catch (error) {
      this.setError(describeError(error, fallback));
    }
  }

  async printActiveTab(): Promise<void> {
    const tab = this.activeTab();
    if (tab) await this.print(tab, null, PRINT_FALLBACK);
  }

  async printSelectedPages(docId: number, indices: readonly number[]): Promise<void> {
    const tab = this.tab(docId);
    if (tab) await this.print(tab, formatPageRange(indices), PRINT_PAGES_FALLBACK);
  }

  // ---- start and end ----

  private async keep(sub: Unlisten | Promise<Unlisten> | void, what: string): Promise<void> {
    if (!sub) return;
    try {
      const unlisten = await sub;
      if (this.disposed) unlisten();
      else this.unlisteners.push(unlisten);
    } catch (e) {
      this.log(`${what} failed`, e);
    }
  }

  // Reads what the system clipboard holds now (menus that offer a paste ask
  // again when they open, since copying inside the window moves no focus).
  async probeClipboard(): Promise<void> {
    const probe = this.hooks.startup?.probeClipboard;
    if (!probe) return;
    let kind: ClipboardKind = "none";
    try {
      kind = await probe();
    } catch {
      kind = "none";
    }
    if (kind !== this.clipboardKind) {
      this.clipboardKind = kind;
      this.refresh();
    }
  }

  // The front end's start-up steps, in order, after the first render.
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const s = this.hooks.startup ?? {};
    try {
      await shell.appReady();
    } catch (e) {
      this.log("app_ready failed", e);
    }
    try {
      const config = await shell.getAppConfig();
      this.storeBuild = config.storeBuild === true;
      this.appVersion = typeof config.appVersion === "string" ? config.appVersion : null;
      this.refresh();
    } catch {
      // ignored
    }
    await this.keep(s.scheduleUpdateCheck?.(), "scheduleUpdateCheck");
    if (s.probeClipboard) {
      void this.probeClipboard();
      const onFocus = () => void this.probeClipboard();
      window.addEventListener("focus", onFocus);
      this.unlisteners.push(() => window.removeEventListener("focus", onFocus));
    }
    void Promise.resolve(s.readAccessToken?.()).catch((e) => this.log("readAccessToken failed", e));
    await this.keep(s.registerSignInLinks?.(), "registerSignInLinks");
    await this.keep(s.registerExportListener?.(), "registerExportListener");
    // Listening before draining: a file opened in between is not lost (the
    // open dedupe drops one that arrives both ways).
    await this.keep(shell.onOpenFiles((paths) => this.openPaths(paths)), "open-files subscription");
    try {
      this.openPaths(await shell.takePendingOpenFiles());
    } catch (e) {
      this.log("take_pending_open_files failed", e);
    }
    await this.keep(shell.onCloseRequested(() => void this.closeAllForQuit()), "close-requested subscription");
    await this.keep(s.subscribeWizard?.(), "subscribeWizard");
    await this.keep(s.subscribeFileDrops?.((paths) => this.openDroppedPaths(paths)), "subscribeFileDrops");
    await this.keep(s.registerKeys?.(), "registerKeys");
    await this.keep(shell.onMenu((id) => this.hooks.startup?.routeMenu?.(id)), "menu subscription");
    this.lastMenuRecents = JSON.stringify(this.recents.map((r) => [r.path, r.name]));
    this.pushRecents();
    this.pushTheme();
  }

  dispose(): void {
    this.disposed = true;
    this.notices.dispose();
    for (const u of this.unlisteners.splice(0)) u();
    for (const slot of this.slots.values()) slot.cancel();
  }
}
