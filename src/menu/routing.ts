// Menu ids from the native menu bar ("menu" events) to the handlers of the
// application controller. The first rule that matches decides; ids no rule
// knows (disabled items, submenu ids) are ignored.

export type CreateKind =
  | "from_file"
  | "screen_capture"
  | "window_capture"
  | "selection_capture"
  | "scanner"
  | "web_page"
  | "clipboard"
  | "space"
  | "multiple"
  | "portfolio"
  | "blank";

export type ReaderExtendedKind = "commenting" | "more_tools";
export type SaveAsOtherSuffix = "reduced" | "optimized" | "pdf_a" | "pdf_x" | "pdf_e";

export interface MenuHandlers {
  onOpenRecent(path: string): void;
  onExport(format: string): void;
  onCreate(kind: CreateKind): void;
  onReaderExtended(kind: ReaderExtendedKind): void;
  onSaveAsOther(suffix: SaveAsOtherSuffix): void;
  onQuit(): void;
  onOpen(): void;
  onClearRecents(): void;
  onCombine(): void;
  onClose(): void;
  onSave(): void;
  onSaveAs(): void;
  onCompress(): void;
  onProtect(): void;
  onProperties(): void;
  onRevert(): void;
  onCertify(): void;
  onSaveToVault(): void;
  onRequestEsignatures(): void;
  onPrint(): void;
  onShare(): void;
  onFind(): void;
  onSelectAll(): void;
  onUndo(): void;
  onRedo(): void;
  onAddText(): void;
  onAddImage(): void;
  onWhiteout(): void;
  onDeletePages(): void;
  onRotatePages(): void;
  onOrganizePages(): void;
  onInsertPages(): void;
  onExtractPages(): void;
  onReplacePages(): void;
  onCropPages(): void;
  onPageLabels(): void;
  onZoomIn(): void;
  onZoomOut(): void;
  onZoomActual(): void;
  onNextPage(): void;
  onPrevPage(): void;
  onToggleThumbnails(): void;
  onThemeLight(): void;
  onThemeDark(): void;
  onHelpSite(): void;
  onHelpSupport(): void;
  onCheckUpdates(): void;
}

type PlainKey = {
  [K in keyof MenuHandlers]: MenuHandlers[K] extends () => void ? K : never;
}[keyof MenuHandlers];

export const CREATE_KINDS: Readonly<Record<string, CreateKind>> = {
  "file.create.from_file": "from_file",
  "file.create.screen_capture": "screen_capture",
  "file.create.window_capture": "window_capture",
  "file.create.selection_capture": "selection_capture",
  "file.create.scanner": "scanner",
  "file.create.web_page": "web_page",
  "file.create.clipboard": "clipboard",
  "file.create.space": "space",
  "file.create.multiple": "multiple",
  "file.create.portfolio": "portfolio",
  "file.create_blank": "blank",
};

export const SAVE_AS_OTHER_SUFFIXES: readonly SaveAsOtherSuffix[] = ["reduced", "optimized", "pdf_a", "pdf_x", "pdf_e"];

const EXACT: Readonly<Record<string, PlainKey>> = {
  "app.quit": "onQuit",
  "file.open": "onOpen",
  "file.open_recent_clear": "onClearRecents",
  "file.combine": "onCombine",
  "file.close": "onClose",
  "file.save": "onSave",
  "file.save_as": "onSaveAs",
  "file.compress_pdf": "onCompress",
  "file.protect": "onProtect",
  "file.properties": "onProperties",
  "file.revert": "onRevert",
  "file.request_esignatures": "onRequestEsignatures",
  "file.print": "onPrint",
  "file.share": "onShare",
  "edit.find": "onFind",
  "edit.select_all": "onSelectAll",
  "edit.undo": "onUndo",
  "edit.redo": "onRedo",
  "edit.add_text": "onAddText",
  "edit.add_image": "onAddImage",
  "edit.whiteout": "onWhiteout",
  "edit.delete_pages": "onDeletePages",
  "edit.rotate_pages": "onRotatePages",
  "edit.organize_pages": "onOrganizePages",
  "edit.insert_pages": "onInsertPages",
  "edit.extract_pages": "onExtractPages",
  "edit.replace_pages": "onReplacePages",
  "edit.crop_pages": "onCropPages",
  "edit.page_labels": "onPageLabels",
  "view.zoom_in": "onZoomIn",
  "view.zoom_out": "onZoomOut",
  "view.zoom_actual": "onZoomActual",
  "view.next_page": "onNextPage",
  "view.prev_page": "onPrevPage",
  "view.toggle_thumbnails": "onToggleThumbnails",
  "view.theme_light": "onThemeLight",
  "view.theme_dark": "onThemeDark",
  "help.site": "onHelpSite",
  "help.support": "onHelpSupport",
  "help.check_updates": "onCheckUpdates",
};

const OPEN_RECENT = "file.open_recent:";
const EXPORT = "file.export.";
const SAVE_AS_OTHER = "file.save_as_other.";

function isSuffix(rest: string): rest is SaveAsOtherSuffix {
  return (SAVE_AS_OTHER_SUFFIXES as readonly string[]).includes(rest);
}

export function routeMenuCommand(id: string, h: MenuHandlers): void {
  if (id.startsWith(OPEN_RECENT)) return h.onOpenRecent(id.slice(OPEN_RECENT.length));
  if (id.startsWith(EXPORT)) return h.onExport(id.slice(EXPORT.length));
  if (Object.hasOwn(CREATE_KINDS, id)) return h.onCreate(CREATE_KINDS[id]);
  if (id === "file.save_as_other.reader_extended.commenting") return h.onReaderExtended("commenting");
  if (id === "file.save_as_other.reader_extended.more_tools") return h.onReaderExtended("more_tools");
  if (id === "file.save_as_other.certified") return h.onCertify();
  if (id === "file.save_as_other.stowbox") return h.onSaveToVault();
  if (id.startsWith(SAVE_AS_OTHER)) {
    const rest = id.slice(SAVE_AS_OTHER.length);
    if (isSuffix(rest)) h.onSaveAsOther(rest);
    return;
  }
  if (Object.hasOwn(EXACT, id)) h[EXACT[id]]();
}
