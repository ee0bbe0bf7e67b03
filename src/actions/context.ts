// What the actions see of the application: a narrow view, built from the
// controller and the document area in one place (fromController.ts).

import type { LeftPanel } from "../controller/leftPanel";

export type ClipboardKind = "none" | "image" | "text";
export type Theme = "light" | "dark";
// The home view or a document tab.
export type TabKey = number | "home";

// The active document as the actions need it.
export interface ActiveDoc {
  docId: number;
  pageCount: number;
  visiblePage: number;
  zoom: number;
  dirty: boolean;
  hasPath: boolean;
  activeTool: string | undefined;
}

// The pages a page command acts on.
export interface PageTarget {
  docId: number;
  pages: readonly number[];
}

// The page commands of the pages panel and the page menu.
export type PageCommandId =
  | "pages.insert.from_file"
  | "pages.insert.blank_page"
  | "pages.insert.from_clipboard"
  | "pages.insert.from_scanner"
  | "pages.extract"
  | "pages.replace"
  | "pages.delete"
  | "pages.crop"
  | "pages.rotate"
  | "pages.cut"
  | "pages.copy"
  | "pages.paste"
  | "pages.labels"
  | "pages.print"
  | "pages.thumbs.embed"
  | "pages.thumbs.remove"
  | "pages.thumbs.reduce"
  | "pages.thumbs.enlarge"
  | "pages.properties";

export interface ActionContext {
  // ---- state ----
  activeDoc(): ActiveDoc | null;
  tabOrder(): TabKey[];
  activeTabKey(): TabKey;
  canUndo(docId: number): boolean;
  canRedo(docId: number): boolean;
  hasRecents(): boolean;
  clipboardKind(): ClipboardKind;
  pageClipboardFull(): boolean;
  storeBuild(): boolean;
  leftPanel(): LeftPanel;
  theme(): Theme;
  attachmentsOpen(): boolean;

  // ---- files ----
  openFromPicker(): void;
  openRecent(path: string): void;
  clearRecents(): void;
  save(): void;
  saveAs(docId: number): void;
  // Save As in one format, with or without its options dialog.
  exportAs(docId: number, format: string, useDefaultOptions: boolean): void;
  // Uploads a copy of the document to Stowbox.
  saveToStowbox(docId: number): void;
  revert(): void;
  print(): void;
  // Shares the active document's file (saved first when it has changes).
  share(): void;
  // Compress the active document in place (kept only when smaller).
  compress(): void;
  close(docId: number): void;
  protect(docId: number): void;
  quit(): void;

  // ---- editing ----
  undo(): void;
  redo(): void;
  selectAll(): void;

  // ---- chrome ----
  activateTab(key: TabKey): void;
  setLeftPanel(panel: LeftPanel): void;
  setTheme(theme: Theme): void;
  toggleTheme(): void;
  selectTool(tool: string | undefined): void;
  openToolsPanel(): void;
  toggleToolsOpen(): void;
  setAttachmentsOpen(open: boolean): void;

  // ---- the viewer ----
  zoomIn(docId: number): void;
  zoomOut(docId: number): void;
  setZoom(docId: number, zoom: number): void;
  nextPage(docId: number): void;
  prevPage(docId: number): void;

  // ---- search ----
  isSearchOpen(docId: number): boolean;
  openSearch(docId: number): void;
  closeSearch(docId: number): void;
  nextMatch(docId: number): void;
  previousMatch(docId: number): void;

  // ---- pages ----
  // The pages panel is on screen for the active document.
  pagesPanelPresent(): boolean;
  panelSelection(docId: number): readonly number[];
  selectAllPages(docId: number): void;
  runPageCommand(id: PageCommandId, target: PageTarget): void;

  // ---- creating ----
  // Starts a creation flow by its kind word ("blank", "from_file", …).
  create(kind: string): void;
  // Combine Files: the picker, then the Combine dialog.
  combine(): void;

  // ---- elsewhere ----
  openUrl(url: string): void;
  checkForUpdates(): void;
  openProperties(): void;
  // Widens a protected document's permissions for other readers (Reader Extended PDF).
  readerExtended(kind: "commenting" | "more_tools"): void;
  // Certifies a copy of the active document (Certified PDF).
  certify(): void;
  // Opens the e-signature request builder for the active document.
  requestEsignatures(): void;
  log(message: string, detail?: unknown): void;
}
