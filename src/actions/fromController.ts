// The one place where the actions' context is built from the application
// controller and the document area.

import type { AppController } from "../controller/controller";
import type { ViewerControls } from "../app/AppRoot";
import { selectAllInTextLayer } from "../menu/focus";
import { ACTIONS } from "./catalog";
import type { ActionContext, PageCommandId, PageTarget } from "./context";
import { ActionManager } from "./manager";

// The pages panel of the active document, while it is shown.
export interface PagesPanelControls {
  present(): boolean;
  selection(docId: number): readonly number[];
  selectAll(docId: number): void;
}

// What the actions use of the document area.
export interface DocumentAreaPart {
  viewerControls: ViewerControls;
  pagesControls: PagesPanelControls;
  search: { next(docId: number): void; previous(docId: number): void };
  commands: { clipboard: unknown };
  runPageCommand(id: PageCommandId, docId: number, pages: number[]): Promise<void>;
}

export interface ActionDeps {
  controller: AppController;
  area: DocumentAreaPart;
  openUrl(url: string): Promise<void>;
  checkForUpdates(): void;
  // Protect Using Password (nothing without the protection area).
  protect?(docId: number): void;
  // Opens Document Properties for the active document.
  openProperties?(): void;
  readerExtended?(kind: "commenting" | "more_tools"): void;
  // Certified PDF (nothing without the signing area).
  certify?(): void;
  // Share File (nothing without the share flow).
  share?(): void;
  // Export to one format (nothing without the export area).
  exportAs?(docId: number, format: string, useDefaultOptions: boolean): void;
  // Save to Stowbox (nothing without the online area).
  saveToStowbox?(docId: number): void;
  // The web view's own select-all (inside a focused field).
  nativeSelectAll?(): void;
}

function nativeSelectAll(): void {
  document.execCommand("selectAll");
}

export function actionContext(deps: ActionDeps): ActionContext {
  const c = deps.controller;
  const { viewerControls: viewer, pagesControls: pages, search } = deps.area;
  const tab = (docId: number) => {
    const t = c.tab(docId);
    return t && c.activeDocId() === docId ? t : null;
  };
  const onTab = (f: (t: NonNullable<ReturnType<AppController["tab"]>>) => void) => (docId: number) => {
    const t = tab(docId);
    if (t) f(t);
  };
  return {
    activeDoc: () => {
      const t = c.activeTab();
      if (!t) return null;
      return {
        docId: t.docId,
        pageCount: t.docInfo.page_count,
        visiblePage: t.visiblePage,
        zoom: t.zoom,
        dirty: t.dirty,
        hasPath: t.path !== null,
        activeTool: t.activeTool,
      };
    },
    tabOrder: () => ["home", ...c.tabsState.tabs.map((t) => t.docId)],
    activeTabKey: () => c.tabsState.active,
    canUndo: (docId) => c.pipeline.undoRedoState(docId).canUndo,
    canRedo: (docId) => c.pipeline.undoRedoState(docId).canRedo,
    hasRecents: () => c.getSnapshot().recents.length > 0,
    clipboardKind: () => c.getSnapshot().clipboardKind,
    pageClipboardFull: () => deps.area.commands.clipboard !== null,
    storeBuild: () => c.getSnapshot().storeBuild,
    leftPanel: () => c.currentLeftPanel,
    theme: () => c.getSnapshot().theme,
    attachmentsOpen: () => c.getSnapshot().attachmentsOpen,

    openFromPicker: () => void c.openFromPicker(),
    openRecent: (path) => {
      const entry = c.getSnapshot().recents.find((r) => r.path === path);
      void c.onOpenPath(path, entry?.bookmark ?? null);
    },
    clearRecents: () => c.clearRecents(),
    save: () => void c.saveActiveTab(),
    saveAs: onTab((t) => void c.saveAsTab(t.docId, t, null, false)),
    exportAs: (docId, format, useDefaultOptions) => {
      if (tab(docId)) deps.exportAs?.(docId, format, useDefaultOptions);
    },
    revert: () => void c.revertActiveTab(),
    print: () => void c.printActiveTab(),
    share: () => deps.share?.(),
    saveToStowbox: onTab((t) => deps.saveToStowbox?.(t.docId)),
    compress: () => void c.pipeline.runCompress(),
    close: (docId) => void c.closeTabWithPrompt(docId),
    protect: onTab((t) => deps.protect?.(t.docId)),
    quit: () => void c.closeAllForQuit(),

    undo: () => void c.pipeline.handleUndo(),
    redo: () => void c.pipeline.handleRedo(),
    selectAll: () => {
      const t = c.activeTab();
      const inPanel = !!document.activeElement?.closest(".pages-panel");
      if (t && inPanel && pages.present()) {
        pages.selectAll(t.docId);
        return;
      }
      if (selectAllInTextLayer(document.querySelector(".viewer"))) return;
      (deps.nativeSelectAll ?? nativeSelectAll)();
    },

    activateTab: (key) => void c.activateTab(key),
    setLeftPanel: (panel) => c.setLeftPanel(panel),
    setTheme: (theme) => c.setTheme(theme),
    toggleTheme: () => c.toggleTheme(),
    selectTool: (t) => c.selectTool(t),
    openToolsPanel: () => c.openToolsPanel(),
    toggleToolsOpen: () => c.toggleToolsOpen(),
    setAttachmentsOpen: (open) => c.setAttachmentsOpen(open),

    zoomIn: onTab((t) => viewer.zoomIn(t)),
    zoomOut: onTab((t) => viewer.zoomOut(t)),
    setZoom: (docId, zoom) => c.updateTab(docId, { zoom }),
    nextPage: onTab((t) => viewer.nextPage(t)),
    prevPage: onTab((t) => viewer.prevPage(t)),

    isSearchOpen: (docId) => viewer.isSearchOpen(docId),
    openSearch: (docId) => viewer.openSearch(docId),
    closeSearch: (docId) => viewer.closeSearch(docId),
    nextMatch: (docId) => search.next(docId),
    previousMatch: (docId) => search.previous(docId),

    pagesPanelPresent: () => pages.present(),
    panelSelection: (docId) => pages.selection(docId),
    selectAllPages: (docId) => pages.selectAll(docId),
    runPageCommand: (id, target: PageTarget) => void deps.area.runPageCommand(id, target.docId, [...target.pages]),

    create: (kind) => c.startCreate(kind),
    combine: () => c.openCombineDialog(),
    openUrl: (url) => void deps.openUrl(url).catch((e) => c.log("openUrl failed", e)),
    checkForUpdates: () => deps.checkForUpdates(),
    openProperties: () => deps.openProperties?.(),
    readerExtended: (kind) => deps.readerExtended?.(kind),
    certify: () => deps.certify?.(),
    requestEsignatures: () => c.startEsignatureRequest(),
    log: (message, detail) => c.log(message, detail),
  };
}

// The program's action manager over the controller.
export function createAppActions(deps: ActionDeps): ActionManager {
  return new ActionManager(ACTIONS, actionContext(deps));
}
