// The document area of the shell: the viewer with its find bar, the pages
// panel or the search results beside it, the organise grid, the page menu
// and the page dialogs, joined to the application controller.

import { useSyncExternalStore, type ReactNode } from "react";
import * as client from "../bridge/client";
import type { Unlisten } from "../bridge/invoke";
import { PopupMenu, type MenuEntry } from "../chrome/PopupMenu";
import { fitPageZoom } from "../chrome/workspace";
import type { AppController } from "../controller/controller";
import type { ShellSlots, ViewerControls } from "./AppRoot";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import type { ControllerHooks } from "../controller/hooks";
import type { Slice } from "../controller/slice";
import { dialogs, PDF_FILTER } from "../bridge/shell";
import type { PagesPanelControls } from "../actions/fromController";
import type { ActionSurface } from "../actions/manager";
import type { DocumentTab } from "../controller/tabs";
import type { EditOp } from "../document/ops";
import { bridgeDialogBackend, PageDialogFlows, panelCaptions, type CropRequest, type LabelsRequest, type PageDialogSlots, type PropertiesRequest } from "../pages/dialogs/flows";
import type { ExtractChoice } from "../pages/dialogs/extract";
import { CropPagesDialog, ExtractPagesDialog, PageLabelsDialog, PagePropertiesDialog, ReplacePagesDialog } from "../pages/dialogs/PageDialogs";
import type { ReplaceRequest } from "../pages/dialogs/replace";
import { OrganizeGrid } from "../pages/OrganizeGrid";
import { deleteQuestion, PageCommands, positionAfter, type PageCommandHost, type PageTab, type Question } from "../pages/pageCommands";
import { pageMenuEntries, type PageMenuEntry, type PageMenuId } from "../pages/pageMenu";
import { PagesPanel, type PagesPanelHandle } from "../pages/PagesPanel";
import { PanelThumbnails } from "../pages/panelThumbnails";
import { readThumbSize, type ThumbSize } from "../pages/thumbSize";
import { FindBar } from "../viewer/FindBar";
import { hitAt, SearchController, totalHits } from "../viewer/search";
import { SearchPanel } from "../viewer/SearchPanel";
import { firstPictures } from "../document/firstPicture";
import { pageImageCache } from "../document/pageImageCache";
import { purgeTextLayouts } from "../viewer/textLayoutCache";
import type { TextLayerMode } from "../viewer/TextSelectionLayer";
import { pageRasterWidth } from "../viewer/geometry";
import { aheadRenders } from "../viewer/services";
import { forwardZoomGestures, Viewer, type ScrollRequest, type ViewerHandle } from "../viewer/Viewer";
import { canZoomIn, canZoomOut, clampZoom, stepZoom } from "../viewer/zoom";
import type { ToolsView } from "../tools/attach";
import { scannedPagesToPdf, scanWithPanel } from "../scanner/bridgeScanner";

export const ORGANIZE_TOOL = "organize-pages";

interface PageMenuRequest {
  docId: number;
  x: number;
  y: number;
  pages: number[];
}

type Slot<P extends object, A> = DialogRequest<P, A>;

// The area's slice of the controller's snapshot.
export interface DocumentAreaSlice {
  thumbSize: ThumbSize;
}

async function subscribeAll(subscriptions: Promise<Unlisten>[]): Promise<Unlisten> {
  const settled = await Promise.allSettled(subscriptions);
  const unlisteners = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
  const failed = settled.find((s) => s.status === "rejected");
  if (failed && failed.status === "rejected") {
    for (const u of unlisteners) u();
    throw failed.reason;
  }
  return () => {
    for (const u of unlisteners) u();
  };
}

function textLayerFor(area: DocumentArea, tab: DocumentTab): TextLayerMode {
  return area.tools?.textLayer(tab) ?? "active";
}

export class DocumentArea {
  readonly search: SearchController;
  readonly viewerHandle: { current: ViewerHandle | null } = { current: null };
  readonly panelHandle: { current: PagesPanelHandle | null } = { current: null };
  // The panel's thumbnails are drawn once the document's first page is on screen.
  readonly panelThumbnails = new PanelThumbnails((docId, pages) => firstPictures.when(docId, () => client.renderPagesLow(docId, pages)));
  private ctl: AppController | null = null;
  private pageCommands: PageCommands | null = null;
  private dialogFlows: PageDialogFlows | null = null;
  private readonly scrolls = new Map<number, ScrollRequest>();
  private scrollSeq = 0;
  private readonly captions = new Map<number, { epoch: number; value: string[] | null }>();
  private view: Slice<DocumentAreaSlice> | null = null;
  private readonly listeners = new Set<() => void>();
  private version = 0;
  private actions: ActionSurface | null = null;
  tools: ToolsView | null = null;

  constructor() {
    this.search = new SearchController({
      pageCount: (docId) => this.controller.tab(docId)?.docInfo.page_count ?? null,
      scrollToPage: (docId, page) => this.scrollToPage(docId, page),
      isActive: (docId) => this.controller.activeDocId() === docId,
      leftPanel: () => this.controller.currentLeftPanel,
      setLeftPanel: (mode) => this.controller.setLeftPanel(mode),
      log: (m, d) => this.controller.log(m, d),
    });
  }

  // ---- wiring ----

  // Plugs the area into the controller: its hooks and its slice.
  attach(controller: AppController): void {
    this.ctl = controller;
    this.view = controller.slice<DocumentAreaSlice>("documentArea", { thumbSize: readThumbSize() });
    controller.plug(this.hooks);
    const host = this.pageHost();
    this.pageCommands = new PageCommands(controller.pipeline, host);
    const slot = <P extends object, A>(kind: string) => (p: P) => controller.dialogSlot<P, A>(kind).request(p);
    const slots: PageDialogSlots = {
      extract: slot<{ pageCount: number }, ExtractChoice>("pageExtract"),
      replace: slot<ReplaceRequest, EditOp>("pageReplace"),
      crop: slot<CropRequest, EditOp>("pageCrop"),
      labels: slot<LabelsRequest, EditOp>("pageLabels"),
      properties: slot<PropertiesRequest, EditOp[]>("pageProperties"),
    };
    this.dialogFlows = new PageDialogFlows(controller.pipeline, this.pageCommands, slots, {
      ...host,
      pickSavePath: (proposal) => dialogs.save({ defaultPath: proposal, filters: [PDF_FILTER] }),
    }, bridgeDialogBackend);
  }

  // The placement tools draw over the viewer's pages.
  useTools(tools: ToolsView): void {
    this.tools = tools;
  }

  // The page menu's entries are these actions.
  useActions(actions: ActionSurface): void {
    this.actions = actions;
  }

  get controller(): AppController {
    if (!this.ctl) throw new Error("the document area is not attached to a controller");
    return this.ctl;
  }

  get commands(): PageCommands {
    if (!this.pageCommands) throw new Error("the document area is not attached to a controller");
    return this.pageCommands;
  }

  get flows(): PageDialogFlows {
    if (!this.dialogFlows) throw new Error("the document area is not attached to a controller");
    return this.dialogFlows;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }

  private pageTab(docId: number): PageTab | null {
    const t = this.controller.tab(docId);
    return t ? { docId, name: t.name, path: t.path, bookmark: t.bookmark ?? null, docInfo: t.docInfo } : null;
  }

  // A message box; true for Yes.
  async ask(q: Question): Promise<boolean> {
    try {
      return (await dialogs.message(q.message, { title: q.title, kind: q.kind, buttons: q.buttons })) === "Yes";
    } catch (e) {
      this.controller.log("message box failed", e);
      return false;
    }
  }

  private pageHost(): PageCommandHost {
    return {
      tab: (docId) => this.pageTab(docId),
      showError: (m) => this.controller.setError(m),
      showNotice: (message, tone) => this.controller.showNotice({ message, tone }),
      showSuccess: (m) => this.controller.setSuccessToast(m),
      ask: (q) => this.ask(q),
      pickPdf: async () => {
        const picked = await dialogs.open({ multiple: false, filters: [PDF_FILTER] });
        return (Array.isArray(picked) ? picked[0] : picked) ?? null;
      },
      openPath: (path) => void this.controller.onOpenPath(path),
      writeClipboardImage: client.writeClipboardImage,
      log: (m, d) => this.controller.log(m, d),
      scan: scanWithPanel,
      filesToPdf: (paths) => scannedPagesToPdf(paths),
    };
  }

  // ---- state the views read ----

  scrollToPage(docId: number, page: number): void {
    this.scrolls.set(docId, { page, seq: ++this.scrollSeq });
    this.changed();
  }

  scrollRequest(docId: number): ScrollRequest | null {
    return this.scrolls.get(docId) ?? null;
  }

  // The panel's captions for the document as it is now; computed once per edit.
  captionsFor(docId: number): string[] | null {
    const epoch = this.controller.pipeline.editEpoch;
    const held = this.captions.get(docId);
    if (held && held.epoch === epoch) return held.value;
    this.captions.set(docId, { epoch, value: held?.value ?? null });
    void (async () => {
      let value: string[] | null = null;
      // Reading the labels parses the whole file here: a document's first
      // read waits until its first page is on screen (or a while, at most),
      // so that the page is not kept waiting behind it.
      if (!held) await firstPictures.after(docId);
      try {
        const n = this.controller.tab(docId)?.docInfo.page_count ?? 0;
        value = await panelCaptions(await this.controller.pipeline.currentBytes(docId), n);
      } catch (e) {
        this.controller.log("panel page-label captions failed", e);
      }
      const now = this.captions.get(docId);
      if (now && now.epoch === epoch) {
        this.captions.set(docId, { epoch, value });
        if (JSON.stringify(value) !== JSON.stringify(held?.value ?? null)) this.changed();
      }
    })();
    return held?.value ?? null;
  }

  private setZoom(tab: DocumentTab, zoom: number): void {
    this.controller.updateTab(tab.docId, { zoom: clampZoom(zoom) });
  }

  // The pages panel's thumbnail size (120, 160 or 220).
  get thumbSize(): ThumbSize {
    return this.view?.state.thumbSize ?? readThumbSize();
  }

  private setThumbSize(size: ThumbSize): void {
    this.view?.set({ thumbSize: size });
  }

  // ---- the page menu ----

  openPageMenu(docId: number, x: number, y: number, pages: number[]): void {
    void this.controller.probeClipboard();
    void this.controller.dialogSlot<PageMenuRequest, never>("pageMenu").request({ docId, x, y, pages });
  }

  private menuEntries(req: PageMenuRequest, close: () => void): MenuEntry[] {
    const actions = this.actions;
    if (!actions) return [];
    const target = { docId: req.docId, pages: req.pages };
    const entries = pageMenuEntries(actions, target, this.controller.getSnapshot().storeBuild);
    const convert = (e: PageMenuEntry): MenuEntry => {
      if ("separator" in e) return { kind: "separator" };
      if (e.children) return { kind: "submenu", id: e.id, label: e.label, disabled: !e.enabled, entries: e.children.map(convert) };
      return {
        kind: "item",
        id: e.id,
        label: e.label,
        accelerator: e.accelerator,
        disabled: !e.enabled,
        disabledReason: e.reason,
        onSelect: () => {
          close();
          actions.perform(e.id, target);
        },
      };
    };
    return entries.map(convert);
  }

  // A page command for a document's pages (the panel's selection, or the
  // visible page).
  async runPageCommand(id: PageMenuId, docId: number, pages: number[]): Promise<void> {
    const tab = this.controller.tab(docId);
    if (!tab) return;
    const c = this.commands;
    const f = this.flows;
    const at = positionAfter(pages, tab.docInfo.page_count);
    switch (id) {
      case "pages.insert.from_file":
        return void (await c.insertFromFile(docId, at));
      case "pages.insert.blank_page":
        return void (await c.insertBlankPage(docId, at));
      case "pages.insert.from_clipboard":
        return void (await c.insertFromClipboard(docId, at));
      case "pages.insert.from_scanner":
        return void (await c.insertFromScanner(docId, at));
      case "pages.extract":
        return f.extract(docId, pages);
      case "pages.replace":
        return f.replace(docId, pages);
      case "pages.delete":
        return void (await c.delete(docId, pages));
      case "pages.crop":
        return f.crop(docId, pages);
      case "pages.rotate":
        return void (await c.rotate(docId, pages, 1));
      case "pages.cut":
        return void (await c.cut(docId, pages));
      case "pages.copy":
        return void (await c.copy(docId, pages));
      case "pages.paste":
        return void (await c.paste(docId, pages));
      case "pages.labels":
        return f.labels(docId, pages);
      case "pages.print":
        return this.controller.printSelectedPages(docId, pages);
      case "pages.thumbs.embed":
      case "pages.thumbs.remove":
        return void (await c.embedOrRemoveThumbnails(docId, id === "pages.thumbs.remove"));
      case "pages.thumbs.reduce":
        return this.panelHandle.current?.stepThumbSize(-1);
      case "pages.thumbs.enlarge":
        return this.panelHandle.current?.stepThumbSize(1);
      case "pages.properties":
        return f.properties(docId, pages, tab.visiblePage);
      default:
        return;
    }
  }

  // ---- controller hooks ----

  get hooks(): ControllerHooks {
    return {
      viewer: {
        scrollOffsets: () => this.viewerHandle.current?.scrollOffsets() ?? null,
        restoreScroll: (top, left) => this.viewerHandle.current?.restoreScroll(top, left),
        isSearchOpen: (docId) => this.search.state(docId).open,
        rerunSearch: (docId, info) => this.search.rerunAfterEdit(docId, info),
        cancelSearch: (docId) => this.search.forget(docId),
        purgeTextLayouts,
        firstPageShown: (docId) => firstPictures.after(docId),
        firstPageAhead: (info) => {
          // A tab opens at zoom 1, at the top.
          const size = info.page_sizes[0];
          if (size) aheadRenders.ask(info.doc_id, 0, pageRasterWidth(size, 1));
        },
      },
      startup: {
        subscribeFileDrops: (openPaths) => this.subscribeShellInput(openPaths),
      },
    };
  }

  // Files dragged onto the window and the pinch gesture, as the shell reports them.
  private subscribeShellInput(openPaths: (paths: string[]) => void): Promise<Unlisten> {
    const panelIndex = (x: number, y: number): { docId: number; at: number } | null => {
      const tab = this.controller.activeTab();
      const panel = this.panelHandle.current;
      if (!tab || !panel || this.controller.currentLeftPanel !== "thumbnails") return null;
      const at = panel.insertionIndexAt(x, y);
      return at === null ? null : { docId: tab.docId, at };
    };
    return subscribeAll([
      client.onFileDragOver((p) => this.panelHandle.current?.showExternalInsertion(panelIndex(p.x, p.y)?.at ?? null)),
      client.onFileDragLeave(() => this.panelHandle.current?.showExternalInsertion(null)),
      client.onFileDrop((drop) => {
        const target = panelIndex(drop.x, drop.y);
        this.panelHandle.current?.showExternalInsertion(null);
        if (target) void this.commands.handleWindowDrop(drop.paths, target);
        else openPaths(drop.paths);
      }),
      forwardZoomGestures(),
    ]);
  }

  // ---- shell slots ----

  get viewerControls(): ViewerControls {
    const page = (tab: DocumentTab, delta: number) =>
      this.scrollToPage(tab.docId, Math.max(0, Math.min(tab.docInfo.page_count - 1, tab.visiblePage + delta)));
    return {
      view: (tab) => (tab.activeTool === ORGANIZE_TOOL ? "organize" : "document"),
      canZoomIn: (tab) => canZoomIn(tab.zoom),
      canZoomOut: (tab) => canZoomOut(tab.zoom),
      zoomIn: (tab) => this.setZoom(tab, stepZoom(tab.zoom, 1)),
      zoomOut: (tab) => this.setZoom(tab, stepZoom(tab.zoom, -1)),
      fitPage: (tab) => {
        const size = this.viewerHandle.current?.clientSize();
        const p = tab.docInfo.page_sizes[tab.visiblePage];
        if (size && p) this.setZoom(tab, fitPageZoom(size, p));
      },
      nextPage: (tab) => page(tab, 1),
      prevPage: (tab) => page(tab, -1),
      isSearchOpen: (docId) => this.search.state(docId).open,
      openSearch: (docId) => this.search.open(docId),
      closeSearch: (docId) => this.search.close(docId),
    };
  }

  // The pages panel as the menu's page commands reach it.
  get pagesControls(): PagesPanelControls {
    return {
      present: () => this.panelHandle.current !== null,
      selection: () => this.panelHandle.current?.selection() ?? [],
      selectAll: () => this.panelHandle.current?.selectAll(),
    };
  }

  get slots(): ShellSlots {
    const area = this;
    type Render = (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode;
    const dialog = <P extends object, A>(render: (request: Pending<P>, slot: Slot<P, A>) => ReactNode): Render =>
      render as unknown as Render;
    return {
      document: (tab) => <DocumentView area={area} tab={tab} />,
      leftPanel: (tab, panel) => (panel === "search" ? <SearchResults area={area} tab={tab} /> : <PanelView area={area} tab={tab} />),
      viewer: this.viewerControls,
      get thumbSize() {
        return area.thumbSize;
      },
      dialogs: {
        pageMenu: dialog<PageMenuRequest, never>((req, slot) => (
          <PopupMenu position={{ x: req.x, y: req.y }} entries={area.menuEntries(req, () => slot.cancel())} onClose={() => slot.cancel()} />
        )),
        pageExtract: dialog<{ pageCount: number }, ExtractChoice>((req, slot) => (
          <ExtractPagesDialog request={req} onResolve={(r) => slot.resolve(r)} onCancel={() => slot.cancel()} />
        )),
        pageReplace: dialog<ReplaceRequest, EditOp>((req, slot) => (
          <ReplacePagesDialog request={req} onResolve={(r) => slot.resolve(r)} onCancel={() => slot.cancel()} />
        )),
        pageCrop: dialog<CropRequest, EditOp>((req, slot) => (
          <CropPagesDialog request={req} onResolve={(r) => slot.resolve(r)} onCancel={() => slot.cancel()} />
        )),
        pageLabels: dialog<LabelsRequest, EditOp>((req, slot) => (
          <PageLabelsDialog request={req} onResolve={(r) => slot.resolve(r)} onCancel={() => slot.cancel()} />
        )),
        pageProperties: dialog<PropertiesRequest, EditOp[]>((req, slot) => (
          <PagePropertiesDialog request={req} onResolve={(r) => slot.resolve(r)} onCancel={() => slot.cancel()} />
        )),
      },
    };
  }

  // How many page images the shared cache holds (diagnostics, benchmarks).
  get cachedPageImages(): number {
    return pageImageCache.size;
  }

  // Page images asked of the engine through the cache since the start.
  get pageImageRequests(): number {
    return pageImageCache.requests;
  }

  // How many thumbnails the pages panel holds (diagnostics, benchmarks).
  get storedPanelThumbnails(): number {
    return this.panelThumbnails.size;
  }

  // Used by the views.
  thumbSizeChanged = (size: ThumbSize): void => this.setThumbSize(size);
}

function useArea(area: DocumentArea): void {
  useSyncExternalStore(area.subscribe, area.getVersion);
}

function useSearchState(area: DocumentArea, docId: number) {
  return useSyncExternalStore(area.search.subscribe, () => area.search.state(docId));
}

function DocumentView({ area, tab }: { area: DocumentArea; tab: DocumentTab }) {
  useArea(area);
  const s = useSearchState(area, tab.docId);
  const ctl = area.controller;
  const pipeline = ctl.pipeline;
  const docId = tab.docId;
  if (tab.activeTool === ORGANIZE_TOOL) {
    return (
      <OrganizeGrid
        key={docId}
        docInfo={tab.docInfo}
        epoch={pipeline.editEpoch}
        busy={pipeline.organizeBusyDocs.has(docId)}
        onRecordOps={(ops) => pipeline.applyOrganizeOps(docId, ops)}
        onDelete={(pages) => area.commands.delete(docId, pages)}
        onInsertFromFile={(at) => area.commands.insertFromFile(docId, at)}
        onExtract={(pages) => area.flows.extractToOneFile(docId, pages)}
        onDone={() => ctl.selectTool(ORGANIZE_TOOL)}
        log={(m, d) => ctl.log(m, d)}
      />
    );
  }
  return (
    <>
      {s.open && (
        <FindBar
          query={s.query}
          options={s.opts}
          activeIndex={s.activeIndex}
          total={totalHits(s.pages)}
          searching={s.searching}
          focusToken={s.focusToken}
          onQueryChange={(q) => area.search.setQuery(docId, q)}
          onOptionsChange={(o) => area.search.setOptions(docId, o)}
          onNext={() => area.search.next(docId)}
          onPrevious={() => area.search.previous(docId)}
          onClose={() => area.search.close(docId)}
        />
      )}
      {area.tools?.bar(tab, (page) => area.scrollToPage(docId, page))}
      <Viewer
        key={docId}
        docInfo={tab.docInfo}
        zoom={tab.zoom}
        onZoomChange={(zoom) => ctl.updateTab(docId, { zoom })}
        scrollTo={area.scrollRequest(docId)}
        onVisiblePage={(visiblePage) => ctl.updateTab(docId, { visiblePage })}
        highlights={s.open ? s.pages : null}
        activeHit={s.open ? hitAt(s.pages, s.activeIndex) : null}
        epoch={pipeline.editEpoch}
        textLayer={textLayerFor(area, tab)}
        pageOverlays={area.tools ? (i, zoom) => area.tools?.overlays(tab, i, zoom) : undefined}
        keepPages={area.tools?.keptPages(tab)}
        handle={area.viewerHandle}
      />
    </>
  );
}

function PanelView({ area, tab }: { area: DocumentArea; tab: DocumentTab }) {
  useArea(area);
  const ctl = area.controller;
  const pipeline = ctl.pipeline;
  const docId = tab.docId;
  const c = area.commands;
  return (
    <PagesPanel
      docInfo={tab.docInfo}
      activePage={tab.visiblePage}
      captions={area.captionsFor(docId)}
      renderEpochs={pipeline.renderEpochs}
      busy={pipeline.organizeBusyDocs.has(docId)}
      onSelectPage={(page) => area.scrollToPage(docId, page)}
      onRecordOps={(ops) => pipeline.applyOrganizeOps(docId, ops)}
      onOpenMenu={(x, y, pages) => area.openPageMenu(docId, x, y, pages)}
      onInsertAt={(at) => void c.insertFromFile(docId, at)}
      confirmDelete={(n) => area.ask(deleteQuestion(n))}
      onCut={(pages) => c.cut(docId, pages)}
      onCopy={(pages) => c.copy(docId, pages)}
      onPaste={(pages) => c.paste(docId, pages)}
      onThumbSizeChange={area.thumbSizeChanged}
      thumbnails={area.panelThumbnails}
      handle={area.panelHandle}
    />
  );
}

function SearchResults({ area, tab }: { area: DocumentArea; tab: DocumentTab }) {
  const s = useSearchState(area, tab.docId);
  return (
    <SearchPanel
      query={s.query}
      pages={s.pages}
      activeIndex={s.activeIndex}
      searching={s.searching}
      onSelect={(flat) => area.search.selectHit(tab.docId, flat)}
      onClose={() => area.search.close(tab.docId)}
    />
  );
}
