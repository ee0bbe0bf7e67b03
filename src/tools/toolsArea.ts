// The tools' state and flows: the tool chosen per tab, the pending
// placement and image, the tool defaults, the signature dialog, and the
// Fill & Sign fields with their pending values.

import { getFormFields, readDocumentBytes, suggestFormFields } from "../bridge/client";
import { describeError } from "../bridge/errors";
import { dialogs } from "../bridge/shell";
import type { FormField } from "../bridge/types";
import type { AppController } from "../controller/controller";
import type { DocumentTab } from "../controller/tabs";
import type { PendingFieldValue } from "../document/editSession";
import type { EditOp, InkPoint, StampPreset } from "../document/ops";
import {
  armedKindOf,
  HIGHLIGHT_OPACITY,
  INITIAL_DEFAULTS,
  isCatalogTool,
  type PlacementKind,
  type ShapeKind,
  type TextToolMode,
  type ToolDefaults,
} from "./catalog";
import { isUsableStroke, simplifyStroke, toPts, toPx, withRatio, type PxSize, type RectPts } from "./geometry";
import { imageAsset, NOT_AN_IMAGE } from "./imageFile";
import { isBoxed, isValidPlacement, placementToOp, type ImageAsset, type Placement } from "./placement";
import { mergeSuggestions, type ShownField } from "./formFields";
import { ADD_TEXT_REFUSED, unwritableCharacters, unwritableSentence } from "../document/unwritable";

export const IMAGE_FALLBACK = "Couldn't open this image. Choose a PNG or JPEG and try again.";
export const SIGNATURE_FALLBACK = "Couldn't add your signature. Please try again.";
export const FIELDS_FALLBACK = "Couldn't check all pages for fillable areas. Try opening the PDF again.";
export const SIGNATURE_SLOT = "signature";
export const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg"] };

export type FieldStatus = "loading" | "ready" | "error";

export interface ToolsSlice {
  textMode: TextToolMode;
  defaults: ToolDefaults;
  pending: (Placement & { docId: number }) | null;
  asset: ImageAsset | null;
  assetName: string | null;
  signatureChosen: boolean;
  fields: { docId: number; status: FieldStatus; list: ShownField[] } | null;
  refetch: number;
  // Bumped when a document's pending values change.
  fillsVersion: number;
  // The page being recognised (its busy veil).
  recognizing: { docId: number; page: number } | null;
}

export interface ToolsBackend {
  getFormFields(docId: number): Promise<FormField[]>;
  suggestFormFields(docId: number, page: number): Promise<FormField[]>;
  pickImage(): Promise<{ name: string; bytes: Uint8Array } | null>;
  imageAsset(bytes: Uint8Array): Promise<ImageAsset>;
}

export const bridgeToolsBackend: ToolsBackend = {
  getFormFields,
  suggestFormFields,
  pickImage: async () => {
    const picked = await dialogs.open({ multiple: false, filters: [IMAGE_FILTER] });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return null;
    return { name: path.split("/").pop() ?? path, bytes: await readDocumentBytes(path) };
  },
  imageAsset,
};

const NOT_AVAILABLE = /is not available in this build/;

// The text of a text box or note, "" for other placements.
function textOf(p: Placement): string {
  return p.kind === "text" || p.kind === "note" ? p.text : "";
}

export class ToolsArea {
  private nextId = 1;
  // The placement whose edit was last refused, with its text then.
  private refused: { id: number; text: string } | null = null;
  private fieldsKey: string | null = null;
  private fieldsRun = 0;
  // The placement that counts as an unsaved change of its document, with the
  // document's flag before it and the change count it set.
  private held: { id: number; docId: number; wasDirty: boolean; mark: number } | null = null;
  // The edit of a placement being recorded.
  private recording: Promise<boolean> | null = null;

  constructor(
    private readonly ctl: AppController,
    readonly state: { get(): ToolsSlice; set(p: Partial<ToolsSlice>): void },
    private readonly backend: ToolsBackend = bridgeToolsBackend,
  ) {}

  get s(): ToolsSlice {
    return this.state.get();
  }

  private activeTab(): DocumentTab | null {
    return this.ctl.activeTab();
  }

  armedKind(tab: DocumentTab | null = this.activeTab()): PlacementKind | null {
    if (!tab) return null;
    return armedKindOf(tab.activeTool, { textMode: this.s.textMode, shape: this.s.defaults.shape.kind, signatureChosen: this.s.signatureChosen });
  }

  // ---- choosing a tool ----

  selectTool(tool: string | undefined): void {
    if (tool === "edit-text") {
      if (this.activeTab()?.activeTool !== "add-text") this.ctl.workspace.selectTool("add-text");
      this.setTextMode("edit");
      return;
    }
    if (tool !== undefined && !isCatalogTool(tool)) return;
    void this.commitPending();
    this.state.set({ asset: null, assetName: null, signatureChosen: false });
    this.ctl.dialogSlot(SIGNATURE_SLOT).cancel();
    const tab = this.activeTab();
    if (!tab) return;
    if (tool === "combine-files") {
      if (tab.activeTool) this.ctl.workspace.selectTool(tab.activeTool);
      this.ctl.openCombineDialog();
      return;
    }
    if (tool === "create-pdf") return;
    if (tool === "compress") {
      if (tab.activeTool) this.ctl.workspace.selectTool(tab.activeTool);
      void this.ctl.pipeline.runCompress();
      return;
    }
    const turningOn = tool !== undefined && tool !== tab.activeTool && !(tool === "extract" && tab.activeTool === "organize-pages");
    this.ctl.workspace.selectTool(tool);
    if (!turningOn) return;
    if (tool === "add-text") this.state.set({ textMode: "edit" });
    if (tool === "add-image") void this.chooseImage();
    if (tool === "add-signature") void this.openSignatureDialog();
  }

  setTextMode(mode: TextToolMode): void {
    void this.commitPending();
    this.state.set({ textMode: mode });
  }

  private deselect(tool: string): void {
    const tab = this.activeTab();
    if (tab?.activeTool === tool && !this.s.pending) this.ctl.workspace.selectTool(tool);
  }

  // ---- defaults ----

  setShape(kind: ShapeKind): void {
    this.state.set({ defaults: { ...this.s.defaults, shape: { ...this.s.defaults.shape, kind } } });
    const p = this.s.pending;
    if (p && (p.kind === "rect" || p.kind === "ellipse")) this.state.set({ pending: { ...p, kind } });
  }

  setShapeColor(colorHex: string): void {
    this.state.set({ defaults: { ...this.s.defaults, shape: { ...this.s.defaults.shape, colorHex } } });
    const p = this.s.pending;
    if (p && (p.kind === "rect" || p.kind === "ellipse")) this.state.set({ pending: { ...p, colorHex } });
  }

  setHighlightColor(hex: string): void {
    this.state.set({ defaults: { ...this.s.defaults, highlightHex: hex } });
  }

  setInk(patch: Partial<ToolDefaults["ink"]>): void {
    const ink = { ...this.s.defaults.ink, ...patch };
    this.state.set({ defaults: { ...this.s.defaults, ink } });
    const p = this.s.pending;
    if (p && p.kind === "ink") this.state.set({ pending: { ...p, ...ink } });
  }

  // The format panel's add mode: the next text box's size or colour, and the
  // one still being placed.
  setTextStyle(patch: Partial<ToolDefaults["text"]>): void {
    const text = { ...this.s.defaults.text, ...patch };
    this.state.set({ defaults: { ...this.s.defaults, text } });
    const p = this.s.pending;
    if (p && p.kind === "text") this.state.set({ pending: { ...p, ...text } });
  }

  setStamp(stamp: StampPreset): void {
    this.state.set({ defaults: { ...this.s.defaults, stamp } });
  }

  // ---- placing ----

  // A new box on a page, from the placement layer.
  async start(page: number, kind: PlacementKind, rectPts: RectPts): Promise<void> {
    const tab = this.activeTab();
    if (!tab) return;
    const asset = this.s.asset;
    if ((kind === "image" || kind === "signature") && !asset) return;
    // A box whose edit could not be recorded stays, with what was typed in it.
    if (!(await this.commitPending())) return;
    const d = this.s.defaults;
    if (kind === "highlight") {
      await this.record(tab.docId, { kind: "highlight", page, ...rectPts, colorHex: d.highlightHex, opacity: HIGHLIGHT_OPACITY });
      return;
    }
    if (kind === "stamp") {
      await this.record(tab.docId, { kind: "stamp", page, xPts: rectPts.xPts, yPts: rectPts.yPts, preset: d.stamp });
      return;
    }
    const base = { id: this.nextId++, page, docId: tab.docId };
    let pending: ToolsSlice["pending"];
    switch (kind) {
      case "text":
        pending = { ...base, kind, rectPts, text: "", ...d.text };
        break;
      case "image":
        pending = { ...base, kind, rectPts, bytes: asset!.bytes, format: asset!.format, aspectRatio: asset!.aspectRatio };
        break;
      case "signature":
        pending = { ...base, kind, rectPts, bytes: asset!.bytes, aspectRatio: asset!.aspectRatio };
        break;
      case "rect":
      case "ellipse":
        pending = { ...base, kind, rectPts, colorHex: d.shape.colorHex };
        break;
      case "note":
        pending = { ...base, kind, rectPts, text: "" };
        break;
      case "whiteout":
        pending = { ...base, kind, rectPts };
        break;
      case "ink":
        return;
    }
    this.state.set({ pending, ...(kind === "image" || kind === "signature" ? { asset: null } : {}) });
    this.holdUnsaved();
  }

  // A placement recorded at once: unsaved from the click on, and a save
  // asked for meanwhile waits for it (commitPending).
  private async record(docId: number, op: EditOp): Promise<void> {
    const tab = this.ctl.tab(docId);
    if (!tab) return;
    const wasDirty = tab.dirty;
    this.ctl.updateTab(docId, { dirty: true });
    const mark = this.ctl.tabs.changeCount(docId);
    const recording = this.ctl.pipeline.pushCommittedOp(op);
    this.recording = recording;
    const recorded = await recording;
    if (this.recording === recording) this.recording = null;
    if (!recorded && !wasDirty && this.ctl.tab(docId) && this.ctl.tabs.changeCount(docId) === mark) this.ctl.updateTab(docId, { dirty: false });
  }

  changeRect(id: number, rectPts: RectPts): void {
    const p = this.s.pending;
    if (p && p.id === id && isBoxed(p)) this.state.set({ pending: { ...p, rectPts } });
  }

  changeText(id: number, text: string): void {
    const p = this.s.pending;
    if (p && p.id === id && (p.kind === "text" || p.kind === "note")) this.state.set({ pending: { ...p, text } });
    this.holdUnsaved();
  }

  // A finished stroke, in points.
  inkStroke(page: number, raw: readonly InkPoint[]): void {
    const tab = this.activeTab();
    if (!tab) return;
    const stroke = simplifyStroke(raw);
    if (!isUsableStroke(stroke)) return;
    const p = this.s.pending;
    if (p && p.kind === "ink" && p.page === page && p.docId === tab.docId) {
      this.state.set({ pending: { ...p, strokes: [...p.strokes, stroke] } });
    } else {
      const { colorHex, widthPts } = this.s.defaults.ink;
      this.state.set({ pending: { id: this.nextId++, docId: tab.docId, page, kind: "ink", strokes: [stroke], colorHex, widthPts } });
    }
    this.holdUnsaved();
  }

  // A placement with something in it is an unsaved change of its document
  // until its edit is recorded: Save is offered, the status bar and the tab
  // say so, and closing the window asks. Dropped without an edit, it leaves
  // the document's flag as it found it, unless another change came since.
  private holdUnsaved(): void {
    const p = this.s.pending;
    const held = this.held;
    if (held && !(p && p.id === held.id && isValidPlacement(p))) {
      this.held = null;
      if (!held.wasDirty && this.ctl.tabs.changeCount(held.docId) === held.mark) this.ctl.updateTab(held.docId, { dirty: false });
    }
    const tab = p && !this.held && isValidPlacement(p) ? this.ctl.tab(p.docId) : null;
    if (!p || !tab) return;
    const wasDirty = tab.dirty;
    this.ctl.updateTab(p.docId, { dirty: true });
    this.held = { id: p.id, docId: p.docId, wasDirty, mark: this.ctl.tabs.changeCount(p.docId) };
  }

  // Takes the pending placement away and records its edit when valid. When
  // the edit cannot be recorded the placement comes back, so nothing typed
  // or placed is lost; the answer is then false. `onBlur`: a text box losing
  // focus, which does not try again the text just refused.
  async commitPending(id?: number, onBlur = false): Promise<boolean> {
    if (this.recording) await this.recording;
    const p = this.s.pending;
    if (!p || (id !== undefined && p.id !== id)) return true;
    if (onBlur && this.refused && this.refused.id === p.id && this.refused.text === textOf(p)) return false;
    this.state.set({ pending: null });
    // The document stays unsaved while the edit is on its way.
    const held = this.held;
    this.held = null;
    if (p.kind === "signature") this.leaveSignature();
    const op = placementToOp(p);
    if (!op || !this.ctl.tab(p.docId)) return true;
    let recorded = false;
    const chars = op.kind === "addText" || op.kind === "note" ? await unwritableCharacters(op.text) : [];
    if (chars.length > 0) this.ctl.setError(unwritableSentence(ADD_TEXT_REFUSED, chars));
    else recorded = await this.ctl.pipeline.pushCommittedOp(op, p.docId);
    if (recorded) return true;
    this.refused = { id: p.id, text: textOf(p) };
    if (!this.s.pending && this.ctl.tab(p.docId)) {
      this.state.set({ pending: p });
      this.held = held?.id === p.id ? held : null;
      this.holdUnsaved();
    }
    return false;
  }

  // The placement of the document (any, when none is named) is recorded;
  // false when it stays pending.
  async settleFor(docId?: number): Promise<boolean> {
    if (this.recording) await this.recording;
    const p = this.s.pending;
    if (!p || (docId !== undefined && p.docId !== docId)) return true;
    return this.commitPending(p.id);
  }

  cancelPending(id?: number): void {
    const p = this.s.pending;
    if (!p || (id !== undefined && p.id !== id)) return;
    this.state.set({ pending: null });
    this.holdUnsaved();
    if (p.kind === "signature") this.leaveSignature();
  }

  // The document is closed, reverted or reloaded: its flows set its flag.
  dropPending(docId: number): void {
    if (this.s.pending?.docId === docId) this.state.set({ pending: null });
    if (this.held?.docId === docId) this.held = null;
  }

  private leaveSignature(): void {
    this.state.set({ signatureChosen: false });
    const tab = this.activeTab();
    if (tab?.activeTool === "add-signature") this.ctl.workspace.selectTool("add-signature");
  }

  // A new image for a pending box of that kind: height = width / ratio.
  private reshapePending(kind: "image" | "signature", asset: ImageAsset): boolean {
    const p = this.s.pending;
    const tab = this.activeTab();
    if (!p || p.kind !== kind || !tab) return false;
    const size = tab.docInfo.page_sizes[p.page];
    const page: PxSize = { width: size?.width_pts ?? Infinity, height: size?.height_pts ?? Infinity };
    const rectPts = toPts(withRatio(toPx(p.rectPts, 1), asset.aspectRatio, page), 1);
    const next = p.kind === "image"
      ? { ...p, rectPts, bytes: asset.bytes, format: asset.format, aspectRatio: asset.aspectRatio }
      : { ...p, rectPts, bytes: asset.bytes, aspectRatio: asset.aspectRatio };
    this.state.set({ pending: next });
    return true;
  }

  // ---- the image chooser ----

  async chooseImage(): Promise<void> {
    try {
      const picked = await this.backend.pickImage();
      if (!picked) return this.deselect("add-image");
      let asset: ImageAsset;
      try {
        asset = await this.backend.imageAsset(picked.bytes);
      } catch (e) {
        if (e instanceof Error && e.message === NOT_AN_IMAGE) {
          this.ctl.setError(NOT_AN_IMAGE);
          return this.deselect("add-image");
        }
        throw e;
      }
      this.state.set({ assetName: picked.name });
      if (!this.reshapePending("image", asset)) this.state.set({ asset });
    } catch (e) {
      this.ctl.setError(describeError(e, IMAGE_FALLBACK));
    }
  }

  // ---- the signature dialog ----

  async openSignatureDialog(): Promise<void> {
    const png = await this.ctl.dialogSlot<object, Uint8Array>(SIGNATURE_SLOT).request({});
    if (!png) return this.deselect("add-signature");
    await this.signatureChosenPng(png);
  }

  async signatureChosenPng(png: Uint8Array): Promise<void> {
    try {
      const asset = await this.backend.imageAsset(png);
      const signature: ImageAsset = { ...asset, format: "png" };
      this.state.set({ signatureChosen: true });
      if (!this.reshapePending("signature", signature)) this.state.set({ asset: signature });
    } catch (e) {
      this.ctl.setError(describeError(e, SIGNATURE_FALLBACK));
    }
  }

  // ---- Fill & Sign ----

  // Loads the fields when the active document, its tool, its page count or
  // the refetch counter changed.
  syncFields(): void {
    const tab = this.activeTab();
    const key = tab && tab.activeTool === "fill-sign" ? `${tab.docId}:${tab.docInfo.page_count}:${this.s.refetch}` : null;
    if (key === this.fieldsKey) return;
    this.fieldsKey = key;
    const run = ++this.fieldsRun;
    if (!tab || key === null) {
      if (this.s.fields) this.state.set({ fields: null });
      return;
    }
    void this.loadFields(tab.docId, tab.docInfo.page_count, run);
  }

  private async loadFields(docId: number, pageCount: number, run: number): Promise<void> {
    const live = () => run === this.fieldsRun;
    this.state.set({ fields: { docId, status: "loading", list: this.s.fields?.docId === docId ? this.s.fields.list : [] } });
    let list: ShownField[] = [];
    try {
      list = (await this.backend.getFormFields(docId)).map((f) => ({ ...f, suggested: false }));
      if (!live()) return;
      this.state.set({ fields: { docId, status: "loading", list } });
      for (let page = 0; page < pageCount; page++) {
        let suggested: FormField[];
        try {
          suggested = await this.backend.suggestFormFields(docId, page);
        } catch (e) {
          if (e instanceof Error && NOT_AVAILABLE.test(e.message)) break;
          if (typeof e === "string" && NOT_AVAILABLE.test(e)) break;
          throw e;
        }
        if (!live()) return;
        const next = mergeSuggestions(list, page, suggested);
        if (next !== list) {
          list = next;
          this.state.set({ fields: { docId, status: "loading", list } });
        }
      }
      if (live()) this.state.set({ fields: { docId, status: "ready", list } });
    } catch (e) {
      if (!live()) return;
      this.state.set({ fields: { docId, status: "error", list } });
      this.ctl.setError(describeError(e, FIELDS_FALLBACK));
    }
  }

  pendingValues(docId: number): ReadonlyMap<string, PendingFieldValue> {
    return this.ctl.pipeline.pendingFormFills.get(docId) ?? new Map();
  }

  setFieldValue(docId: number, name: string, value: PendingFieldValue): void {
    const fills = this.ctl.pipeline.pendingFormFills;
    const map = fills.get(docId) ?? new Map<string, PendingFieldValue>();
    map.set(name, value);
    fills.set(docId, map);
    // A typed value is an unsaved change until it is written.
    this.ctl.updateTab(docId, { dirty: true });
    this.state.set({ fillsVersion: this.s.fillsVersion + 1 });
  }

  // The pipeline says when the fields are to be read again (fieldsStale).
  async applyFills(docId: number): Promise<void> {
    await this.ctl.pipeline.applyPendingFormFills(docId);
  }

  // Values were recorded (by Apply fills or before a save): the layer reads
  // the fields as the document now holds them.
  fieldsStale(): void {
    this.state.set({ refetch: this.s.refetch + 1, fillsVersion: this.s.fillsVersion + 1 });
    this.syncFields();
  }

  // "Add text" from the Fill & Sign bar: the Edit PDF tool in its add mode.
  addTextInstead(): void {
    this.selectTool("add-text");
    this.state.set({ textMode: "add" });
  }
}

export function initialToolsSlice(): ToolsSlice {
  return {
    textMode: "add",
    defaults: INITIAL_DEFAULTS,
    pending: null,
    asset: null,
    assetName: null,
    signatureChosen: false,
    fields: null,
    refetch: 0,
    fillsVersion: 0,
    recognizing: null,
  };
}

