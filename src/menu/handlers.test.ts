import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppController } from "../controller/controller";
import type { ViewerControls } from "../controller/AppRoot";
import type { RecentEntry, RecentFilesStore } from "../controller/hooks";
import type { DocumentTab } from "../controller/tabs";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { loadPdf, makePdf } from "../testing/pdfs";
import { buildMenuHandlers, MAKER_HELP_URL, type MenuDeps, type MenuFlows, type PagesPanelControls } from "./handlers";
import { routeMenuCommand } from "./routing";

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

function fakePages(selection: number[], present = true): PagesPanelControls {
  return {
    present: () => present,
    selection: () => selection,
    deleteSelection: (d) => calls.push(`delete ${d}`),
    rotateSelection: (d) => calls.push(`rotate ${d}`),
    selectAll: (d) => calls.push(`selectAll ${d}`),
  };
}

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
    isSearchOpen: () => false,
    openSearch: (d) => calls.push(`openSearch ${d}`),
    closeSearch: (d) => calls.push(`closeSearch ${d}`),
  };
}

const flows: Partial<MenuFlows> = {
  openExtractDialog: (d, p) => calls.push(`extract ${d} [${p}]`),
  insertPagesFromFile: (d, at) => calls.push(`insert ${d} at ${at}`),
  openPageLabelsDialog: (d, p) => calls.push(`labels ${d} [${p}]`),
  startCreate: (k) => calls.push(`create ${k}`),
  isExportFormatId: (f) => f === "docx",
};

function menu(extra: Partial<MenuDeps> = {}) {
  const handlers = buildMenuHandlers({
    controller,
    flows,
    viewer: fakeViewer(),
    openUrl: async (url) => {
      calls.push(`open ${url}`);
    },
    checkForUpdates: () => calls.push("check updates"),
    nativeSelectAll: () => calls.push("native selectAll"),
    ...extra,
  });
  return (id: string) => routeMenuCommand(id, handlers);
}

beforeEach(async () => {
  bridge = installAppBridge();
  recents = new MemoryRecents();
  logs = [];
  calls = [];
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

describe("file commands", () => {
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

  it("presets the format of Save as Other and of exports, and drops unknown export formats", async () => {
    await openA();
    const seen: [string | null, boolean][] = [];
    vi.spyOn(controller, "saveAsTab").mockImplementation(async (_id, _tab, format, useDefault) => {
      seen.push([format, useDefault]);
      return { status: "cancelled", retargeted: false };
    });
    const run = menu();
    for (const id of ["file.save_as_other.reduced", "file.save_as_other.optimized", "file.save_as_other.pdf_a",
      "file.export.docx", "file.export.word", "file.save_as_other.reader_extended"])
      run(id);
    expect(seen).toEqual([["pdf_optimized", true], ["pdf_optimized", false], ["pdf_a", false], ["docx", false]]);
    expect(logs).toContainEqual(["export: unknown format id", "word"]);
  });

  it("hands creation to its flow; without one, My Documents still shows the home view", async () => {
    await openA();
    menu()("file.create.scanner");
    expect(calls).toEqual(["create scanner"]);
    menu({ flows: {} })("file.create.space");
    await settle();
    expect(controller.tabsState.active).toBe("home");
  });
});

describe("edit commands", () => {
  it("undo and redo act on a focused text field's typing, otherwise on the document", async () => {
    await openA();
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    const undo = vi.spyOn(controller.pipeline, "handleUndo");
    const redo = vi.spyOn(controller.pipeline, "handleRedo");
    const editing: string[] = [];
    document.execCommand = (command: string) => (editing.push(command), true);
    const run = menu();
    for (const html of ["<input>", "<textarea></textarea>", "<div contenteditable='true'></div>"]) {
      document.body.innerHTML = html;
      (document.body.firstElementChild as HTMLElement).focus();
      run("edit.undo");
      run("edit.redo");
    }
    expect(undo).not.toHaveBeenCalled();
    expect(redo).not.toHaveBeenCalled();
    expect(editing).toEqual(["undo", "redo", "undo", "redo", "undo", "redo"]);
    document.body.innerHTML = "<select><option>a</option></select>";
    (document.body.firstElementChild as HTMLElement).focus();
    run("edit.undo");
    await settle();
    expect(undo).toHaveBeenCalledTimes(1);
    expect(controller.pipeline.undoRedoState(1)).toEqual({ canUndo: false, canRedo: true });
  });

  it("Select All: the pages panel, then the text layer, then the web view's own", async () => {
    await openA();
    document.body.innerHTML = `<div class="pages-panel"><button id="thumb">1</button></div>
      <div class="viewer"><div class="text-selection-layer">one</div><div class="text-selection-layer">two</div></div>
      <input id="field" value="hello">`;
    const run = menu({ pages: fakePages([]) });
    document.getElementById("thumb")!.focus();
    run("edit.select_all");
    expect(calls).toEqual(["selectAll 1"]);

    document.body.focus();
    (document.activeElement as HTMLElement | null)?.blur();
    run("edit.select_all");
    expect(window.getSelection()?.toString()).toBe("onetwo");

    document.getElementById("field")!.focus();
    run("edit.select_all");
    expect(calls).toEqual(["selectAll 1", "native selectAll"]);
  });

  it("Delete Pages and Rotate Pages act on the panel's selection, else open organising", async () => {
    await openA();
    menu({ pages: fakePages([0, 2]) })("edit.delete_pages");
    menu({ pages: fakePages([1]) })("edit.rotate_pages");
    expect(calls).toEqual(["delete 1", "rotate 1"]);
    menu({ pages: fakePages([]) })("edit.delete_pages");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
    controller.setLeftPanel("hidden");
    menu({ pages: fakePages([0]) })("edit.delete_pages");
    expect(controller.getSnapshot().toolsOpen).toBe(true);
    expect(controller.activeTab()?.activeTool).toBe("organize-pages");
    // A second time turns the tool off.
    menu()("edit.organize_pages");
    expect(controller.activeTab()?.activeTool).toBeUndefined();
  });

  it("page commands take the panel's selection while thumbnails show, else the page in view", async () => {
    await openA();
    menu({ pages: fakePages([0, 2]) })("edit.insert_pages");
    menu({ pages: fakePages([]) })("edit.insert_pages");
    menu({ pages: fakePages([]) })("edit.extract_pages");
    menu({ pages: fakePages([1]) })("edit.extract_pages");
    controller.setLeftPanel("hidden");
    controller.updateTab(1, { visiblePage: 1 });
    menu({ pages: fakePages([0, 2]) })("edit.page_labels");
    expect(calls).toEqual(["insert 1 at 3", "insert 1 at 3", "extract 1 [1]", "labels 1 [1]"]);
  });
});

describe("view and help commands", () => {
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

  it("on the home view the document commands do nothing", () => {
    const run = menu();
    for (const id of ["view.zoom_in", "edit.find", "file.close", "view.zoom_actual", "edit.insert_pages"]) run(id);
    expect(calls).toEqual([]);
  });

  it("the theme items apply and store the theme and check it in the menu", async () => {
    await controller.start();
    const run = menu();
    run("view.theme_light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("qvpdf.theme")).toBe("light");
    expect(bridge.callsOf("set_theme_checked").at(-1)).toEqual({ theme: "light" });
    const n = bridge.callsOf("set_theme_checked").length;
    run("view.theme_light");
    expect(bridge.callsOf("set_theme_checked")).toHaveLength(n);
    run("view.theme_dark");
    expect(controller.getSnapshot().theme).toBe("dark");
  });

  it("opens the maker's pages and only logs a failure; the update check goes to its flow", async () => {
    const run = menu({ openUrl: async () => Promise.reject("no browser") });
    run("help.support");
    await settle();
    expect(logs).toContainEqual(["openUrl failed", "no browser"]);
    menu()("help.support");
    menu()("help.check_updates");
    expect(calls).toEqual([`open ${MAKER_HELP_URL}`, "check updates"]);
  });
});
