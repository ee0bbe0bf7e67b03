// The application controller, composed of its parts: the tabs, the document
// flows, the workspace, the recent files, the notices, the dialog slots and
// the start-up. Each part owns its slice of the snapshot; a feature area
// plugs its flows in at the hooks (`plug`) and keeps its own state in a slice
// of its own (`slice`). Plain TypeScript; the React root renders the
// snapshots and calls the operations.

import type { DocInfo } from "../bridge/types";
import { shell, type DocContext } from "../bridge/shell";
import { EditPipeline, type PipelineHost, type TabPatch } from "../document/pipeline";
import type { DialogRequest } from "./dialogRequest";
import { DialogSlots, type DialogsSlice } from "./dialogSlots";
import { DocumentFlows } from "./documents";
import type { ControllerHooks, PasswordPromptRequest, SaveAsOutcome } from "./hooks";
import type { LeftPanel } from "./leftPanel";
import { Notices, type Notice, type NoticesSlice } from "./notices";
import type { Theme } from "./preferences";
import { Recents, type RecentsSlice } from "./recents";
import { Slice } from "./slice";
import { Startup, type AppSlice } from "./startup";
import { Tabs, type DocumentTab, type TabId, type TabsSlice, type TabsState } from "./tabs";
import type { PlannedWrite } from "../signing/keepSigned";
import type { ToastContent } from "./toasts";
import { Workspace, type WorkspaceSlice } from "./workspace";

export {
  EXPORT_FALLBACK,
  OPEN_FALLBACK,
  PICKER_FALLBACK,
  PRINT_FALLBACK,
  PRINT_PAGES_FALLBACK,
  REVERT_FALLBACK,
  SAVE_FALLBACK,
} from "./documentTexts";

export type ControllerSnapshot = TabsSlice &
  RecentsSlice &
  WorkspaceSlice &
  AppSlice &
  NoticesSlice &
  DialogsSlice & {
    editEpoch: number;
    // The slices of the feature areas, by key.
    areas: Readonly<Record<string, unknown>>;
  };

export interface ControllerOptions {
  now?: () => number;
  log?: (message: string, detail?: unknown) => void;
}

type Listener = () => void;

// Hook groups whose members merge when several areas plug into them.
const GROUPS = new Set<keyof ControllerHooks>(["cloud", "viewer", "startup"]);

function mergeHooks(into: ControllerHooks, more: ControllerHooks): void {
  for (const key of Object.keys(more) as (keyof ControllerHooks)[]) {
    const value = more[key];
    if (value === undefined) continue;
    const merged = GROUPS.has(key) ? { ...(into[key] as object | undefined), ...(value as object) } : value;
    (into as Record<string, unknown>)[key] = merged;
  }
}

export class AppController implements PipelineHost {
  readonly pipeline: EditPipeline;
  readonly tabs: Tabs;
  readonly documents: DocumentFlows;
  readonly workspace: Workspace;
  readonly recents: Recents;
  readonly notices: Notices;
  readonly dialogs: DialogSlots;
  readonly startup: Startup;
  readonly passwordPrompt: DialogRequest<PasswordPromptRequest, string>;

  private readonly hooks: ControllerHooks = {};
  private readonly areaSlices = new Map<string, Slice<object>>();
  private lastHasDirty = false;
  private longJobToast = false;
  private lastContext: DocContext;
  private readonly listeners = new Set<Listener>();
  private snapshot: ControllerSnapshot | null = null;
  private snapshotOf: readonly object[] = [];
  private disposed = false;
  private readonly now: () => number;
  private readonly logFn: (message: string, detail?: unknown) => void;

  constructor(hooks: ControllerHooks = {}, options: ControllerOptions = {}) {
    mergeHooks(this.hooks, hooks);
    this.now = options.now ?? Date.now;
    this.logFn = options.log ?? ((m, d) => console.warn(m, d ?? ""));
    const notify = () => this.refresh();
    const log = (m: string, d?: unknown) => this.log(m, d);
    this.pipeline = new EditPipeline(this);
    this.tabs = new Tabs(notify, () => this.hooks.viewer, (docId) => this.documents.settlePending(docId, "leave"));
    this.workspace = new Workspace(notify, this.tabs, log);
    this.recents = new Recents(notify, () => this.hooks.recentFiles, log);
    this.notices = new Notices(notify);
    this.dialogs = new DialogSlots(notify);
    this.startup = new Startup(notify, () => this.hooks.startup ?? {}, log);
    this.passwordPrompt = this.dialogs.slot<PasswordPromptRequest, string>("password");
    this.documents = new DocumentFlows({
      tabs: this.tabs,
      recents: this.recents,
      notices: this.notices,
      dialogs: this.dialogs,
      pipeline: this.pipeline,
      passwordPrompt: this.passwordPrompt,
      hooks: () => this.hooks,
      now: () => this.now(),
      log,
      changed: notify,
    });
    this.lastContext = this.docContext();
  }

  // ---- feature areas ----

  // Plugs a feature area's flows in at the hooks; the members of the hook
  // groups (viewer, startup, cloud) merge with those plugged before.
  plug(hooks: ControllerHooks): void {
    mergeHooks(this.hooks, hooks);
    if (hooks.recentFiles) this.recents.reread();
  }

  // A feature area's own slice of the snapshot, under `areas[key]`.
  slice<S extends object>(key: string, initial: S): Slice<S> {
    if (this.areaSlices.has(key)) throw new Error(`a slice named ${key} exists`);
    const slice = new Slice<S>(initial, () => this.refresh());
    this.areaSlices.set(key, slice);
    return slice;
  }

  // ---- snapshots for the view ----

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Composed from the parts' slices; a new object only when one of them changed.
  getSnapshot = (): ControllerSnapshot => {
    const states: object[] = [
      this.tabs.slice.state,
      this.recents.slice.state,
      this.workspace.slice.state,
      this.startup.slice.state,
      this.notices.slice.state,
      this.dialogs.slice.state,
      ...[...this.areaSlices.values()].map((s) => s.state),
    ];
    const same = this.snapshot && states.length === this.snapshotOf.length && states.every((s, i) => s === this.snapshotOf[i]);
    if (!same || !this.snapshot || this.snapshot.editEpoch !== this.pipeline.editEpoch) {
      const areas: Record<string, unknown> = {};
      for (const [key, slice] of this.areaSlices) areas[key] = slice.state;
      this.snapshot = Object.assign({}, ...states.slice(0, 6), { editEpoch: this.pipeline.editEpoch, areas }) as ControllerSnapshot;
      this.snapshotOf = states;
    }
    return this.snapshot;
  };

  // After every change: the follow-ups, the shell's copies, then the view.
  private refresh(): void {
    this.snapshot = null;
    if (this.disposed) return;
    const activated = this.tabs.takeActivation();
    this.workspace.afterChange(activated, () => {
      const tab = this.tabs.activeTab();
      return !!tab && (this.hooks.viewer?.isSearchOpen?.(tab.docId) ?? false);
    });
    this.pushShellState();
    for (const l of this.listeners) l();
  }

  // The back end's dirty flag and the menu bar's document context, sent when they change.
  private pushShellState(): void {
    // A cloud tab whose saves have not reached the cloud also holds the window open.
    const syncPending = this.hooks.cloud?.syncPending;
    const anyDirty = this.tabs.state.tabs.some((t) => t.dirty || (t.vault && syncPending?.(t)));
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
      clipboardKind: this.startup.state.clipboardKind,
    };
  }

  // ---- PipelineHost ----

  tab(docId: number): DocumentTab | null {
    return this.tabs.tab(docId);
  }

  activeDocId(): number | null {
    return this.tabs.activeDocId();
  }

  updateTab(docId: number, patch: TabPatch | Partial<DocumentTab>): void {
    this.tabs.update(docId, patch);
  }

  showError(message: string): void {
    this.notices.setError(message);
  }

  showSuccess(message: string): void {
    this.notices.setSuccessToast(message);
  }

  confirmSignedWrite(docId: number, write: PlannedWrite): Promise<boolean> {
    return this.documents.confirmSignedWrite(docId, write);
  }

  // The export toast shows a compression's progress and cancel, unless an
  // export's progress holds it.
  longJobStarted(): void {
    const toast = this.hooks.exportToast;
    if (!toast || toast.busy?.()) return;
    toast.preparing();
    this.longJobToast = true;
  }

  longJobEnded(): void {
    if (this.longJobToast) this.hooks.exportToast?.clear();
    this.longJobToast = false;
  }

  rerunSearch(docId: number, info: DocInfo): void {
    this.hooks.viewer?.rerunSearch?.(docId, info);
  }

  log(message: string, detail?: unknown): void {
    this.logFn(message, detail);
  }

  formFieldsStale(docId: number): void {
    this.hooks.viewer?.formFieldsStale?.(docId);
  }

  // Busy sets, sessions or the edit epoch changed.
  changed(): void {
    this.refresh();
  }

  // ---- the parts' operations under their long-standing names ----
  // Called by the actions and the update centre:

  get tabsState(): TabsState {
    return this.tabs.state;
  }

  activeTab(): DocumentTab | null {
    return this.tabs.activeTab();
  }

  activateTab(id: TabId): Promise<void> {
    return this.tabs.activate(id);
  }

  setError = (message: string | null | undefined): void => this.notices.setError(message);

  setSuccessToast = (message: string | null | undefined): void => this.notices.setSuccessToast(message);

  showNotice = (notice: Notice | null | undefined): void => this.notices.showNotice(notice);

  // A toast of another flow (progress, offers), under its own key; null removes it.
  setToast(key: string, toast: ToastContent | null): void {
    this.notices.setToast(key, toast);
  }

  // Records everything typed for the document and not recorded yet (the
  // in-place editor's text, the placement, the form values); false when a
  // part was refused, its reason shown and what was typed kept.
  settlePending(docId: number): Promise<boolean> {
    return this.documents.settlePending(docId);
  }

  // The request slot of one dialog kind; the view shows its pending request.
  dialogSlot<P extends object, A>(kind: string): DialogRequest<P, A> {
    return this.dialogs.slot<P, A>(kind);
  }

  selectTool(tool: string | undefined): void {
    const hook = this.hooks.viewer?.selectTool;
    if (hook) hook(tool);
    else this.workspace.selectTool(tool);
  }

  setLeftPanel(panel: LeftPanel): void {
    this.workspace.setLeftPanel(panel);
  }

  get currentLeftPanel(): LeftPanel {
    return this.workspace.state.leftPanel;
  }

  openToolsPanel(): void {
    this.workspace.openToolsPanel();
  }

  setTheme(theme: Theme): void {
    this.workspace.setTheme(theme);
  }

  removeRecent(path: string): void {
    this.recents.remove(path);
  }

  clearRecents(): void {
    this.recents.clear();
  }

  onOpenPath(path: string, bookmark?: string | null, callback?: (docId: number) => void): Promise<void> {
    return this.documents.onOpenPath(path, bookmark, callback);
  }

  openFromPicker(): Promise<void> {
    return this.documents.openFromPicker();
  }

  saveActiveTab(): Promise<void> {
    return this.documents.saveActiveTab();
  }

  saveAsTab(docId: number, tab: DocumentTab, format: string | null, useDefaultOptions: boolean): Promise<SaveAsOutcome> {
    return this.documents.saveAsTab(docId, tab, format, useDefaultOptions);
  }

  closeTabWithPrompt(docId: number): Promise<void> {
    return this.documents.closeTabWithPrompt(docId);
  }

  closeAllForQuit(): Promise<void> {
    return this.documents.closeAllForQuit();
  }

  revertActiveTab(): Promise<void> {
    return this.documents.revertActiveTab();
  }

  printActiveTab(): Promise<void> {
    return this.documents.printActiveTab();
  }

  // Starts a creation flow by its kind word; nothing without the creation area.
  startCreate(kind: string): void {
    this.hooks.creation?.startCreate(kind);
  }

  openCombineDialog(): void {
    this.hooks.creation?.openCombineDialog();
  }

  // The e-signature request builder for the active document tab.
  startEsignatureRequest(): void {
    this.hooks.esign?.startEsignatureRequest();
  }

  // Switches to the Home tab, at one of its sections when given.
  showHome(section?: string): void {
    void this.tabs.activate("home");
    if (section) this.hooks.home?.showSection(section);
  }

  // Called by the views and the other areas:

  reorderTabs(from: number, to: number): void {
    this.tabs.dispatch({ type: "reorder", from, to });
  }

  toggleToolsOpen(): void {
    this.workspace.toggleToolsOpen();
  }

  dismissToolsHint(): void {
    this.workspace.dismissToolsHint();
  }

  setAttachmentsOpen(open: boolean): void {
    this.workspace.setAttachmentsOpen(open);
  }

  setEsignOpen(open: boolean): void {
    this.workspace.setEsignOpen(open);
  }

  toggleTheme(): void {
    this.workspace.toggleTheme();
  }

  reloadRecents(): void {
    this.recents.reload();
  }

  probeClipboard(): Promise<void> {
    return this.startup.probeClipboard();
  }

  openPaths(entries: readonly unknown[]): void {
    this.documents.openPaths(entries);
  }

  openDroppedPaths(paths: readonly string[]): void {
    this.documents.openDroppedPaths(paths);
  }

  openBytesTab(bytes: Uint8Array, name: string, options?: { rethrow?: boolean }): Promise<number | undefined> {
    return this.documents.openBytesTab(bytes, name, options);
  }

  // The document's current bytes, decrypted (what Save As writes).
  currentBytes(docId: number): Promise<Uint8Array> {
    return this.documents.currentDecryptedBytes(docId);
  }

  // What Save As writes for the tab, with its protection kept or removed as
  // a save asks; null when the user cancels.
  protectedCopyBytes(docId: number): Promise<Uint8Array | null> {
    return this.documents.protectedCopyBytes(docId);
  }

  reloadTabFromBytes(docId: number, bytes: Uint8Array): Promise<boolean> {
    return this.documents.reloadTabFromBytes(docId, bytes);
  }

  saveDocumentTab(docId: number, path: string, bookmark: string | null | undefined): Promise<boolean> {
    return this.documents.saveDocumentTab(docId, path, bookmark);
  }

  saveAsPdfForTab(docId: number, tab: DocumentTab): Promise<boolean> {
    return this.documents.saveAsPdfForTab(docId, tab);
  }

  closeTab(docId: number): Promise<void> {
    return this.documents.closeTab(docId);
  }

  printSelectedPages(docId: number, indices: readonly number[]): Promise<void> {
    return this.documents.printSelectedPages(docId, indices);
  }

  // ---- start and end ----

  // The front end's start-up steps, in order, after the first render.
  start(): Promise<void> {
    return this.startup.start({
      openPaths: (paths) => this.documents.openPaths(paths),
      openDroppedPaths: (paths) => this.documents.openDroppedPaths(paths),
      closeAllForQuit: () => this.documents.closeAllForQuit(),
      pushMenuState: () => {
        this.recents.startMenu();
        this.workspace.pushTheme();
      },
    });
  }

  dispose(): void {
    this.disposed = true;
    this.notices.dispose();
    this.startup.dispose();
    this.dialogs.cancelAll();
  }
}
