// The controller's handler record for the menu: each handler starts the flow
// of the area that owns the command. Flows of areas that are not attached
// (MenuFlows left out) do nothing.

import type { AppController } from "../controller/controller";
import type { ViewerControls } from "../controller/AppRoot";
import type { DocumentTab } from "../controller/tabs";
import { toggleThumbnails } from "../chrome/leftPanel";
import { isTextEntry, selectAllInTextLayer } from "./focus";
import type { CreateKind, MenuHandlers, ReaderExtendedKind, SaveAsOtherSuffix } from "./routing";

// The maker's pages, opened in the default browser.
export const MAKER_SITE_URL = "https://quorvane.com";
export const MAKER_HELP_URL = `${MAKER_SITE_URL}/help`;

// The pages panel of the active document, while it is shown.
export interface PagesPanelControls {
  present(): boolean;
  selection(docId: number): readonly number[];
  deleteSelection(docId: number): void;
  // A quarter turn of every selected page, as one edit.
  rotateSelection(docId: number): void;
  selectAll(docId: number): void;
}

// Flows of the other areas that the menu starts.
export interface MenuFlows {
  startCreate(kind: CreateKind): void;
  openCombineDialog(): void;
  openProtectDialog(): void;
  openPropertiesDialog(): void;
  startReaderExtended(kind: ReaderExtendedKind): void;
  startCertify(): void;
  saveActiveToStowbox(): void;
  startEsignatureRequest(): void;
  shareActiveDocument(): void;
  isExportFormatId(format: string): boolean;
  insertPagesFromFile(docId: number, at: number): void;
  openExtractDialog(docId: number, pages: readonly number[]): void;
  startReplacePages(docId: number, pages: readonly number[]): void;
  openCropDialog(docId: number, pages: readonly number[]): void;
  openPageLabelsDialog(docId: number, pages: readonly number[]): void;
}

export interface MenuDeps {
  controller: AppController;
  flows?: Partial<MenuFlows>;
  viewer?: ViewerControls;
  pages?: PagesPanelControls;
  openUrl(url: string): Promise<void>;
  checkForUpdates(): void;
  // The web view's own select-all (inside a focused field).
  nativeSelectAll?(): void;
}

function nativeSelectAll(): void {
  document.execCommand("selectAll");
}

export function buildMenuHandlers(deps: MenuDeps): MenuHandlers {
  const c = deps.controller;
  const flows = () => deps.flows ?? {};
  const active = (): DocumentTab | null => c.activeTab();
  const withTab = (f: (tab: DocumentTab) => void) => () => {
    const tab = active();
    if (tab) f(tab);
  };
  const tool = (id: string) => () => {
    c.openToolsPanel();
    c.selectTool(id);
  };
  const thumbnailsShown = () => c.currentLeftPanel === "thumbnails";
  const panelShown = () => thumbnailsShown() && !!deps.pages?.present();
  // The pages a page command acts on: the panel's selection while the
  // thumbnails show, else the page in view.
  const chosenPages = (tab: DocumentTab): readonly number[] =>
    thumbnailsShown() ? (deps.pages?.selection(tab.docId) ?? []) : [tab.visiblePage];
  const onChosen = (f: (docId: number, pages: readonly number[]) => void) =>
    withTab((tab) => {
      const pages = chosenPages(tab);
      if (pages.length > 0) f(tab.docId, pages);
    });
  const selectionCommand = (act: (p: PagesPanelControls, docId: number) => void) => () => {
    const tab = active();
    if (tab && panelShown() && deps.pages) {
      if (deps.pages.selection(tab.docId).length > 0) act(deps.pages, tab.docId);
      return;
    }
    tool("organize-pages")();
  };
  const saveAs = (format: string | null, useDefaultOptions: boolean) =>
    withTab((tab) => void c.saveAsTab(tab.docId, tab, format, useDefaultOptions));
  const open = (url: string) => () => deps.openUrl(url).catch((e) => c.log("openUrl failed", e));
  // In a text field Undo and Redo act on its typing, which WebKitGTK does
  // not undo from the key itself; elsewhere on the document's edits.
  const undoOrRedo = (command: "undo" | "redo", document_: () => Promise<unknown>) => {
    if (isTextEntry(document.activeElement)) document.execCommand(command);
    else void document_();
  };

  return {
    onOpenRecent: (path) => {
      const entry = c.getSnapshot().recents.find((r) => r.path === path);
      void c.onOpenPath(path, entry?.bookmark ?? null);
    },
    onExport: (format) => {
      const known = flows().isExportFormatId;
      if (!known || !known(format)) {
        c.log("export: unknown format id", format);
        return;
      }
      saveAs(format, false)();
    },
    onCreate: (kind) => {
      const start = flows().startCreate;
      if (start) start(kind);
      else if (kind === "space") void c.activateTab("home");
    },
    onReaderExtended: (kind) => flows().startReaderExtended?.(kind),
    onSaveAsOther: (suffix: SaveAsOtherSuffix) => {
      if (suffix === "reduced") saveAs("pdf_optimized", true)();
      else if (suffix === "optimized") saveAs("pdf_optimized", false)();
      else saveAs(suffix, false)();
    },
    onQuit: () => void c.closeAllForQuit(),
    onOpen: () => void c.openFromPicker(),
    onClearRecents: () => c.clearRecents(),
    // The Tools panel's entries "combine-files" and "compress" run these.
    onCombine: () => flows().openCombineDialog?.(),
    onClose: withTab((tab) => void c.closeTabWithPrompt(tab.docId)),
    onSave: () => void c.saveActiveTab(),
    onSaveAs: saveAs(null, false),
    onCompress: () => void c.pipeline.runCompress(),
    onProtect: () => flows().openProtectDialog?.(),
    onProperties: () => flows().openPropertiesDialog?.(),
    onRevert: () => void c.revertActiveTab(),
    onCertify: () => flows().startCertify?.(),
    onSaveToVault: () => flows().saveActiveToStowbox?.(),
    onRequestEsignatures: () => flows().startEsignatureRequest?.(),
    onPrint: () => void c.printActiveTab(),
    onShare: () => flows().shareActiveDocument?.(),
    onFind: withTab((tab) => {
      if (!deps.viewer) return;
      deps.viewer.openSearch(tab.docId);
      c.setLeftPanel("search");
    }),
    onSelectAll: () => {
      const tab = active();
      const inPanel = !!document.activeElement?.closest(".pages-panel");
      if (tab && inPanel && deps.pages?.present()) {
        deps.pages.selectAll(tab.docId);
        return;
      }
      if (selectAllInTextLayer(document.querySelector(".viewer"))) return;
      (deps.nativeSelectAll ?? nativeSelectAll)();
    },
    onUndo: () => undoOrRedo("undo", () => c.pipeline.handleUndo()),
    onRedo: () => undoOrRedo("redo", () => c.pipeline.handleRedo()),
    onAddText: tool("add-text"),
    onAddImage: tool("add-image"),
    onWhiteout: tool("whiteout"),
    onDeletePages: selectionCommand((p, docId) => p.deleteSelection(docId)),
    onRotatePages: selectionCommand((p, docId) => p.rotateSelection(docId)),
    onOrganizePages: tool("organize-pages"),
    onInsertPages: withTab((tab) => {
      const pages = chosenPages(tab);
      const at = pages.length > 0 ? Math.max(...pages) + 1 : tab.docInfo.page_count;
      flows().insertPagesFromFile?.(tab.docId, at);
    }),
    onExtractPages: onChosen((docId, pages) => flows().openExtractDialog?.(docId, pages)),
    onReplacePages: onChosen((docId, pages) => flows().startReplacePages?.(docId, pages)),
    onCropPages: onChosen((docId, pages) => flows().openCropDialog?.(docId, pages)),
    onPageLabels: withTab((tab) => flows().openPageLabelsDialog?.(tab.docId, chosenPages(tab))),
    onZoomIn: withTab((tab) => deps.viewer?.zoomIn(tab)),
    onZoomOut: withTab((tab) => deps.viewer?.zoomOut(tab)),
    onZoomActual: withTab((tab) => {
      if (tab.zoom !== 1) c.updateTab(tab.docId, { zoom: 1 });
    }),
    onNextPage: withTab((tab) => deps.viewer?.nextPage(tab)),
    onPrevPage: withTab((tab) => deps.viewer?.prevPage(tab)),
    onToggleThumbnails: () => c.setLeftPanel(toggleThumbnails(c.currentLeftPanel)),
    onThemeLight: () => c.setTheme("light"),
    onThemeDark: () => c.setTheme("dark"),
    onHelpSite: open(MAKER_SITE_URL),
    onHelpSupport: open(MAKER_HELP_URL),
    onCheckUpdates: () => deps.checkForUpdates(),
  };
}
