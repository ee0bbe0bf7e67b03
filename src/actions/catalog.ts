// Every action of the program, once. The menu bar's ids, labels,
// accelerators and rules match the native menu table (menu_model.cpp).

import { panelAfterSearchClosed, pressSearch, toggleThumbnails } from "../controller/leftPanel";
import { canDeletePages } from "../pages/selection";
import { isTextEntry } from "../menu/focus";
import { RULES, type Action, type ActionArg, type Rule } from "./action";
import type { ActionContext, ActiveDoc, PageCommandId, PageTarget } from "./context";

export const PRODUCT_NAME = "Quorvane PDF Editor";
// The maker's pages, opened in the default browser.
export const MAKER_SITE_URL = "https://quorvane.com";
export const MAKER_HELP_URL = `${MAKER_SITE_URL}/help`;

type Perform = (ctx: ActionContext, arg?: ActionArg) => void;

const nothing: Perform = () => {};

// An action the menu bar shows, enabled by its rule.
function item(id: string, label: string, rule: Rule, perform: Perform = nothing, shortcut?: string): Action {
  return { id, label, shortcut, rule, enabled: RULES[rule], perform };
}

// A menu item whose feature is not built yet.
function notBuilt(id: string, label: string, shortcut?: string): Action {
  return item(id, label, "notBuilt", nothing, shortcut);
}

// Runs with the active document; nothing on the home view.
const withDoc =
  (f: (ctx: ActionContext, doc: ActiveDoc) => void): Perform =>
  (ctx) => {
    const doc = ctx.activeDoc();
    if (doc) f(ctx, doc);
  };

// The pages a menu-bar page command acts on: the panel's selection while the
// thumbnails show, else the page in view.
function chosenPages(ctx: ActionContext, doc: ActiveDoc): readonly number[] {
  return ctx.leftPanel() === "thumbnails" ? ctx.panelSelection(doc.docId) : [doc.visiblePage];
}

const onChosen = (command: PageCommandId, needPages: boolean): Perform =>
  withDoc((ctx, doc) => {
    const pages = chosenPages(ctx, doc);
    if (!needPages || pages.length > 0) ctx.runPageCommand(command, { docId: doc.docId, pages });
  });

const tool = (name: string): Perform =>
  withDoc((ctx) => {
    ctx.openToolsPanel();
    ctx.selectTool(name);
  });

// Delete and Rotate: the panel's selection while it shows, else organising.
const onSelection = (command: PageCommandId): Perform =>
  withDoc((ctx, doc) => {
    if (ctx.leftPanel() === "thumbnails" && ctx.pagesPanelPresent()) {
      const pages = ctx.panelSelection(doc.docId);
      if (pages.length > 0) ctx.runPageCommand(command, { docId: doc.docId, pages });
      return;
    }
    tool("organize-pages")(ctx);
  });

// In a text field Undo and Redo act on its typing, which WebKitGTK does not
// undo from the key itself; elsewhere on the document's edits.
const undoOrRedo =
  (command: "undo" | "redo"): Perform =>
  (ctx) => {
    if (isTextEntry(document.activeElement)) document.execCommand(command);
    else if (command === "undo") ctx.undo();
    else ctx.redo();
  };

// The Create submenu: id, label, the creation kind it starts (null: not
// built), its rule when built, accelerator.
const CREATE: readonly [string, string, string | null, Rule, string?][] = [
  ["file.create.from_file", "PDF from File…", "from_file", "always", "CmdOrCtrl+N"],
  ["file.create.screen_capture", "PDF from Screen Capture", "screen_capture", "always"],
  ["file.create.window_capture", "PDF from Window Capture", "window_capture", "always"],
  ["file.create.selection_capture", "PDF from Selection Capture", "selection_capture", "always"],
  ["file.create.scanner", "PDF from Scanner", "scanner", "always"],
  ["file.create.web_page", "PDF from Web Page…", "web_page", "always", "CmdOrCtrl+Shift+O"],
  ["file.create.clipboard", "PDF from Clipboard", "clipboard", "hasClipboard"],
  ["file.create.space", "My Documents (Quorvane)", "space", "always"],
  ["file.create.multiple", "Create Multiple PDF Files…", "multiple", "always"],
  ["file.create.form", "Create Form…", null, "notBuilt"],
  ["file.create.portfolio", "PDF Portfolio…", "portfolio", "always"],
];

function createItem([id, label, kind, rule, shortcut]: (typeof CREATE)[number]): Action {
  return kind ? item(id, label, rule, (ctx) => ctx.create(kind), shortcut) : notBuilt(id, label, shortcut);
}

const SAVE_AS_OTHER: readonly [string, string][] = [
  ["reduced", "Reduced Size PDF…"],
  ["stowbox", "Save to Stowbox…"],
  ["certified", "Certified PDF…"],
  ["optimized", "Optimized PDF…"],
  ["pdf_a", "Archivable PDF (PDF/A)"],
  ["pdf_x", "Press-Ready PDF (PDF/X)"],
  ["pdf_e", "PDF/E"],
];

// The Save as Other entries that are exports: format, and whether they skip the options dialog.
const SAVE_AS_OTHER_FORMATS: Readonly<Record<string, readonly [string, boolean]>> = {
  reduced: ["pdf_optimized", true],
  optimized: ["pdf_optimized", false],
  pdf_a: ["pdf_a", false],
  pdf_x: ["pdf_x", false],
  pdf_e: ["pdf_e", false],
};

const EXPORTS: readonly [string, string][] = [
  ["docx", "Word Document"],
  ["doc", "Word 97-2003 Document"],
  ["xlsx", "Excel Workbook"],
  ["xml2003", "XML Spreadsheet 2003"],
  ["pptx", "Microsoft PowerPoint"],
  ["png", "PNG"],
  ["jpeg", "JPEG"],
  ["tiff", "TIFF"],
  ["html", "HTML Web Page"],
  ["rtf", "Rich Text Format"],
  ["eps", "Encapsulated PostScript"],
  ["ps", "PostScript"],
  ["txt_accessible", "Text (Accessible)"],
  ["txt", "Text (Plain)"],
  ["xml10", "XML 1.0"],
];

const MENU_BAR: Action[] = [
  notBuilt("app.settings", "Settings…", "CmdOrCtrl+,"),
  item("app.quit", `Quit ${PRODUCT_NAME}`, "always", (ctx) => ctx.quit(), "CmdOrCtrl+Q"),

  item("file.open", "Open…", "always", (ctx) => ctx.openFromPicker(), "CmdOrCtrl+O"),
  item("file.open_recent", "Open Recent", "always", (ctx, path) => {
    if (typeof path === "string") ctx.openRecent(path);
  }),
  item("file.open_recent_clear", "Clear Menu", "hasRecents", (ctx) => ctx.clearRecents()),
  ...CREATE.map(createItem),
  item("file.combine", "Combine Files into A Single PDF…", "always", (ctx) => ctx.combine()),
  // A new untitled document of one blank page.
  item("file.create_blank", "Blank Page", "always", (ctx) => ctx.create("blank")),
  item("file.save", "Save", "dirty", (ctx) => ctx.save(), "CmdOrCtrl+S"),
  item("file.save_as", "Save As…", "hasDoc", withDoc((ctx, doc) => ctx.saveAs(doc.docId)), "CmdOrCtrl+Shift+S"),
  ...SAVE_AS_OTHER.map(([suffix, label]) => {
    if (suffix === "certified") return item("file.save_as_other.certified", label, "hasDoc", (ctx) => ctx.certify());
    if (suffix === "stowbox") return item("file.save_as_other.stowbox", label, "hasDoc", withDoc((ctx, doc) => ctx.saveToStowbox(doc.docId)));
    const exported = SAVE_AS_OTHER_FORMATS[suffix];
    if (!exported) return notBuilt(`file.save_as_other.${suffix}`, label);
    const [format, useDefaultOptions] = exported;
    return item(`file.save_as_other.${suffix}`, label, "hasDoc", withDoc((ctx, doc) => ctx.exportAs(doc.docId, format, useDefaultOptions)));
  }),
  item("file.save_as_other.reader_extended.commenting", "Enable Commenting & Measuring…", "hasDoc", (ctx) => ctx.readerExtended("commenting")),
  item("file.save_as_other.reader_extended.more_tools", "Enable More Tools (includes form fill-in & save)…", "hasDoc", (ctx) =>
    ctx.readerExtended("more_tools"),
  ),
  item("file.compress_pdf", "Compress a PDF", "hasDoc", (ctx) => ctx.compress()),
  ...EXPORTS.map(([format, label]) => item(`file.export.${format}`, label, "hasDoc", withDoc((ctx, doc) => ctx.exportAs(doc.docId, format, false)))),
  item("file.protect", "Protect Using Password…", "hasDoc", withDoc((ctx, doc) => ctx.protect(doc.docId))),
  item("file.request_esignatures", "Request e-signatures…", "hasDoc", (ctx) => ctx.requestEsignatures()),
  item("file.properties", "Document Properties…", "hasDoc", withDoc((ctx) => ctx.openProperties()), "CmdOrCtrl+D"),
  item("file.revert", "Revert", "canRevert", (ctx) => ctx.revert()),
  item("file.print", "Print…", "hasDoc", (ctx) => ctx.print(), "CmdOrCtrl+P"),
  item("file.share", "Share File", "hasPath", (ctx) => ctx.share()),
  item("file.close", "Close File", "hasDoc", withDoc((ctx, doc) => ctx.close(doc.docId)), "CmdOrCtrl+W"),

  item("edit.undo", "Undo", "canUndo", undoOrRedo("undo"), "CmdOrCtrl+Z"),
  item("edit.redo", "Redo", "canRedo", undoOrRedo("redo"), "CmdOrCtrl+Shift+Z"),
  item("edit.select_all", "Select All", "always", (ctx) => ctx.selectAll(), "CmdOrCtrl+A"),
  item(
    "edit.find",
    "Find…",
    "always",
    withDoc((ctx, doc) => {
      ctx.openSearch(doc.docId);
      ctx.setLeftPanel("search");
    }),
    "CmdOrCtrl+F",
  ),
  item("edit.add_text", "Add Text", "hasDoc", tool("add-text")),
  item("edit.add_image", "Add Image…", "hasDoc", tool("add-image")),
  item("edit.whiteout", "Whiteout", "hasDoc", tool("whiteout")),
  item("edit.delete_pages", "Delete Pages", "hasDoc", onSelection("pages.delete"), "CmdOrCtrl+Shift+D"),
  item("edit.rotate_pages", "Rotate Pages", "hasDoc", onSelection("pages.rotate"), "CmdOrCtrl+Shift+R"),
  item("edit.organize_pages", "Organize Pages…", "hasDoc", tool("organize-pages")),
  item("edit.insert_pages", "Insert Pages…", "hasDoc", onChosen("pages.insert.from_file", false)),
  item("edit.extract_pages", "Extract Pages…", "hasDoc", onChosen("pages.extract", true)),
  item("edit.replace_pages", "Replace Pages…", "hasDoc", onChosen("pages.replace", true)),
  item("edit.crop_pages", "Crop Pages…", "hasDoc", onChosen("pages.crop", true)),
  item("edit.page_labels", "Page Labels…", "hasDoc", onChosen("pages.labels", false)),
  notBuilt("edit.prepare_form", "Prepare Form"),
  notBuilt("edit.redact", "Redact"),

  item("view.zoom_in", "Zoom In", "hasDoc", withDoc((ctx, doc) => ctx.zoomIn(doc.docId)), "CmdOrCtrl+="),
  item("view.zoom_out", "Zoom Out", "hasDoc", withDoc((ctx, doc) => ctx.zoomOut(doc.docId)), "CmdOrCtrl+-"),
  item(
    "view.zoom_actual",
    "Actual Size",
    "hasDoc",
    withDoc((ctx, doc) => {
      if (doc.zoom !== 1) ctx.setZoom(doc.docId, 1);
    }),
    "CmdOrCtrl+0",
  ),
  item("view.next_page", "Next Page", "hasDoc", withDoc((ctx, doc) => ctx.nextPage(doc.docId)), "CmdOrCtrl+Alt+Right"),
  item("view.prev_page", "Previous Page", "hasDoc", withDoc((ctx, doc) => ctx.prevPage(doc.docId)), "CmdOrCtrl+Alt+Left"),
  item("view.toggle_thumbnails", "Show/Hide Thumbnails", "always", (ctx) => ctx.setLeftPanel(toggleThumbnails(ctx.leftPanel()))),
  item("view.theme_light", "Light", "always", (ctx) => ctx.setTheme("light")),
  item("view.theme_dark", "Dark", "always", (ctx) => ctx.setTheme("dark")),

  item("help.support", `${PRODUCT_NAME} Help`, "always", (ctx) => ctx.openUrl(MAKER_HELP_URL)),
  item("help.site", "Visit Quorvane", "always", (ctx) => ctx.openUrl(MAKER_SITE_URL)),
  item("help.check_updates", "Check for Updates…", "always", (ctx) => ctx.checkForUpdates()),
];

// ---- the page's own keys ----

const searchOfActive = (f: (ctx: ActionContext, docId: number) => void): Perform =>
  withDoc((ctx, doc) => f(ctx, doc.docId));

const KEYS: Action[] = [
  {
    id: "tab.next",
    label: "Next Tab",
    shortcut: "Ctrl+Tab",
    enabled: () => true,
    perform: (ctx) => ctx.activateTab(cycleTab(ctx.tabOrder(), ctx.activeTabKey(), 1)),
  },
  {
    id: "tab.previous",
    label: "Previous Tab",
    shortcut: "Ctrl+Shift+Tab",
    enabled: () => true,
    perform: (ctx) => ctx.activateTab(cycleTab(ctx.tabOrder(), ctx.activeTabKey(), -1)),
  },
  {
    id: "find.next",
    label: "Next Match",
    shortcut: "Ctrl+G",
    enabled: () => true,
    perform: searchOfActive((ctx, docId) => ctx.nextMatch(docId)),
  },
  {
    id: "find.previous",
    label: "Previous Match",
    shortcut: "Ctrl+Shift+G",
    enabled: () => true,
    perform: searchOfActive((ctx, docId) => ctx.previousMatch(docId)),
  },
  {
    // Closes the find bar and leaves Fill & Sign; both can happen on one press.
    id: "find.close",
    label: "Close Find Bar",
    shortcut: "Escape",
    enabled: () => true,
    perform: withDoc((ctx, doc) => {
      if (ctx.isSearchOpen(doc.docId)) {
        ctx.closeSearch(doc.docId);
        ctx.setLeftPanel(panelAfterSearchClosed(ctx.leftPanel()));
      }
      if (doc.activeTool === "fill-sign") ctx.selectTool("fill-sign");
    }),
  },
];

// The entry after (or before) the active one in the cycle of the home view
// followed by the document tabs, wrapping at both ends.
export function cycleTab<T>(order: readonly T[], active: T, step: 1 | -1): T {
  const i = Math.max(0, order.indexOf(active));
  return order[(i + step + order.length) % order.length];
}

// ---- the dock and the title bar ----

const hasDoc = RULES.hasDoc;

// The tools of the dock's modes and shortcuts; "edit-text" is the Edit PDF
// tool in its Edit text mode.
export const TOOL_NAMES = ["add-text", "add-image", "whiteout", "highlight", "sticky-note", "draw", "fill-sign", "add-signature", "organize-pages", "edit-text"] as const;
const NOT_BUILT_TOOLS: ReadonlySet<string> = new Set<string>();

const CHROME: Action[] = [
  {
    id: "chrome.search",
    label: "Search",
    enabled: hasDoc,
    perform: withDoc((ctx, doc) => {
      const next = pressSearch(ctx.leftPanel(), ctx.isSearchOpen(doc.docId));
      if (next.search === "open") ctx.openSearch(doc.docId);
      else ctx.closeSearch(doc.docId);
      ctx.setLeftPanel(next.panel);
    }),
  },
  { id: "chrome.toggle_theme", label: "Toggle theme", enabled: () => true, perform: (ctx) => ctx.toggleTheme() },
  { id: "chrome.toggle_tools", label: "Tools", enabled: hasDoc, perform: withDoc((ctx) => ctx.toggleToolsOpen()) },
  {
    id: "chrome.toggle_attachments",
    label: "Attachments",
    enabled: hasDoc,
    perform: (ctx) => ctx.setAttachmentsOpen(!ctx.attachmentsOpen()),
  },
  ...TOOL_NAMES.map(
    (name): Action => ({
      id: `tool.${name}`,
      label: name,
      ...(NOT_BUILT_TOOLS.has(name) ? { rule: "notBuilt" as const, enabled: RULES.notBuilt } : { enabled: hasDoc }),
      perform: withDoc((ctx) => ctx.selectTool(name)),
    }),
  ),
];

// ---- the page menu's commands ----

const some = (t: PageTarget) => t.pages.length > 0;

const PAGE_COMMANDS: [PageCommandId, string, ((ctx: ActionContext, t: PageTarget) => boolean) | null][] = [
  ["pages.insert.from_file", "From File…", () => true],
  ["pages.insert.blank_page", "Blank Page", () => true],
  ["pages.insert.from_clipboard", "From Clipboard", (ctx) => ctx.clipboardKind() !== "none"],
  ["pages.insert.from_scanner", "From Scanner", () => true],
  ["pages.extract", "Extract Pages…", (_c, t) => some(t)],
  ["pages.replace", "Replace Pages…", (_c, t) => some(t)],
  [
    "pages.delete",
    "Delete Pages…",
    (ctx, t) => canDeletePages(t.pages, ctx.activeDoc()?.docId === t.docId ? (ctx.activeDoc()?.pageCount ?? 0) : 0),
  ],
  ["pages.crop", "Crop Pages…", (_c, t) => some(t)],
  ["pages.rotate", "Rotate Pages…", (_c, t) => some(t)],
  ["pages.cut", "Cut", (_c, t) => some(t)],
  ["pages.copy", "Copy", (_c, t) => some(t)],
  ["pages.paste", "Paste", (ctx) => ctx.pageClipboardFull()],
  ["pages.labels", "Page Labels…", () => true],
  ["pages.print", "Print Pages…", (_c, t) => some(t)],
  ["pages.thumbs.embed", "Embed All Page Thumbnails", () => true],
  ["pages.thumbs.remove", "Remove Embedded Page Thumbnails", () => true],
  ["pages.thumbs.reduce", "Reduce Page Thumbnails", () => true],
  ["pages.thumbs.enlarge", "Enlarge Page Thumbnails", () => true],
  ["pages.properties", "Page Properties…", () => true],
];

function isTarget(arg: ActionArg): arg is PageTarget {
  return typeof arg === "object" && arg !== null && Array.isArray(arg.pages);
}

const PAGES: Action[] = [
  ...PAGE_COMMANDS.map(
    ([id, label, when]): Action => ({
      id,
      label,
      rule: when ? undefined : "notBuilt",
      enabled: (ctx, arg) => !!when && isTarget(arg) && when(ctx, arg),
      perform: (ctx, arg) => {
        if (isTarget(arg)) ctx.runPageCommand(id, arg);
      },
    }),
  ),
  // Page transitions belong to full-screen presentations, which the viewer does not show.
  { id: "pages.transitions", label: "Page Transitions…", enabled: () => false, perform: nothing },
];

export const ACTIONS: readonly Action[] = [...MENU_BAR, ...KEYS, ...CHROME, ...PAGES];
