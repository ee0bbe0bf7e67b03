import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DocInfo, EditStyle, MatchRect, Run, TextEditResult, TextLayout } from "../bridge/types";
import { EditPipeline } from "../document/pipeline";
import { TestHost } from "../testing/pipelineHost";
import type { EditTargetDetails } from "./targets";
import {
  initialTextEditState,
  runsInRegion,
  SUBSTITUTED_NOTICE_MS,
  TEXT_EDIT_TEXT,
  TextEditFlows,
  textEditOpFor,
  type OpenEditor,
  type TextEditState,
} from "./textEditFlow";

const info = { doc_id: 1, page_count: 1, page_sizes: [{ width_pts: 612, height_pts: 792 }] } as DocInfo;
const rect: MatchRect = { x_pts: 72, y_pts: 80, w_pts: 200, h_pts: 16 };
const style: EditStyle = { font_name: "ABCDEF+Helvetica", size: 14, color: [0, 0, 0, 255], serif: false, fixed: false, bold: false, italic: false, align: "left", line_spacing: 1 };
const target: EditTargetDetails = { rect, text: "Quarterly report", style, lineHeight: 16.8, objectIndices: [3], fontFamilyKey: "helvetica" };

function layoutWith(font: string, lineRect: MatchRect = rect): TextLayout {
  const r: Run = { ...style, font_name: font, text: "Quarterly report", object_indices: [3], char_range: [0, 16], x_pts: lineRect.x_pts, w_pts: lineRect.w_pts };
  return { paragraphs: [{ id: 1, confidence: 1, rect: lineRect, lines: [{ rect: lineRect, baseline_y: lineRect.y_pts + 12, text: r.text, runs: [r] }] }] };
}

let host: TestHost;
let pipeline: EditPipeline;
let state: TextEditState;
let notices: { message: string; tone: string }[];
let applied: { text: string; style: EditStyle }[];
let layout: TextLayout;
let flows: TextEditFlows;

beforeEach(() => {
  host = new TestHost();
  host.addTab({ docId: 1 });
  pipeline = new EditPipeline(host);
  pipeline.seedSession(1, new Uint8Array([1]));
  state = initialTextEditState();
  notices = [];
  applied = [];
  layout = layoutWith("Helvetica");
  const result: TextEditResult = { overflow: false, written_height_pts: 10, written_width_pts: 100, doc_info: info, bytes: new Uint8Array() };
  flows = new TextEditFlows(
    pipeline,
    { activeTab: () => ({ docId: 1, visiblePage: 0, docInfo: info }), showError: (m) => host.showError(m), showNotice: (n) => notices.push(n), log: (m) => host.log(m) },
    {
      applyTextEdit: async (_d, _p, _r, text, s) => {
        applied.push({ text, style: s });
        return result;
      },
      reloadDocument: async () => info,
    },
    { get: () => state, set: (p) => (state = { ...state, ...p }) },
    async () => layout,
  );
});

afterEach(() => vi.useRealTimers());

describe("a style change from the format panel", () => {
  it("only restyles the open editor, patch upon patch", async () => {
    flows.regionChanged(1, 0, { phase: "editing", target });
    await flows.applyStyle({ size: 20 });
    await flows.applyStyle({ align: "center" });
    expect(state.override).toEqual({ ...style, size: 20, align: "center" });
    expect(applied).toEqual([]);
  });

  it("rewrites a selected region's unchanged text at once, keeping the new style on the region", async () => {
    flows.regionChanged(1, 0, { phase: "selected", target });
    const settled = flows.applyStyle({ align: "right" });
    expect(state.activeRegion?.target.style.align).toBe("right");
    expect(state.reselect).toMatchObject({ docId: 1, page: 0, rect, epoch: pipeline.editEpoch + 1 });
    expect(flows.panelBusy(1)).toBe(true);
    await settled;
    expect(applied).toEqual([{ text: "Quarterly report", style: { ...style, align: "right" } }]);
    expect(pipeline.editSessions.get(1)!.appliedOps()).toMatchObject([{ kind: "text-edit", newText: "Quarterly report" }]);
    expect(pipeline.textEditBusyDocs.has(1)).toBe(false);
  });

  it("starts the next size step from the size chosen, though the text was drawn smaller to fit", async () => {
    flows.regionChanged(1, 0, { phase: "selected", target });
    await flows.applyStyle({ size: 15 });
    // Selected again after the edit: the layout reads the fitted size.
    const fitted = { ...target, style: { ...style, size: 13.8 } };
    flows.regionChanged(1, 0, { phase: "selected", target: fitted });
    expect(state.activeRegion?.target.style.size).toBe(15);
    await flows.applyStyle({ size: 16 });
    expect(applied.map((a) => a.style.size)).toEqual([15, 16]);
    // Another place of the page shows its own size.
    const elsewhere = { ...fitted, rect: { ...rect, y_pts: 400 } };
    flows.regionChanged(1, 0, { phase: "selected", target: elsewhere });
    expect(state.activeRegion?.target.style.size).toBe(13.8);
    flows.regionChanged(1, 0, { phase: "selected", target: fitted });
    expect(state.activeRegion?.target.style.size).toBe(13.8);
  });

  it("keeps the alignment and line spacing chosen through the steps after them, which the page reads back as left and single", async () => {
    flows.regionChanged(1, 0, { phase: "selected", target });
    await flows.applyStyle({ align: "center" });
    flows.regionChanged(1, 0, { phase: "selected", target });
    expect(state.activeRegion?.target.style.align).toBe("center");
    await flows.applyStyle({ line_spacing: 1.5 });
    flows.regionChanged(1, 0, { phase: "selected", target });
    await flows.applyStyle({ size: 16 });
    expect(applied.map((a) => [a.style.align, a.style.line_spacing ?? 1, a.style.size])).toEqual([
      ["center", 1, 14],
      ["center", 1.5, 14],
      ["center", 1.5, 16],
    ]);
    // The editor opened there keeps them too; another place reads its own.
    flows.regionChanged(1, 0, { phase: "editing", target });
    expect(state.activeRegion?.target.style).toMatchObject({ align: "center", line_spacing: 1.5, size: 16 });
    flows.regionChanged(1, 0, { phase: "selected", target: { ...target, rect: { ...rect, y_pts: 400 } } });
    expect(state.activeRegion?.target.style).toMatchObject({ align: "left", line_spacing: 1 });
  });

  it.each<[string, Partial<EditStyle>, () => void]>([
    ["that changes nothing", { size: 14, align: "left" }, () => undefined],
    ["made after the layout moved on", { size: 20 }, () => pipeline.engineResynced(1, info)],
    ["while another edit is in flight", { size: 20 }, () => pipeline.setTextEditBusy(1, true)],
  ])("sends no edit for a change %s", async (_name, patch, before) => {
    flows.regionChanged(1, 0, { phase: "selected", target });
    before();
    await flows.applyStyle(patch);
    expect(applied).toEqual([]);
  });

  it("drops the region, override and reselect together when the tool, mode or document changes", () => {
    flows.regionChanged(1, 0, { phase: "editing", target });
    void flows.applyStyle({ size: 9 });
    flows.handleTextEditCommit(textEditOpFor(0, target, "x", style));
    flows.clearRegion();
    expect([state.activeRegion, state.override, state.reselect]).toEqual([null, null, null]);
  });
});

describe("an edit that overflows", () => {
  it("on a page that shows its text turned locks the area its lines run into, and says so", async () => {
    const overflowing = new TextEditFlows(
      pipeline,
      { activeTab: () => ({ docId: 1, visiblePage: 0, docInfo: info }), showError: (m) => host.showError(m), showNotice: (n) => notices.push(n), log: (m) => host.log(m) },
      // Written 30 points across the lines, 200 along them.
      { applyTextEdit: async () => ({ overflow: true, written_height_pts: 30, written_width_pts: 200, doc_info: info, bytes: new Uint8Array() }), reloadDocument: async () => info },
      { get: () => state, set: (p) => (state = { ...state, ...p }) },
      async () => layout,
    );
    // The region of a page turned by /Rotate 90: text running down, 16 points across.
    const tall = { x_pts: 500, y_pts: 72, w_pts: 16, h_pts: 200 };
    overflowing.regionChanged(1, 0, { phase: "selected", target: { ...target, rect: tall, quarter: 3 } });
    await overflowing.applyStyle({ align: "center" });
    // Below the lines as they read: left of them on the displayed page.
    expect(overflowing.extentsOn(1, 0).map((e) => e.rect)).toEqual([{ x_pts: 486, y_pts: 72, w_pts: 14, h_pts: 200 }]);
    expect(notices).toEqual([{ message: TEXT_EDIT_TEXT.overflowBelow, tone: "warning" }]);
  });
});

describe("a refused edit", () => {
  it.each<[string, string, string]>([
    ["a character the replacement font lacks", "the substitution font cannot write character U+2713", 'This text can\'t be written in place: the replacement font can\'t write "✓". Remove or replace it and try again.'],
    ["several such characters", 'the substitution font cannot write characters "ń" (U+0144), "✓" (U+2713)', 'This text can\'t be written in place: the replacement font can\'t write "ń" and "✓". Remove or replace them and try again.'],
    ["text shared with other text", "objects shared with text outside the edit region", "This text is drawn as one piece with text outside the selection, so it can't be edited in place — white it out instead."],
    ["an unknown fault", "engine fault", "Couldn't apply this text edit. Try again or choose another font."],
  ])("for %s is worded, and the editor comes back with what was typed", async (_name, error, shown) => {
    const refusing = new TextEditFlows(
      pipeline,
      { activeTab: () => ({ docId: 1, visiblePage: 0, docInfo: info }), showError: (m) => host.showError(m), showNotice: () => undefined, log: (m) => host.log(m) },
      { applyTextEdit: async () => Promise.reject(error), reloadDocument: async () => info },
      { get: () => state, set: (p) => (state = { ...state, ...p }) },
      async () => layout,
    );
    const bold = { ...style, bold: true };
    await refusing.handleTextEditCommit(textEditOpFor(0, target, "Gdańsk ✓", bold), { preEditFontFamilyKey: "helvetica" }).settled;
    expect(host.errors).toEqual([shown]);
    expect(pipeline.editSessions.get(1)!.opCount).toBe(0);
    expect(state.reselect).toMatchObject({ docId: 1, page: 0, rect, epoch: pipeline.editEpoch, retry: { text: "Gdańsk ✓", style: bold } });
    // The editor opened again over the region shows the style that was asked for.
    refusing.regionChanged(1, 0, { phase: "editing", target });
    expect(state.override).toEqual(bold);
    refusing.regionChanged(1, 0, { phase: "selected", target });
    refusing.regionChanged(1, 0, { phase: "editing", target });
    expect(state.override).toBeNull();
  });
});

describe("the layer's reports", () => {
  it("keeps the override while editing, drops it once the region is only selected or gone", () => {
    flows.regionChanged(1, 0, { phase: "editing", target });
    void flows.applyStyle({ bold: true });
    flows.regionChanged(1, 0, { phase: "selected", target });
    expect(state.override).toBeNull();
    flows.regionChanged(1, 2, null);
    expect(state.activeRegion?.page).toBe(0);
    flows.regionChanged(1, 0, null);
    expect(state.activeRegion).toBeNull();
  });

  it("marks only the current reselect handled", () => {
    flows.handleTextEditCommit(textEditOpFor(0, target, "x", style));
    const token = state.reselect!.token;
    flows.reselectHandled(token + 1);
    expect(state.reselect?.token).toBe(token);
    flows.reselectHandled(token);
    expect(state.reselect).toBeNull();
  });

  it("shows the blank-line hint once per run", () => {
    flows.blankLines();
    flows.blankLines();
    expect(notices).toEqual([{ message: "Blank lines are removed when the edit is applied.", tone: "info" }]);
  });
});

describe("the font-substitution check", () => {
  it.each<[string, string, boolean]>([
    ["another family now drawn there", "LiberationSans-Regular", true],
    ["the same family under a subset name", "QWERTY+Helvetica", false],
  ])("after an edit with %s", async (_name, font, shown) => {
    vi.useFakeTimers();
    layout = layoutWith(font);
    await flows.handleTextEditCommit(textEditOpFor(0, target, "Annual report", style), { preEditFontFamilyKey: "helvetica" }).settled;
    expect(state.substituted ? { page: state.substituted.page, rect: state.substituted.rect } : null).toEqual(shown ? { page: 0, rect } : null);
    vi.advanceTimersByTime(SUBSTITUTED_NOTICE_MS);
    expect(state.substituted).toBeNull();
  });

  it("only logs a failed layout read", async () => {
    const failing = new TextEditFlows(pipeline, { activeTab: () => ({ docId: 1, visiblePage: 0, docInfo: info }), showError: () => undefined, showNotice: () => undefined, log: (m) => host.log(m) }, {
      applyTextEdit: async () => ({ overflow: false, written_height_pts: 1, written_width_pts: 1, doc_info: info, bytes: new Uint8Array() }),
      reloadDocument: async () => info,
    }, undefined, async () => {
      throw new Error("gone");
    });
    await failing.handleTextEditCommit(textEditOpFor(0, target, "y", style), { preEditFontFamilyKey: "helvetica" }).settled;
    expect(host.logs).toEqual(["substitution check failed"]);
  });

  it.each<[string, MatchRect, number]>([
    ["a line inside the region", { x_pts: 80, y_pts: 82, w_pts: 100, h_pts: 10 }, 1],
    ["a line half inside", { x_pts: 72, y_pts: 88, w_pts: 200, h_pts: 16 }, 1],
    ["a line mostly below", { x_pts: 72, y_pts: 90, w_pts: 200, h_pts: 16 }, 0],
  ])("counts the runs of %s", (_name, lineRect, count) => {
    expect(runsInRegion(layoutWith("Helvetica", lineRect), rect)).toHaveLength(count);
  });
});

describe("the open editor", () => {
  const ok: TextEditResult = { overflow: false, written_height_pts: 10, written_width_pts: 100, doc_info: info, bytes: new Uint8Array() };
  // Flows that mark the test host's tab, over an engine that writes or refuses.
  const flowsWith = (applyTextEdit: () => Promise<TextEditResult>) =>
    new TextEditFlows(
      pipeline,
      {
        activeTab: () => ({ docId: 1, visiblePage: 0, docInfo: info }),
        showError: (m) => host.showError(m),
        showNotice: () => undefined,
        log: (m) => host.log(m),
        tab: (id) => host.tab(id),
        updateTab: (id, patch) => host.updateTab(id, patch),
      },
      { applyTextEdit, reloadDocument: async () => info },
      { get: () => state, set: (p) => (state = { ...state, ...p }) },
      async () => layout,
    );
  // An editor over the target that holds `typed.text`; it commits through the flows.
  const open = (f: TextEditFlows, typed: { text: string }) => {
    const editor: OpenEditor = {
      docId: 1,
      page: 0,
      rect: target.rect,
      draft: () => (typed.text !== target.text ? { op: textEditOpFor(0, target, typed.text, style), ctx: { preEditFontFamilyKey: target.fontFamilyKey } } : null),
      commit: () => f.handleTextEditCommit(textEditOpFor(0, target, typed.text, style)).accepted,
      discard: () => f.editorClosed(editor, "cancel"),
    };
    f.editorOpened(editor);
    return editor;
  };
  const dirty = () => host.tab(1)!.dirty;

  it.each<[string, boolean, boolean]>([
    ["a saved tab is unsaved while the text differs, and saved again once it is cancelled", false, false],
    ["an unsaved tab stays unsaved when the editor is cancelled", true, true],
  ])("%s", (_name, before, after) => {
    host.updateTab(1, { dirty: before });
    const f = flowsWith(async () => ok);
    const typed = { text: target.text };
    const editor = open(f, typed);
    expect(dirty()).toBe(before);
    typed.text += " Zebrafinch";
    f.editorInput();
    expect([dirty(), f.typing(1)]).toEqual([true, true]);
    f.editorClosed(editor);
    expect([dirty(), f.typing(1)]).toEqual([after, false]);
  });

  it("counts an editor opened again over a refused edit as unsaved", () => {
    const f = flowsWith(async () => ok);
    open(f, { text: "Quarterly report ✓" });
    expect(dirty()).toBe(true);
  });

  it("is applied before a save: the edit lands, the tab stays unsaved for the save to clear", async () => {
    const f = flowsWith(async () => ok);
    const typed = { text: target.text };
    const editor = open(f, typed);
    typed.text = "Quarterly report Zebrafinch";
    f.editorInput();
    expect(await f.settleTyping(1)).toBe(true);
    expect(pipeline.editSessions.get(1)!.appliedOps()).toMatchObject([{ kind: "text-edit", newText: "Quarterly report Zebrafinch" }]);
    expect(pipeline.textEditBusyDocs.has(1)).toBe(false);
    f.editorClosed(editor);
    expect(dirty()).toBe(true);
  });

  it("stops the save when its edit is refused: the reason shows and the text comes back to the editor", async () => {
    const f = flowsWith(() => Promise.reject("the substitution font cannot write character U+2713"));
    const typed = { text: "Quarterly report ✓" };
    open(f, typed);
    expect(await f.settleTyping(1)).toBe(false);
    expect(host.errors).toHaveLength(1);
    expect(state.reselect?.retry?.text).toBe("Quarterly report ✓");
    expect(pipeline.editSessions.get(1)!.opCount).toBe(0);
    expect(dirty()).toBe(true);
  });

  it("waits for the edit on its way before a save, stops when that one was refused, and keeps its text for the next", async () => {
    let refuse: ((e: string) => void) | undefined;
    let calls = 0;
    const f = flowsWith(() => (++calls === 1 ? new Promise((_ok, no) => (refuse = no)) : Promise.resolve(ok)));
    expect(f.handleTextEditCommit(textEditOpFor(0, target, "x y", style)).accepted).toBe(true);
    const settling = f.settleTyping(1);
    await vi.waitFor(() => expect(refuse).toBeDefined());
    refuse!("engine fault");
    expect(await settling).toBe(false);
    expect(f.typing(1)).toBe(true);
    expect(await f.settleTyping(1)).toBe(true);
    expect(pipeline.editSessions.get(1)!.appliedOps()).toMatchObject([{ kind: "text-edit", newText: "x y" }]);
    expect(f.typing(1)).toBe(false);
  });

  it("applies an editor's text when its layer goes away, and keeps it while the document is busy", async () => {
    const f = flowsWith(async () => ok);
    const typed = { text: "Quarterly report Zebrafinch" };
    const editor = open(f, typed);
    f.editorInput();
    f.editorClosed(editor, "away");
    expect(await f.settleTyping(1)).toBe(true);
    expect(pipeline.editSessions.get(1)!.appliedOps()).toMatchObject([{ kind: "text-edit", newText: "Quarterly report Zebrafinch" }]);
    expect(dirty()).toBe(true);

    pipeline.setTextEditBusy(1, true);
    const again = open(f, { text: "Annual report" });
    f.editorClosed(again, "away");
    pipeline.setTextEditBusy(1, false);
    expect(f.typing(1)).toBe(true);
    expect(await f.settleTyping(1)).toBe(true);
    expect(pipeline.editSessions.get(1)!.appliedOps().map((o) => (o as { newText?: string }).newText)).toEqual(["Quarterly report Zebrafinch", "Annual report"]);
  });

  it("drops the text on a discard: the open editor closes, kept text goes", async () => {
    const f = flowsWith(async () => ok);
    const editor = open(f, { text: "Quarterly report Zebrafinch" });
    const closed = vi.spyOn(editor, "discard");
    await f.discardTyping(1);
    expect(closed).toHaveBeenCalled();
    expect(f.typing(1)).toBe(false);
    expect(await f.settleTyping(1)).toBe(true);
    expect(pipeline.editSessions.get(1)?.appliedOps() ?? []).toEqual([]);
  });
});
