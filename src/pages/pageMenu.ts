// The page menu: its entries in order, with when each is enabled.

import { canDeletePages } from "./selection";

export type PageMenuId =
  | "pages.insert"
  | "pages.insert.from_file"
  | "pages.insert.blank_page"
  | "pages.insert.from_clipboard"
  | "pages.insert.from_scanner"
  | "pages.extract"
  | "pages.replace"
  | "pages.delete"
  | "pages.crop"
  | "pages.rotate"
  | "pages.transitions"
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

export interface PageMenuItem {
  id: PageMenuId;
  label: string;
  enabled: boolean;
  reason?: string;
  accelerator?: string;
  children?: PageMenuItem[];
}

export type PageMenuEntry = PageMenuItem | { separator: true };

export interface PageMenuContext {
  selection: readonly number[];
  pageCount: number;
  pageClipboardFull: boolean;
  systemClipboard: "none" | "image" | "text";
  storeBuild: boolean;
}

export const TRANSITIONS_REASON = "Page transitions apply to full-screen presentations, which this viewer doesn't show.";

export function pageMenuEntries(c: PageMenuContext): PageMenuEntry[] {
  const some = c.selection.length > 0;
  const item = (id: PageMenuId, label: string, enabled: boolean, extra: Partial<PageMenuItem> = {}): PageMenuItem => ({ id, label, enabled, ...extra });
  const insert: PageMenuItem[] = [
    item("pages.insert.from_file", "From File…", true),
    item("pages.insert.blank_page", "Blank Page", true),
    item("pages.insert.from_clipboard", "From Clipboard", c.systemClipboard !== "none"),
  ];
  if (!c.storeBuild) insert.push(item("pages.insert.from_scanner", "From Scanner", true));
  return [
    item("pages.insert", "Insert Pages", true, { children: insert }),
    item("pages.extract", "Extract Pages…", some),
    item("pages.replace", "Replace Pages…", some),
    item("pages.delete", "Delete Pages…", canDeletePages(c.selection, c.pageCount), { accelerator: "Shift+Ctrl+D" }),
    item("pages.crop", "Crop Pages…", some),
    item("pages.rotate", "Rotate Pages…", some, { accelerator: "Shift+Ctrl+R" }),
    item("pages.transitions", "Page Transitions…", false, { reason: TRANSITIONS_REASON }),
    { separator: true },
    item("pages.cut", "Cut", some),
    item("pages.copy", "Copy", some),
    item("pages.paste", "Paste", c.pageClipboardFull),
    { separator: true },
    item("pages.labels", "Page Labels…", true),
    item("pages.print", "Print Pages…", true),
    { separator: true },
    item("pages.thumbs.embed", "Embed All Page Thumbnails", true),
    item("pages.thumbs.remove", "Remove Embedded Page Thumbnails", true),
    item("pages.thumbs.reduce", "Reduce Page Thumbnails", true),
    item("pages.thumbs.enlarge", "Enlarge Page Thumbnails", true),
    { separator: true },
    item("pages.properties", "Page Properties…", true),
  ];
}

// The pages the native menu's page commands act on: the panel's selection
// while it shows thumbnails, else the visible page.
export function menuCommandPages(leftPanel: string, panelSelection: readonly number[], visiblePage: number): number[] {
  return leftPanel === "thumbnails" ? [...panelSelection] : [visiblePage];
}
