// Committing an in-place text edit: the engine edits its live document, the
// session records the op; a refusal is worded for people and the engine is
// rebuilt from the session. Also the state the format panel works on: the
// active region, the style override while editing, the reselect after an
// edit and the font-substitution notice.

import * as client from "../bridge/client";
import { describeError, isDocClosedError, isSharedTextRefusal } from "../bridge/errors";
import type { EditStyle, MatchRect, Run, TextLayout } from "../bridge/types";
import { applyAndRecordTextEdit, renderAndReload, type EditSession } from "../document/editSession";
import type { OpOfKind } from "../document/ops";
import type { EditPipeline } from "../document/pipeline";
import type { OcrHost } from "./ocrFlow";
import { extentsInForce, overflowExtents, sizeAlongText } from "./overflow";
import { dominantRunStyle, fontFamilyKey, overlapArea, sameStyle, type EditTargetDetails, type OverflowExtent } from "./targets";
import { describeUnwritable, IN_PLACE_REFUSED } from "../document/unwritable";
import type { FontFamilyOption } from "./format";

export const TEXT_EDIT_TEXT = {
  shared: "This text is drawn as one piece with text outside the selection, so it can't be edited in place — white it out instead.",
  failed: "Couldn't apply this text edit. Try again or choose another font.",
  overflowBelow: "The new text didn't quite fit — it extends over the area below, which stays locked until this edit is shortened",
  overflowSide: "A line didn't quite fit — it extends past the edge of the original area, and the area beside it stays locked until this edit is shortened",
  blankLines: "Blank lines are removed when the edit is applied.",
  substituted: "Font substituted",
};

export const SUBSTITUTED_NOTICE_MS = 5000;

export type TextEditOp = OpOfKind<"text-edit">;

export interface CommitContext {
  preEditFontFamilyKey: string;
  // Quarter turns of the page's text as displayed (absent: upright).
  quarter?: number;
}

export interface ActiveRegion {
  docId: number;
  page: number;
  phase: "selected" | "editing";
  target: EditTargetDetails;
  // The edit epoch the layer reported it at.
  epoch: number;
}

export interface ReselectRequest {
  docId: number;
  page: number;
  rect: MatchRect;
  token: number;
  epoch: number;
  // After a refused edit: the editor opens again with what was typed.
  retry?: EditRetry;
  // After an applied edit: the text written there, selected again whole.
  text?: string;
}

export interface EditRetry {
  text: string;
  style: EditStyle;
}

export interface SubstitutionNotice {
  id: number;
  docId: number;
  page: number;
  rect: MatchRect;
}

export interface TextEditState {
  activeRegion: ActiveRegion | null;
  // The panel's style while the editor is open; used at commit.
  override: EditStyle | null;
  reselect: ReselectRequest | null;
  substituted: SubstitutionNotice | null;
  // The font families of the page the panel looks at.
  families: readonly FontFamilyOption[];
}

export const initialTextEditState = (): TextEditState => ({ activeRegion: null, override: null, reselect: null, substituted: null, families: [] });

export function textEditOpFor(page: number, target: EditTargetDetails, newText: string, style: EditStyle): TextEditOp {
  return {
    kind: "text-edit",
    executor: "engine-text",
    page,
    region: { rect: target.rect, object_indices: target.objectIndices },
    newText,
    style,
    lineHeight: target.lineHeight,
  };
}

function area(r: MatchRect): number {
  return Math.max(0, r.w_pts) * Math.max(0, r.h_pts);
}

// The runs of every line the region covers for at least half of the line.
export function runsInRegion(layout: TextLayout, region: MatchRect): Run[] {
  return layout.paragraphs.flatMap((p) => p.lines.filter((l) => area(l.rect) > 0 && overlapArea(l.rect, region) >= area(l.rect) / 2).flatMap((l) => l.runs));
}

type Host = Pick<OcrHost, "activeTab" | "showError" | "showNotice" | "log"> & {
  // The tab's unsaved mark, which typed text in an open editor sets.
  tab?(docId: number): { dirty: boolean } | null;
  updateTab?(docId: number, patch: { dirty: boolean }): void;
};

// The edit an editor's text makes, with what its commit needs.
export interface EditorDraft {
  op: TextEditOp;
  ctx: CommitContext;
}

export type EditorClose = "cancel" | "commit" | "away";

// The editor open over a region, as the layer hands it in.
export interface OpenEditor {
  docId: number;
  page: number;
  rect: MatchRect;
  // The edit its text or style makes; null while they equal the text under it.
  draft(): EditorDraft | null;
  // Commits what the editor holds; false when the commit was not taken.
  commit(): boolean;
  // Closes it without an edit.
  discard(): void;
}
type Layouts = (docId: number, page: number, epoch: number) => Promise<TextLayout>;

export class TextEditFlows {
  // Each committed edit's overflow, held beside the edit object.
  private readonly extents = new WeakMap<object, OverflowExtent[]>();
  private nextToken = 1;
  private blankLinesShown = false;
  // The style of a refused edit, for the editor opened again over it.
  private retryStyle: { docId: number; page: number; style: EditStyle } | null = null;
  private editor: OpenEditor | null = null;
  // What the panel last chose for a place of a page that the page cannot
  // tell again: the size (the text may be drawn smaller there to fit, and
  // the next step starts from the choice), the alignment and line spacing
  // (read back as left and single), so that every step after it keeps them.
  private chosen: { docId: number; page: number; rect: MatchRect; style: Pick<EditStyle, "size" | "align" | "line_spacing"> } | null = null;
  // Set while the open editor's changes made the tab unsaved: whether it was
  // saved before, and the applied edits then.
  private typed: { docId: number; wasClean: boolean; ops: readonly object[] } | null = null;
  // Text typed in an editor that is no longer open (its layer went away, or
  // its edit was refused): kept until it is applied, or the editor opened
  // over it again takes it, or it is discarded.
  private kept: (EditorDraft & { docId: number }) | null = null;
  // Per document, the edit being applied: resolves to whether it was.
  private readonly flights = new Map<number, Promise<boolean>>();

  constructor(
    private readonly pipeline: EditPipeline,
    private readonly host: Host,
    private readonly backend: Pick<typeof client, "applyTextEdit" | "reloadDocument"> = client,
    private readonly state: { get(): TextEditState; set(p: Partial<TextEditState>): void } = localState(),
    private readonly layouts: Layouts = client.getTextLayout,
  ) {}

  get s(): TextEditState {
    return this.state.get();
  }

  // Answers whether the edit was taken; the rest runs in the background and
  // `settled` resolves when it has (the font check included). `typed`: the
  // text comes from the editor, so a refusal keeps it. `onDoc`: the
  // document, when not the active one.
  handleTextEditCommit(op: TextEditOp, ctx?: CommitContext, typed = true, onDoc?: number): { accepted: boolean; settled: Promise<void> } {
    const refused = { accepted: false, settled: Promise.resolve() };
    const docId = onDoc ?? this.host.activeTab()?.docId;
    if (docId === undefined || (onDoc !== undefined && !this.host.tab?.(onDoc))) return refused;
    if (this.pipeline.refuseIfCompressing(docId)) return refused;
    if (this.pipeline.textEditBusyDocs.has(docId)) return refused;
    this.pipeline.setTextEditBusy(docId, true);
    // From here the edit itself carries the unsaved mark.
    if (this.typed?.docId === docId) this.typed = null;
    this.state.set({ reselect: { docId, page: op.page, rect: op.region.rect, token: this.nextToken++, epoch: this.pipeline.editEpoch + 1, text: op.newText } });
    const applied = this.pipeline
      .runExclusive(docId, () => this.apply(docId, op, ctx ?? { preEditFontFamilyKey: "" }, typed))
      .finally(() => this.pipeline.setTextEditBusy(docId, false));
    const flight = applied.then((epoch) => epoch !== null);
    this.flights.set(docId, flight);
    void flight.finally(() => this.flights.get(docId) === flight && this.flights.delete(docId));
    const settled = applied.then((epoch) => (epoch !== null && ctx ? this.checkSubstitution(docId, op, epoch, ctx.preEditFontFamilyKey) : undefined));
    return { accepted: true, settled };
  }

  // ---- the open editor ----

  editorOpened(editor: OpenEditor): void {
    this.editor = editor;
    // Opened again over kept text: the editor holds it now.
    const k = this.kept;
    if (k && k.docId === editor.docId && k.op.page === editor.page && overlapArea(k.op.region.rect, editor.rect) > 0) this.kept = null;
    this.editorInput();
  }

  // The editor closed. Cancelled: the unsaved mark its text set goes when
  // nothing else changed meanwhile. Gone with its layer (its page scrolled
  // away, another tool or document shown): its text is applied as a click
  // outside it would, or kept when it cannot be now.
  editorClosed(editor: OpenEditor, why: EditorClose = "cancel"): void {
    if (this.editor !== editor) return;
    this.editor = null;
    const draft = why === "away" ? editor.draft() : null;
    if (!draft) {
      if (why !== "commit") this.unmarkTyped();
      return;
    }
    const { docId } = editor;
    if (!this.host.tab?.(docId)) return;
    if (!this.handleTextEditCommit(draft.op, draft.ctx, true, docId).accepted) this.kept = { docId, ...draft };
  }

  // The editor's text changed: the tab is unsaved while it differs.
  editorInput(): void {
    const ed = this.editor;
    if (!ed) return;
    if (!ed.draft()) return this.unmarkTyped();
    if (this.typed?.docId === ed.docId) return;
    const tab = this.host.tab?.(ed.docId);
    if (!tab) return;
    this.typed = { docId: ed.docId, wasClean: !tab.dirty, ops: this.pipeline.editSessions.get(ed.docId)?.appliedOps() ?? [] };
    this.host.updateTab?.(ed.docId, { dirty: true });
  }

  // Whether the document has typed text not applied yet, in an open editor or kept.
  typing(docId: number): boolean {
    return (this.editor?.docId === docId && this.editor.draft() !== null) || this.kept?.docId === docId;
  }

  // Before a save, an export or a switch: the edit on its way lands, and
  // the text of the open editor, or the text kept from one, is applied.
  // False when one was refused (the reason is shown, the text stays) or
  // could not be taken.
  async settleTyping(docId: number): Promise<boolean> {
    const before = this.flights.get(docId);
    if (before && !(await before)) return false;
    const ed = this.editor;
    if (ed && ed.docId === docId && ed.draft()) {
      if (!ed.commit()) return false;
      if (!((await this.flights.get(docId)) ?? true)) return false;
    }
    const k = this.kept;
    if (!k || k.docId !== docId) return true;
    this.kept = null;
    const { accepted } = this.handleTextEditCommit(k.op, k.ctx, true, docId);
    if (!accepted) {
      this.kept ??= k;
      return false;
    }
    return (await this.flights.get(docId)) ?? true;
  }

  // The document's typed text is dropped (a revert, a reload): after the
  // edit on its way.
  async discardTyping(docId: number): Promise<void> {
    await this.flights.get(docId);
    if (this.kept?.docId === docId) this.kept = null;
    if (this.editor?.docId === docId) this.editor.discard();
    if (this.typed?.docId === docId) this.typed = null;
    if (this.s.reselect?.docId === docId) this.state.set({ reselect: null });
    if (this.retryStyle?.docId === docId) this.retryStyle = null;
  }

  private unmarkTyped(): void {
    const t = this.typed;
    if (!t) return;
    this.typed = null;
    const ops = this.pipeline.editSessions.get(t.docId)?.appliedOps() ?? [];
    const same = ops.length === t.ops.length && ops.every((op, i) => op === t.ops[i]);
    if (t.wasClean && same && !this.pipeline.pendingFormFills.get(t.docId)?.size && this.host.tab?.(t.docId)) this.host.updateTab?.(t.docId, { dirty: false });
  }

  // The overflow areas in force on a page of the document.
  extentsOn(docId: number, page: number): OverflowExtent[] {
    const session = this.pipeline.editSessions.get(docId);
    if (!session) return [];
    return extentsInForce(session.appliedOps(), this.extents).filter((e) => e.page === page);
  }

  // ---- the layer's reports ----

  regionChanged(docId: number, page: number, region: { phase: "selected" | "editing"; target: EditTargetDetails } | null): void {
    if (!region) {
      const held = this.s.activeRegion;
      if (held && held.docId === docId && held.page === page) this.state.set({ activeRegion: null, override: null });
      return;
    }
    const chosen = this.chosen;
    if (chosen && (chosen.docId !== docId || chosen.page !== page || overlapArea(chosen.rect, region.target.rect) <= 0)) this.chosen = null;
    else if (chosen) region = { ...region, target: { ...region.target, style: keepChosen(region.target.style, chosen.style) } };
    const activeRegion = { docId, page, ...region, epoch: this.pipeline.editEpoch };
    const retry = this.retryStyle;
    if (region.phase === "editing" && retry?.docId === docId && retry.page === page) {
      // The editor opened again after a refusal keeps the style that was asked for.
      this.retryStyle = null;
      this.state.set({ activeRegion, override: sameStyle(retry.style, region.target.style) ? null : retry.style });
      return;
    }
    this.state.set(region.phase === "editing" ? { activeRegion } : { activeRegion, override: null });
  }

  reselectHandled(token: number): void {
    if (this.s.reselect?.token === token) this.state.set({ reselect: null });
  }

  // The hint about blank lines, once per run of the application.
  blankLines(): void {
    if (this.blankLinesShown) return;
    this.blankLinesShown = true;
    this.host.showNotice({ message: TEXT_EDIT_TEXT.blankLines, tone: "info" });
  }

  // The tool, the Edit PDF mode or the document changed.
  clearRegion(): void {
    this.retryStyle = null;
    this.chosen = null;
    this.state.set({ activeRegion: null, override: null, reselect: null });
  }

  // Whether the panel is busy for the document: an edit in flight, or the
  // reselect after one still pending.
  panelBusy(docId: number): boolean {
    return this.pipeline.textEditBusyDocs.has(docId) || this.s.reselect?.docId === docId;
  }

  // A patch from the format panel: while editing it restyles the editor;
  // while selected it is applied at once to the unchanged text.
  applyStyle(patch: Partial<EditStyle>): Promise<void> {
    const r = this.s.activeRegion;
    if (!r || this.host.activeTab()?.docId !== r.docId) return Promise.resolve();
    if (r.phase === "editing") {
      this.state.set({ override: { ...(this.s.override ?? r.target.style), ...patch } });
      this.editorInput();
      return Promise.resolve();
    }
    if (r.epoch !== this.pipeline.editEpoch) return Promise.resolve();
    const merged = { ...r.target.style, ...patch };
    if (sameStyle(merged, r.target.style)) return Promise.resolve();
    const op = textEditOpFor(r.page, r.target, r.target.text, merged);
    const { accepted, settled } = this.handleTextEditCommit(op, { preEditFontFamilyKey: r.target.fontFamilyKey, quarter: r.target.quarter }, false);
    if (accepted) this.chosen = { docId: r.docId, page: r.page, rect: r.target.rect, style: { size: merged.size, align: merged.align, line_spacing: merged.line_spacing } };
    if (accepted && this.s.activeRegion === r) this.state.set({ activeRegion: { ...r, target: { ...r.target, style: merged } } });
    return settled;
  }

  // ---- the flow ----

  // The edit epoch after the edit, or null when it was not applied.
  private async apply(docId: number, op: TextEditOp, ctx: CommitContext, typed: boolean): Promise<number | null> {
    const quarter = ctx.quarter ?? 0;
    let session: EditSession | null = null;
    try {
      session = await this.pipeline.ensureSession(docId);
      const result = await applyAndRecordTextEdit(session, docId, op, { applyTextEdit: this.backend.applyTextEdit });
      this.extents.set(op, overflowExtents(op, result, quarter));
      this.pipeline.engineEditRecorded(docId, result.doc_info, op);
      if (result.overflow) {
        const below = result.written_height_pts - sizeAlongText(op.region.rect, quarter).h > 0.05;
        this.host.showNotice({ message: below ? TEXT_EDIT_TEXT.overflowBelow : TEXT_EDIT_TEXT.overflowSide, tone: "warning" });
      }
      return this.pipeline.editEpoch;
    } catch (e) {
      if (isDocClosedError(e)) {
        this.host.log("handleTextEditCommit: doc closed mid-flight");
        return null;
      }
      this.host.showError(
        isSharedTextRefusal(e)
          ? TEXT_EDIT_TEXT.shared
          : (describeUnwritable(e, IN_PLACE_REFUSED, "the replacement font") ?? describeError(e, TEXT_EDIT_TEXT.failed)),
      );
      if (session) {
        try {
          this.pipeline.engineResynced(docId, await renderAndReload(session, docId, this.backend));
        } catch (again) {
          this.host.log("handleTextEditCommit: resync after rejection failed", again);
        }
      }
      // Typed text stays, whether or not its layer is shown.
      if (typed) this.kept = { docId, op, ctx };
      this.offerRetry(docId, op);
      return null;
    }
  }

  // A refused edit loses nothing typed: the editor opens again over the same
  // text with the new text and style in it, unless a newer edit was asked for.
  private offerRetry(docId: number, op: TextEditOp): void {
    const held = this.s.reselect;
    if (held && (held.docId !== docId || held.page !== op.page || held.rect !== op.region.rect)) return;
    this.retryStyle = { docId, page: op.page, style: op.style };
    this.state.set({
      reselect: { docId, page: op.page, rect: op.region.rect, token: this.nextToken++, epoch: this.pipeline.editEpoch, retry: { text: op.newText, style: op.style } },
    });
  }

  // Shows "Font substituted" at the region when the text now drawn there is
  // in another family than before.
  private async checkSubstitution(docId: number, op: TextEditOp, epoch: number, before: string): Promise<void> {
    try {
      const runs = runsInRegion(await this.layouts(docId, op.page, epoch), op.region.rect);
      if (runs.length === 0 || fontFamilyKey(dominantRunStyle(runs).font_name) === before) return;
      const notice = { id: this.nextToken++, docId, page: op.page, rect: op.region.rect };
      this.state.set({ substituted: notice });
      setTimeout(() => {
        if (this.s.substituted?.id === notice.id) this.state.set({ substituted: null });
      }, SUBSTITUTED_NOTICE_MS);
    } catch (e) {
      this.host.log("substitution check failed", e);
    }
  }
}

// The style read from the page, with the choices it cannot show: a size
// larger than the one drawn, the alignment, the line spacing.
function keepChosen(read: EditStyle, chosen: Pick<EditStyle, "size" | "align" | "line_spacing">): EditStyle {
  return {
    ...read,
    size: Math.max(read.size, chosen.size),
    ...(chosen.align !== undefined ? { align: chosen.align } : {}),
    ...(chosen.line_spacing !== undefined ? { line_spacing: chosen.line_spacing } : {}),
  };
}

function localState(): { get(): TextEditState; set(p: Partial<TextEditState>): void } {
  let value = initialTextEditState();
  return { get: () => value, set: (p) => (value = { ...value, ...p }) };
}
