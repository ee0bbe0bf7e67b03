import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { createElement } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { WorkspaceDock } from "../chrome/WorkspaceDock";
import { resolve } from "node:path";
import { AppController } from "../controller/controller";
import type { ViewerControls } from "../app/AppRoot";
import type { RecentEntry, RecentFilesStore } from "../controller/hooks";
import type { DocumentTab } from "../controller/tabs";
import { registerPageShortcuts } from "../menu/shortcuts";
import { pageMenuEntries } from "../pages/pageMenu";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { loadPdf, makePdf } from "../testing/pdfs";
import { isMenuId } from "./action";
import { ACTIONS, cycleTab, MAKER_HELP_URL, PRODUCT_NAME } from "./catalog";
import { createAppActions, type ActionDeps, type DocumentAreaPart } from "./fromController";
import type { ActionManager } from "./manager";
import { attachCreate } from "../create/attach";

class MemoryRecents implements RecentFilesStore {
  entries: RecentEntry[] = [];
  list = () => this.entries.map((e) => ({ ...e }));
  record(e: { path: string; name: string; pageCount: number; bookmark?: string }, now: number) {
    this.entries = [{ ...e, openedAt: now }, ...this.entries.filter((x) => x.path !== e.path)];
  }
  setSize() {}
  remove(path: string) {
    this.entries = this.entries.filter((e) => e.path !== path);
  }
  clear() {
    this.entries = [];
  }
}

let bridge: AppBridge;
let recents: MemoryRecents;
let logs: [string, unknown][];
let controller: AppController;
let calls: string[];
let searchOpen: boolean;

function fakeViewer(): ViewerControls {
  const note = (what: string) => (tab: DocumentTab) => calls.push(`${what} ${tab.docId}`);
  return {
    view: () => "document",
    canZoomIn: () => true,
    canZoomOut: () => true,
    zoomIn: note("zoomIn"),
    zoomOut: note("zoomOut"),
    fitPage: note("fitPage"),
    nextPage: note("nextPage"),
    prevPage: note("prevPage"),
    isSearchOpen: () => searchOpen,
    openSearch: (d) => calls.push(`openSearch ${d}`),
    closeSearch: (d) => {
      calls.push(`closeSearch ${d}`);
      searchOpen = false;
    },
  };
}

function fakeArea(selection: number[] = [], present = true): DocumentAreaPart {
  return {
    viewerControls: fakeViewer(),
    pagesControls: { present: () => present, selection: () => selection, selectAll: (d) => calls.push(`selectAll ${d}`) },
    search: { next: (d) => calls.push(`next ${d}`), previous: (d) => calls.push(`previous ${d}`) },
    commands: { clipboard: null },
    runPageCommand: async (id, docId, pages) => {
      calls.push(`${id} ${docId} [${pages}]`);
    },
  };
}

function actions(extra: Partial<ActionDeps> = {}): ActionManager {
  return createAppActions({
    controller,
    area: fakeArea(),
    openUrl: async (url) => {
      calls.push(`open ${url}`);
    },
    checkForUpdates: () => calls.push("check updates"),
    nativeSelectAll: () => calls.push("native selectAll"),
    ...extra,
  });
}

const menu = (extra: Partial<ActionDeps> = {}) => {
  const a = actions(extra);
  return (id: string) => a.routeMenu(id);
};

beforeEach(async () => {
  bridge = installAppBridge();
  recents = new MemoryRecents();
  logs = [];
  calls = [];
  searchOpen = false;
  const pdf = await makePdf({ pages: 3 });
  for (const name of ["A", "B"]) bridge.files.set(`/docs/${name}.pdf`, pdf);
  controller = new AppController({ recentFiles: recents }, { log: (m, d) => logs.push([m, d]), now: () => 1000 });
});

afterEach(() => {
  controller.dispose();
  bridge.uninstall();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-theme");
  localStorage.clear();
});

async function openA() {
  await controller.onOpenPath("/docs/A.pdf");
  await settle();
}

// The native menu table's rows that carry an action: id, label, accelerator, rule.
function nativeRows(): Map<string, { label: string; accelerator: string; rule: string }> {
  const source = readFileSync(resolve(__dirname, "../../native/src/menu/menu_model.cpp"), "utf8");
  const rows = new Map<string, { label: string; accelerator: string; rule: string }>();
  const row = /\{Row::(Action|Check|Recents),\s*"[^"]*",\s*"([^"]+)",\s*"([^"]*)",\s*"([^"]*)",\s*Rule::(\w+)/g;
  for (const [, kind, id, label, accelerator, rule] of source.matchAll(row)) {
    // Check rows' rules say when they are checked; they are always enabled.
    const asRule = kind === "Check" ? "always" : rule[0].toLowerCase() + rule.slice(1);
    rows.set(id, { label: label.replace("{product}", PRODUCT_NAME), accelerator, rule: asRule });
  }
  return rows;
}

describe("the action table", () => {
  it("lists the native menu's items with the same labels, accelerators and rules", () => {
    const native = nativeRows();
    expect(native.size).toBeGreaterThan(50);
    const front = new Map(
      ACTIONS.filter((a) => isMenuId(a.id)).map((a) => [a.id, { label: a.label, accelerator: a.shortcut ?? "", rule: a.rule }]),
    );
    expect([...front.keys()].sort()).toEqual([...native.keys()].sort());
    for (const [id, row] of native) expect(front.get(id), id).toEqual(row);
  });

  it("runs nothing that is disabled, from any trigger", async () => {
    await openA();
    const a = actions();
    const notBuilt = ACTIONS.filter((x) => x.rule === "notBuilt").map((x) => x.id);
    expect(notBuilt).toEqual(expect.arrayContaining(["file.create.form"]));
    const target = { docId: 1, pages: [0] };
    for (const id of notBuilt) {
      expect(a.enabled(id, target), id).toBe(false);
      a.perform(id, target);
      a.routeMenu(id);
    }
    expect(calls).toEqual([]);
    expect(bridge.callsOf("open_print_window")).toEqual([]);
    expect(controller.activeTab()?.activeTool).toBeUndefined();
  });
});

describe("file actions", () => {
  it("Print prints the whole active document, Print Pages the chosen pages; both are off without a document", async () => {
    const target = { docId: 1, pages: [0, 2] };
    expect(actions().enabled("file.print")).toBe(false);
    expect(actions().enabled("pages.print", { docId: 1, pages: [] })).toBe(false);
    await openA();
    const a = actions();
    expect(a.enabled("file.print")).toBe(true);
    a.routeMenu("file.print");
    await settle();
    expect(bridge.callsOf("open_print_window")).toMatchObject([{ docId: 1, pageCount: 3, range: null }]);
    expect(a.enabled("pages.print", target)).toBe(true);
    a.perform("pages.print", target);
    expect(calls).toEqual(["pages.print 1 [0,2]"]);
  });

  it("Share File shares a document that is a file on disk; it is off without one", async () => {
    let shared = 0;
    const share = () => void shared++;
    expect(actions({ share }).enabled("file.share")).toBe(false);
    await openA();
    const a = actions({ share });
    expect(a.enabled("file.share")).toBe(true);
    a.routeMenu("file.share");
    expect(shared).toBe(1);
    controller.updateTab(1, { path: null });
    expect(a.enabled("file.share")).toBe(false);
  });

  it("Save to Stowbox uploads the active document; it is off without one", async () => {
    const saveToStowbox = (docId: number) => void calls.push(`stowbox ${docId}`);
    expect(actions({ saveToStowbox }).enabled("file.save_as_other.stowbox")).toBe(false);
    await openA();
    menu({ saveToStowbox })("file.save_as_other.stowbox");
    expect(calls).toEqual(["stowbox 1"]);
  });

  it("Compress a PDF sends the active document's bytes to the optimiser; it is off without a document", async () => {
    expect(actions().enabled("file.compress_pdf")).toBe(false);
    await openA();
    const a = actions();
    expect(a.enabled("file.compress_pdf")).toBe(true);
    a.routeMenu("file.compress_pdf");
    await settle();
    expect(bridge.callsOf("optimize_pdf_bytes")).toHaveLength(1);
    expect(bridge.callsOf("optimize_pdf_bytes")[0]).toMatchObject({ options: { threshold_dpi: 150, remove_thumbnails: true } });
  });

  it("Compress a PDF shows the export toast's progress and cancel while it runs, unless an export's holds it", async () => {
    const shown: string[] = [];
    let busy = false;
    controller.plug({
      exportToast: {
        preparing: () => void shown.push("preparing"),
        done: () => {},
        noText: () => {},
        clear: () => void shown.push("clear"),
        busy: () => busy,
      },
    });
    await openA();
    actions().routeMenu("file.compress_pdf");
    await settle();
    expect(shown).toEqual(["preparing", "clear"]);
    busy = true;
    actions().routeMenu("file.compress_pdf");
    await settle();
    expect(shown).toEqual(["preparing", "clear"]);
  });

  it("reopens a recent file, colons and all, with its bookmark, and clears the list", async () => {
    bridge.files.set("/x/a:b.pdf", bridge.files.get("/docs/A.pdf")!);
    recents.entries = [{ path: "/x/a:b.pdf", name: "a:b", pageCount: 3, openedAt: 1, bookmark: "bm-saved" }];
    controller.reloadRecents();
    const run = menu();
    run("file.open_recent:/x/a:b.pdf");
    await settle();
    expect(bridge.callsOf("open_document").at(-1)).toMatchObject({ path: "/x/a:b.pdf", bookmark: "bm-saved" });
    expect(controller.activeTab()?.name).toBe("a:b");

    run("file.open_recent_clear");
    await settle();
    expect(recents.entries).toEqual([]);
    expect(bridge.callsOf("update_recents_menu").at(-1)).toEqual({ recents: [] });
    // With nothing to clear the item is greyed and does nothing.
    expect(actions().enabled("file.open_recent_clear")).toBe(false);
  });

  it("Save As writes the document where the save dialog says and moves the tab there", async () => {
    await openA();
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    bridge.saveAnswers.push("/docs/Copy.pdf");
    menu()("file.save_as");
    await settle();
    const saved = await loadPdf(bridge.files.get("/docs/Copy.pdf")!);
    expect(saved.getPage(0).getRotation().angle).toBe(90);
    expect(controller.activeTab()).toMatchObject({ name: "Copy", path: "/docs/Copy.pdf", dirty: false });
  });

  it("Blank Page opens a new untitled one-page document, with or without a document open", async () => {
    attachCreate(controller);
    expect(actions().enabled("file.create_blank")).toBe(true);
    menu()("file.create_blank");
    await settle();
    await openA();
    menu({ area: fakeArea([0, 1]) })("file.create_blank");
    await settle();
    const tabs = controller.tabsState.tabs.map((t) => [t.name, t.docInfo.page_count, t.path, t.dirty]);
    expect(tabs).toEqual([
      ["Untitled.pdf", 1, null, true],
      ["A", 3, "/docs/A.pdf", false],
      ["Untitled.pdf", 1, null, true],
    ]);
    // The open document is left as it was.
    expect(calls).toEqual([]);
    expect(controller.pipeline.undoRedoState(2).canUndo).toBe(false);
  });

  it("enables PDF from Clipboard only while the clipboard holds something", async () => {
    for (const [kind, enabled] of [["none", false], ["text", true], ["image", true]] as const) {
      controller.startup.slice.set({ clipboardKind: kind });
      expect(actions().enabled("file.create.clipboard"), kind).toBe(enabled);
    }
  });
});

describe("edit actions", () => {
  it("undo and redo act on a focused text field's typing, otherwise on the document", async () => {
    await openA();
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    const undo = vi.spyOn(controller.pipeline, "handleUndo");
    const editing: string[] = [];
    document.execCommand = (command: string) => (editing.push(command), true);
    const run = menu();
    for (const html of ["<input>", "<textarea></textarea>", "<div contenteditable='true'></div>"]) {
      document.body.innerHTML = html;
      (document.body.firstElementChild as HTMLElement).focus();
      run("edit.undo");
    }
    expect(undo).not.toHaveBeenCalled();
    expect(editing).toEqual(["undo", "undo", "undo"]);
    document.body.innerHTML = "<select><option>a</option></select>";
    (document.body.firstElementChild as HTMLElement).focus();
    run("edit.undo");
    await settle();
    expect(undo).toHaveBeenCalledTimes(1);
    expect(controller.pipeline.undoRedoState(1)).toEqual({ canUndo: false, canRedo: true });
    // Nothing left to undo: the action is disabled.
    run("edit.undo");
    expect(undo).toHaveBeenCalledTimes(1);
  });

  it("Select All: the pages panel, then the text layer, then the web view's own", async () => {
    await openA();
    document.body.innerHTML = `<div class="pages-panel"><button id="thumb">1</button></div>
      <div class="viewer"><div class="text-selection-layer">one</div><div class="text-selection-layer">two</div></div>
      <input id="field" value="hello">`;
    const run = menu();
    document.getElementById("thumb")!.focus();
    run("edit.select_all");
    expect(calls).toEqual(["selectAll 1"]);

    (document.activeElement as HTMLElement | null)?.blur();
    run("edit.select_all");
    expect(window.getSelection()?.toString()).toBe("onetwo");

    document.getElementById("field")!.focus();
    run("edit.select_all");
    expect(calls).toEqual(["selectAll 1", "native selectAll"]);
  });

  it("Delete Pages and Rotate Pages act on the panel's selection, else open organising", async () => {
    await openA();
    menu({ area: fakeArea([0, 2]) })("edit.delete_pages");
    menu({ area: fakeArea([1]) })("edit.rotate_pages");
    expect(calls).toEqual(["pages.delete 1 [0,2]", "pages.rotate 1 [1]"]);
    menu({ area: fakeArea([]) })("edit.delete_pages");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
    controller.setLeftPanel("hidden");
    menu({ area: fakeArea([0]) })("edit.delete_pages");
    expect(controller.getSnapshot().toolsOpen).toBe(true);
    expect(controller.activeTab()?.activeTool).toBe("organize-pages");
    // A second time turns the tool off.
    menu()("edit.organize_pages");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
  });

  it("page commands take the panel's selection while thumbnails show, else the page in view", async () => {
    await openA();
    menu({ area: fakeArea([0, 2]) })("edit.insert_pages");
    menu({ area: fakeArea([]) })("edit.insert_pages");
    menu({ area: fakeArea([]) })("edit.extract_pages");
    menu({ area: fakeArea([1]) })("edit.extract_pages");
    controller.setLeftPanel("hidden");
    controller.updateTab(1, { visiblePage: 1 });
    menu({ area: fakeArea([0, 2]) })("edit.page_labels");
    expect(calls).toEqual([
      "pages.insert.from_file 1 [0,2]",
      "pages.insert.from_file 1 []",
      "pages.extract 1 [1]",
      "pages.labels 1 [1]",
    ]);
  });
});

describe("view and help actions", () => {
  it("zooms, pages and searches through the viewer; Actual Size sets the zoom to 1", async () => {
    await openA();
    const run = menu();
    for (const id of ["view.zoom_in", "view.zoom_out", "view.next_page", "view.prev_page", "edit.find"]) run(id);
    expect(calls).toEqual(["zoomIn 1", "zoomOut 1", "nextPage 1", "prevPage 1", "openSearch 1"]);
    expect(controller.currentLeftPanel).toBe("search");
    controller.updateTab(1, { zoom: 2 });
    run("view.zoom_actual");
    expect(controller.activeTab()?.zoom).toBe(1);
    run("view.toggle_thumbnails");
    expect(controller.currentLeftPanel).toBe("thumbnails");
    run("view.toggle_thumbnails");
    expect(controller.currentLeftPanel).toBe("hidden");
  });

  it("on the home view the document actions do nothing", () => {
    const run = menu();
    for (const id of ["view.zoom_in", "edit.find", "file.close", "view.zoom_actual", "edit.insert_pages", "file.open_recent", "toString", ""]) run(id);
    expect(calls).toEqual([]);
  });

  it("the theme items apply and store the theme and check it in the menu", async () => {
    await controller.start();
    const run = menu();
    run("view.theme_light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("qvpdf.theme")).toBe("light");
    expect(bridge.callsOf("set_theme_checked").at(-1)).toEqual({ theme: "light" });
    run("view.theme_dark");
    expect(controller.getSnapshot().theme).toBe("dark");
  });

  it("opens the maker's pages and only logs a failure; the update check goes to its flow", async () => {
    menu({ openUrl: async () => Promise.reject("no browser") })("help.support");
    await settle();
    expect(logs).toContainEqual(["openUrl failed", "no browser"]);
    menu()("help.support");
    menu()("help.check_updates");
    expect(calls).toEqual([`open ${MAKER_HELP_URL}`, "check updates"]);
  });
});

describe("page shortcuts", () => {
  function press(key: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = window): KeyboardEvent {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(e);
    return e;
  }
  let unregister: () => void = () => {};
  beforeEach(() => {
    unregister = registerPageShortcuts(actions());
  });
  afterEach(() => unregister());

  it("cycles through the home view and the tabs, wrapping at both ends", () => {
    expect(cycleTab(["home"], "home", 1)).toBe("home");
    expect(cycleTab(["home", 1, 2], 2, 1)).toBe("home");
    expect(cycleTab(["home", 1, 2], "home", -1)).toBe(2);
    expect(cycleTab(["home", 1, 2], 1, -1)).toBe("home");
  });

  it("Ctrl+Tab and Ctrl+Shift+Tab switch tabs, and the key's default is suppressed", async () => {
    expect(press("Tab", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(controller.tabsState.active).toBe("home");
    await controller.onOpenPath("/docs/A.pdf");
    await controller.onOpenPath("/docs/B.pdf");
    await settle();
    press("Tab", { ctrlKey: true });
    await settle();
    expect(controller.tabsState.active).toBe("home");
    press("Tab", { ctrlKey: true, shiftKey: true });
    await settle();
    expect(controller.tabsState.active).toBe(2);
    expect(press("Tab").defaultPrevented).toBe(false);
  });

  it("Ctrl+G and Ctrl+Shift+G step through the matches, never from a text field", async () => {
    await openA();
    expect(press("g", { ctrlKey: true }).defaultPrevented).toBe(true);
    press("G", { ctrlKey: true, shiftKey: true });
    press("g", { ctrlKey: true, altKey: true });
    document.body.innerHTML = "<input class='find-field'><textarea></textarea>";
    for (const field of document.body.children) press("g", { ctrlKey: true }, field);
    expect(calls).toEqual(["next 1", "previous 1"]);
  });

  it("Escape closes the open search and leaves Fill & Sign in one press", async () => {
    await openA();
    controller.selectTool("fill-sign");
    controller.setLeftPanel("search");
    searchOpen = true;
    press("Escape");
    expect(calls).toEqual(["closeSearch 1"]);
    expect(controller.currentLeftPanel).toBe("thumbnails");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
    press("Escape");
    expect(calls).toEqual(["closeSearch 1"]);
  });
});

describe("the page menu", () => {
  const labelsOf = (entries: ReturnType<typeof pageMenuEntries>) =>
    entries.map((e) => ("separator" in e ? "---" : `${e.label}${e.enabled ? "" : " (off)"}${e.accelerator ? ` ${e.accelerator}` : ""}`));

  it("lays out the page actions with their state for the pages chosen", async () => {
    await openA();
    const a = actions();
    const entries = pageMenuEntries(a, { docId: 1, pages: [0] }, false);
    expect(labelsOf(entries)).toEqual([
      "Insert Pages", "Extract Pages…", "Replace Pages…", "Delete Pages… Shift+Ctrl+D", "Crop Pages…",
      "Rotate Pages… Shift+Ctrl+R", "Page Transitions… (off)", "---", "Cut", "Copy", "Paste (off)", "---",
      "Page Labels…", "Print Pages…", "---", "Embed All Page Thumbnails",
      "Remove Embedded Page Thumbnails", "Reduce Page Thumbnails", "Enlarge Page Thumbnails", "---",
      "Page Properties…",
    ]);
    const insert = entries[0];
    expect("children" in insert && labelsOf(insert.children ?? [])).toEqual(["From File…", "Blank Page", "From Clipboard (off)", "From Scanner"]);
    // No selection: the commands on pages are greyed; all pages: no delete.
    const none = labelsOf(pageMenuEntries(a, { docId: 1, pages: [] }, true));
    expect(none.filter((l) => l.endsWith("(off)") || l.includes("(off) "))).toEqual(expect.arrayContaining(["Extract Pages… (off)", "Cut (off)", "Delete Pages… (off) Shift+Ctrl+D"]));
    expect(labelsOf(pageMenuEntries(a, { docId: 1, pages: [0, 1, 2] }, false))[3]).toBe("Delete Pages… (off) Shift+Ctrl+D");
    const store = pageMenuEntries(a, { docId: 1, pages: [0] }, true)[0];
    expect("children" in store && store.children?.map((c) => c.id)).not.toContain("pages.insert.from_scanner");
  });
});

describe("Insert Pages ▸ From Clipboard", () => {
  it("is offered while the system clipboard holds text or an image, and inserts at the chosen pages", async () => {
    for (const kind of ["text", "image", "none"] as const) {
      controller.dispose();
      calls = [];
      controller = new AppController({ recentFiles: recents, startup: { probeClipboard: async () => kind } }, { log: () => {}, now: () => 1000 });
      await openA();
      await controller.probeClipboard();
      const a = actions();
      const insert = pageMenuEntries(a, { docId: 1, pages: [1] }, false)[0];
      const item = "children" in insert ? insert.children?.find((c) => c.id === "pages.insert.from_clipboard") : undefined;
      expect(item && "enabled" in item && item.enabled).toBe(kind !== "none");
      a.perform("pages.insert.from_clipboard", { docId: 1, pages: [1] });
      await settle();
      expect(calls).toEqual(kind === "none" ? [] : ["pages.insert.from_clipboard 1 [1]"]);
    }
  });
});

describe("the dock", () => {
  afterEach(() => cleanup());

  it("runs its entries through the actions and greys the tools not built", async () => {
    await openA();
    const a = actions();
    const unused = () => calls.push("prop handler");
    const dock = () =>
      createElement(WorkspaceDock, {
        hasDoc: true,
        activeTool: controller.activeTab()?.activeTool,
        leftPanel: controller.currentLeftPanel,
        toolsOpen: false,
        attachmentsOpen: false,
        onSelectTool: unused,
        onOpenTools: unused,
        onSave: unused,
        onToggleThumbnails: unused,
        onSearch: unused,
        onToggleTools: unused,
        onToggleAttachments: unused,
        actions: a,
      });
    const { rerender } = render(dock());
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    expect(["Read", "Edit", "Annotate", "Pages", "Sign"].map((m) => button(m).disabled)).toEqual([false, false, false, false, false]);
    expect(button("Tools").disabled).toBe(false);
    expect(button("Save document").disabled).toBe(true);

    fireEvent.click(button("Pages"));
    expect(controller.activeTab()?.activeTool).toBe("organize-pages");
    fireEvent.click(button("Thumbnails"));
    expect(controller.currentLeftPanel).toBe("hidden");
    fireEvent.click(button("Search"));
    expect(calls).toEqual(["openSearch 1"]);
    expect(controller.currentLeftPanel).toBe("search");

    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    rerender(dock());
    expect(button("Save document").disabled).toBe(false);
    // Read leaves the tool.
    fireEvent.click(button("Read"));
    expect(calls).toEqual(["openSearch 1", "prop handler"]);
  });
});
