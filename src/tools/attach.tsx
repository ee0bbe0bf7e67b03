// Joins the tools to the application: the controller's hooks, the Tools
// panel, the options bars, the layers over each page and the signature dialog.

import "./tools.css";

import type { ReactNode } from "react";
import type { AppController } from "../controller/controller";
import type { Pending } from "../controller/dialogRequest";
import type { DialogRequest } from "../controller/dialogRequest";
import type { DocumentTab } from "../controller/tabs";
import { pointScale } from "../viewer/geometry";
import type { TextLayerMode } from "../viewer/TextSelectionLayer";
import { FILLABLE_KINDS } from "./formFields";
import { FormLayer } from "./FormLayer";
import { FillSignBar, OptionsBar } from "./OptionsBar";
import { pagePxSize } from "./geometry";
import { PlacementLayer } from "./PlacementLayer";
import { SignatureDialog } from "./signature/SignatureDialog";
import { SignatureStore } from "./signature/store";
import { ToolsPanel } from "./ToolsPanel";
import * as client from "../bridge/client";
import { OcrFlows } from "../textedit/ocrFlow";
import { TextEditLayer } from "../textedit/TextEditLayer";
import { FormatPanel } from "../textedit/FormatPanel";
import { documentFontFamilies } from "../textedit/format";
import { initialTextEditState, TextEditFlows, type TextEditState } from "../textedit/textEditFlow";
import { cachedTextLayout } from "../viewer/textLayoutCache";
import { bridgeToolsBackend, initialToolsSlice, SIGNATURE_SLOT, ToolsArea, type ToolsBackend, type ToolsSlice } from "./toolsArea";

// Tools whose flows are not in this build: their rows stay disabled. The
// Create row lives when the creation area hands its menu in.
const UNAVAILABLE: ReadonlySet<string> = new Set(["create-pdf"]);

export interface ToolsView {
  area: ToolsArea;
  panel(tab: DocumentTab, createRow?: ReactNode, promotion?: ReactNode, requestEsignatures?: () => void): ReactNode;
  bar(tab: DocumentTab, goTo: (page: number) => void): ReactNode;
  overlays(tab: DocumentTab, page: number, zoom: number): ReactNode;
  // Pages whose layers hold work under way (an open text editor, a pending
  // placement): the viewer keeps them laid out wherever it is scrolled.
  keptPages(tab: DocumentTab): number[];
  textLayer(tab: DocumentTab): TextLayerMode;
  dialogs: Record<string, (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode>;
  // Recognises the text of every page of the active document.
  recognizeAll(): void;
}

export function toolAvailable(tool: string): boolean {
  return !UNAVAILABLE.has(tool);
}

export function attachTools(controller: AppController, backend?: ToolsBackend, store = new SignatureStore()): ToolsView {
  const slice = controller.slice<ToolsSlice>("tools", initialToolsSlice());
  const area = new ToolsArea(controller, { get: () => slice.state, set: (p) => slice.set(p) }, backend);
  controller.plug({
    viewer: {
      selectTool: (tool) => area.selectTool(tool),
      settlePendingPlacement: (docId) => area.settleFor(docId),
      dropPendingPlacement: (docId) => area.dropPending(docId),
      formFieldsStale: () => area.fieldsStale(),
    },
  });
  controller.subscribe(() => area.syncFields());
  const ocr = new OcrFlows(
    controller.pipeline,
    {
      tab: (id) => controller.tab(id),
      activeTab: () => controller.activeTab(),
      showError: (m) => controller.showError(m),
      showSuccess: (m) => controller.showSuccess(m),
      showNotice: (n) => controller.showNotice(n),
      setToast: (key, toast) => controller.setToast(key, toast),
      log: (m, d) => controller.log(m, d),
      recognizing: (page) => slice.set({ recognizing: page }),
    },
    { ...client, textLayout: cachedTextLayout },
  );
  const textSlice = controller.slice<TextEditState>("textedit", initialTextEditState());
  const textEdits = new TextEditFlows(
    controller.pipeline,
    {
      activeTab: () => controller.activeTab(),
      showError: (m) => controller.showError(m),
      showNotice: (n) => controller.showNotice(n),
      log: (m, d) => controller.log(m, d),
      tab: (id) => controller.tab(id),
      updateTab: (id, patch) => controller.updateTab(id, patch),
    },
    client,
    { get: () => textSlice.state, set: (p) => textSlice.set(p) },
    cachedTextLayout,
  );
  controller.plug({
    viewer: {
      recognizeAllPages: () => void ocr.handleOcrAllPages(),
      settleTextEditor: (docId) => textEdits.settleTyping(docId),
      discardTextEditor: (docId) => textEdits.discardTyping(docId),
    },
  });
  const editingText = (tab: DocumentTab) => tab.activeTool === "add-text" && slice.state.textMode === "edit";

  // A new tool, mode or document drops the active region; in the Edit text
  // mode the panel's families follow the page it looks at.
  let modeKey = "";
  let familiesKey = "";
  controller.subscribe(() => {
    const tab = controller.activeTab();
    const key = tab ? `${tab.docId}:${tab.activeTool ?? ""}:${slice.state.textMode}` : "";
    if (key !== modeKey) {
      modeKey = key;
      textEdits.clearRegion();
    }
    if (!tab || !editingText(tab)) {
      familiesKey = "";
      return;
    }
    const page = textSlice.state.activeRegion?.page ?? tab.visiblePage;
    const epoch = controller.pipeline.editEpoch;
    const wanted = `${tab.docId}:${page}:${epoch}`;
    if (wanted === familiesKey) return;
    familiesKey = wanted;
    cachedTextLayout(tab.docId, page, epoch).then(
      (layout) => familiesKey === wanted && textSlice.set({ families: documentFontFamilies(layout) }),
      (e) => controller.log("format panel: document font list fetch failed", e),
    );
  });

  const s = () => slice.state;
  return {
    area,
    recognizeAll: () => void ocr.handleOcrAllPages(),
    panel: (tab, createRow, promotion, requestEsignatures) => {
      if (tab.activeTool === "add-text") {
        const t = textSlice.state;
        const region = t.activeRegion?.docId === tab.docId ? t.activeRegion : null;
        const edit = slice.state.textMode === "edit";
        return (
          <FormatPanel
            mode={edit ? "edit" : "add"}
            selection={edit && region ? { phase: region.phase, style: region.phase === "editing" ? (t.override ?? region.target.style) : region.target.style } : null}
            busy={textEdits.panelBusy(tab.docId)}
            documentFamilies={t.families}
            addDefaults={slice.state.defaults.text}
            onStyleChange={(patch) => void textEdits.applyStyle(patch)}
            onAddStyleChange={(patch) => area.setTextStyle(patch)}
            onBack={() => area.selectTool("add-text")}
            onClose={() => controller.toggleToolsOpen()}
            promotion={promotion}
          />
        );
      }
      return (
      <ToolsPanel
        createRow={createRow}
        promotion={promotion}
        onRequestEsignatures={requestEsignatures}
        activeTool={tab.activeTool}
        available={toolAvailable}
        compressing={controller.pipeline.compressingDocs.has(tab.docId)}
        textBusy={controller.pipeline.textEditBusyDocs.has(tab.docId)}
        onRecognize={(scope) => void (scope === "all" ? ocr.handleOcrAllPages() : ocr.recognizeVisiblePage())}
        onSelect={(tool) => {
          controller.openToolsPanel();
          area.selectTool(tool);
        }}
        onClose={() => controller.toggleToolsOpen()}
      />
      );
    },
    bar: (tab, goTo) => {
      if (tab.activeTool === "fill-sign") {
        const fields = s().fields?.docId === tab.docId ? s().fields : null;
        const fillable = (fields?.list ?? []).filter((f) => FILLABLE_KINDS.has(f.kind));
        const onPage = fillable.some((f) => f.page === tab.visiblePage);
        return (
          <FillSignBar
            hasFillable={fillable.length > 0}
            status={fields?.status ?? "loading"}
            goToPage={fillable.length > 0 && !onPage ? fillable[0].page : null}
            canApply={area.pendingValues(tab.docId).size > 0}
            onGoTo={goTo}
            onAddText={() => area.addTextInstead()}
            onApply={() => void area.applyFills(tab.docId)}
          />
        );
      }
      const kind = area.armedKind(tab);
      const st = s();
      const pending = st.pending?.docId === tab.docId ? st.pending : null;
      const shownKind = kind ?? (tab.activeTool === "add-signature" ? "signature" : null);
      return (
        <OptionsBar
          kind={shownKind}
          textTool={tab.activeTool === "add-text"}
          textMode={st.textMode}
          editTextBuilt
          defaults={st.defaults}
          assetName={st.assetName}
          hasAsset={st.asset !== null}
          pendingKind={pending?.kind ?? null}
          onTextMode={(m) => area.setTextMode(m)}
          onChooseImage={() => void area.chooseImage()}
          onChooseSignature={() => void area.openSignatureDialog()}
          onHighlight={(hex) => area.setHighlightColor(hex)}
          onShape={(k) => area.setShape(k)}
          onShapeColor={(hex) => area.setShapeColor(hex)}
          onInkWidth={(w) => area.setInk({ widthPts: w })}
          onInkColor={(hex) => area.setInk({ colorHex: hex })}
          onStamp={(preset) => area.setStamp(preset)}
          onCancel={() => area.cancelPending()}
          onConfirm={() => void area.commitPending()}
        />
      );
    },
    keptPages: (tab) => {
      const kept: number[] = [];
      const region = textSlice.state.activeRegion;
      if (region?.docId === tab.docId) kept.push(region.page);
      const pending = s().pending;
      if (pending?.docId === tab.docId) kept.push(pending.page);
      return kept;
    },
    overlays: (tab, page, zoom) => {
      const st = s();
      const size = tab.docInfo.page_sizes[page];
      if (!size) return null;
      // Boxes are kept inside the page as its points give it; the page
      // element's rounded pixel size may be a fraction larger.
      const scale = pointScale(zoom);
      const pagePx = pagePxSize(size, scale);
      const pending = st.pending?.docId === tab.docId && st.pending.page === page ? st.pending : null;
      const armed = area.armedKind(tab);
      const fields = tab.activeTool === "fill-sign" && st.fields?.docId === tab.docId ? st.fields.list.filter((f) => f.page === page) : [];
      const recognizing = st.recognizing?.docId === tab.docId && st.recognizing.page === page;
      const t = textSlice.state;
      const onThisPage = <T extends { docId: number; page: number }>(v: T | null) => (v?.docId === tab.docId && v.page === page ? v : null);
      const editing = onThisPage(t.activeRegion)?.phase === "editing";
      return (
        <>
          {editingText(tab) && (
            <TextEditLayer
              docId={tab.docId}
              page={page}
              zoom={zoom}
              epoch={controller.pipeline.editEpoch}
              busy={controller.pipeline.textEditBusyDocs.has(tab.docId)}
              extents={textEdits.extentsOn(tab.docId, page)}
              loadLayout={cachedTextLayout}
              substituted={onThisPage(t.substituted)?.rect ?? null}
              styleOverride={editing ? t.override : null}
              reselect={onThisPage(t.reselect)}
              commit={(op, ctx) => textEdits.handleTextEditCommit(op, ctx, true, tab.docId).accepted}
              recognise={(pg) => void ocr.runOcrOnPage(pg)}
              whiteout={(rect) => {
                area.selectTool("whiteout");
                if (rect) void area.start(page, "whiteout", { xPts: rect.x_pts, yPts: rect.y_pts, wPts: rect.w_pts, hPts: rect.h_pts });
              }}
              blankLines={() => textEdits.blankLines()}
              activeRegionChanged={(pg, region) => textEdits.regionChanged(tab.docId, pg, region)}
              reselectHandled={(token) => textEdits.reselectHandled(token)}
              editorOpened={(ed) => textEdits.editorOpened(ed)}
              editorClosed={(ed, why) => textEdits.editorClosed(ed, why)}
              editorInput={() => textEdits.editorInput()}
            />
          )}
          {recognizing && <div className="text-edit-busy-veil page-ocr-veil" aria-label="Recognizing text" />}
          {fields.length > 0 && (
            <FormLayer
              fields={fields}
              zoom={zoom}
              values={area.pendingValues(tab.docId)}
              refetch={st.refetch}
              onChange={(f, v) => area.setFieldValue(tab.docId, f.name, v)}
            />
          )}
          {(armed || pending) && (
            <PlacementLayer
              page={page}
              size={pagePx}
              scale={scale}
              armed={armed}
              assetRatio={st.asset?.aspectRatio ?? null}
              highlightHex={st.defaults.highlightHex}
              pending={pending}
              onStart={(pg, kind, rect) => void area.start(pg, kind, rect)}
              onChangeRect={(id, rect) => area.changeRect(id, rect)}
              onChangeText={(id, text) => area.changeText(id, text)}
              onInkStroke={(pg, pts) => area.inkStroke(pg, pts)}
              onCommit={(id) => void area.commitPending(id)}
              onBlurCommit={(id) => void area.commitPending(id, true)}
              onCancel={(id) => area.cancelPending(id)}
            />
          )}
        </>
      );
    },
    // The text stays selectable unless the pointer places something.
    textLayer: (tab) => (area.armedKind(tab) || editingText(tab) ? "passive" : "active"),
    dialogs: {
      [SIGNATURE_SLOT]: (_request, slot) => (
        <SignatureDialog
          store={store}
          onPlace={(png) => (slot as DialogRequest<object, Uint8Array>).resolve(png)}
          onClose={() => slot.cancel()}
          pickImage={() => (backend ?? bridgeToolsBackend).pickImage()}
        />
      ),
    },
  };
}
