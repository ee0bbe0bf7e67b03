import { describe, expect, it, vi } from "vitest";
import type { AppController } from "../controller/controller";
import { DialogRequest } from "../controller/dialogRequest";
import type { EditOp } from "../document/ops";
import { FIELDS_FALLBACK, initialToolsSlice, ToolsArea, type ToolsBackend, type ToolsSlice } from "./toolsArea";
import { NOT_AN_IMAGE } from "./imageFile";
import type { FormField } from "../bridge/types";

const rect = { xPts: 10, yPts: 10, wPts: 100, hPts: 50 };

function setup(backend: Partial<ToolsBackend> = {}, record: (op: EditOp) => boolean = () => true) {
  const ops: EditOp[] = [];
  const errors: string[] = [];
  const dirtied: number[] = [];
  const tab = { docId: 1, dirty: false, activeTool: undefined as string | undefined, docInfo: { page_count: 2, page_sizes: [{ width_pts: 612, height_pts: 792 }, { width_pts: 612, height_pts: 792 }] }, visiblePage: 0 };
  const signature = new DialogRequest<object, Uint8Array>();
  let state: ToolsSlice = initialToolsSlice();
  const ctl = {
    activeTab: () => tab,
    activeDocId: () => 1,
    tab: (id: number) => (id === tab.docId ? tab : null),
    // As the tabs keep it: every mark of a change counts.
    updateTab: (id: number, patch: { dirty?: boolean }) => {
      if (patch.dirty) dirtied.push(id);
      if (patch.dirty !== undefined) tab.dirty = patch.dirty;
    },
    tabs: { changeCount: () => dirtied.length },
    setError: (m: string) => errors.push(m),
    dialogSlot: () => signature,
    openCombineDialog: vi.fn(),
    workspace: { selectTool: (t: string | undefined) => (tab.activeTool = tab.activeTool === t ? undefined : t) },
    pipeline: {
      pendingFormFills: new Map(),
      pushCommittedOp: async (op: EditOp) => record(op) && (ops.push(op), true),
      runCompress: vi.fn(async () => {}),
      applyPendingFormFills: vi.fn(async () => true),
    },
  } as unknown as AppController;
  const full: ToolsBackend = {
    getFormFields: async () => [],
    suggestFormFields: async () => [],
    pickImage: async () => null,
    imageAsset: async (bytes) => ({ bytes, format: "png", aspectRatio: 2 }),
    ...backend,
  };
  const area = new ToolsArea(ctl, { get: () => state, set: (p) => (state = { ...state, ...p }) }, full);
  return { area, ops, errors, tab, signature, state: () => state, ctl, dirtied };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("placing", () => {
  it("commits the first text box when a second is placed; an empty one is dropped without an edit", async () => {
    const { area, ops, state } = setup();
    area.selectTool("add-text");
    await area.start(0, "text", rect);
    await area.start(0, "text", { ...rect, yPts: 200 });
    expect(ops).toEqual([]);
    area.changeText(state().pending!.id, "Hello");
    await area.start(1, "note", rect);
    expect(ops).toEqual([{ kind: "addText", page: 0, xPts: 10, yPts: 200, text: "Hello", sizePts: 14, colorHex: "#000000" }]);
    expect(state().pending?.kind).toBe("note");
  });

  it("records highlights and stamps at once with the chosen colour and preset", async () => {
    const { area, ops, state } = setup();
    area.selectTool("highlight");
    area.setHighlightColor("#22a559");
    await area.start(0, "highlight", rect);
    area.setStamp("DRAFT");
    await area.start(1, "stamp", rect);
    expect(ops).toEqual([
      { kind: "highlight", page: 0, ...rect, colorHex: "#22a559", opacity: 0.35 },
      { kind: "stamp", page: 1, xPts: 10, yPts: 10, preset: "DRAFT" },
    ]);
    expect(state().pending).toBeNull();
  });

  it("changes a pending shape with the options bar, and drops it on Cancel", async () => {
    const { area, ops, state } = setup();
    area.selectTool("shapes");
    await area.start(0, "rect", rect);
    area.setShape("ellipse");
    area.setShapeColor("#e5342e");
    expect(state().pending).toMatchObject({ kind: "ellipse", colorHex: "#e5342e" });
    area.cancelPending();
    await area.commitPending();
    expect(ops).toEqual([]);
  });

  it("styles the text box being placed and the next one from the format panel's add mode", async () => {
    const { area, ops, state } = setup();
    area.selectTool("add-text");
    await area.start(0, "text", rect);
    area.setTextStyle({ sizePts: 24 });
    area.setTextStyle({ colorHex: "#1c3e93" });
    area.changeText(state().pending!.id, "Hi");
    await area.start(1, "text", rect);
    expect(ops).toEqual([{ kind: "addText", page: 0, xPts: 10, yPts: 10, text: "Hi", sizePts: 24, colorHex: "#1c3e93" }]);
    expect(state().pending).toMatchObject({ kind: "text", sizePts: 24, colorHex: "#1c3e93" });
  });

  it("adds strokes to the drawing of the same page and starts anew on another", async () => {
    const { area, ops, state } = setup();
    area.selectTool("draw");
    area.inkStroke(0, [{ x: 0, y: 0 }, { x: 10, y: 0 }]);
    area.inkStroke(0, [{ x: 5, y: 5 }]);
    area.inkStroke(0, [{ x: 0, y: 10 }, { x: 10, y: 10 }]);
    expect(state().pending).toMatchObject({ kind: "ink", page: 0, strokes: [expect.any(Array), expect.any(Array)] });
    area.inkStroke(1, [{ x: 0, y: 0 }, { x: 0, y: 9 }]);
    expect(state().pending).toMatchObject({ page: 1, strokes: [[{ x: 0, y: 0 }, { x: 0, y: 9 }]] });
    area.selectTool("highlight");
    await flush();
    expect(ops).toEqual([{ kind: "ink", page: 1, colorHex: "#000000", widthPts: 2, points: [[{ x: 0, y: 0 }, { x: 0, y: 9 }]] }]);
  });
});

describe("what was typed or placed survives an edit that cannot be recorded", () => {
  it("keeps a text box whose characters the font cannot write, and places nothing else until it is mended", async () => {
    const { area, ops, errors, state } = setup();
    await area.start(0, "text", rect);
    const id = state().pending!.id;
    area.changeText(id, "Gdańsk ✓");
    await area.start(0, "text", { ...rect, yPts: 300 });
    expect(ops).toEqual([]);
    expect(errors).toEqual(['This text can\'t be added: the font can\'t write "ń" and "✓". Remove or replace them and try again.']);
    expect(state().pending).toMatchObject({ id, text: "Gdańsk ✓", rectPts: rect });
    // Leaving the box (say, to dismiss the message) does not ask again.
    await area.commitPending(id, true);
    expect(errors).toHaveLength(1);
    area.changeText(id, "Gdańsk");
    expect(await area.commitPending(id, true)).toBe(false);
    area.changeText(id, "Gdansk");
    expect(await area.commitPending(id)).toBe(true);
    expect(ops).toEqual([{ kind: "addText", page: 0, ...{ xPts: 10, yPts: 10 }, text: "Gdansk", sizePts: 14, colorHex: "#000000" }]);
    expect(state().pending).toBeNull();
  });

  it("puts back a placement whose edit was refused or failed", async () => {
    const { area, ops, state } = setup({}, () => false);
    await area.start(0, "note", rect);
    area.changeText(state().pending!.id, "Check totals");
    const before = state().pending;
    expect(await area.commitPending()).toBe(false);
    expect(state().pending).toBe(before);
    area.selectTool("whiteout");
    await flush();
    expect(state().pending).toBe(before);
    expect(ops).toEqual([]);
  });
});

describe("the Edit PDF tool", () => {
  it.each<[string, (area: ToolsArea) => void, string]>([
    ["chosen from the panel, edits text in place", (a) => a.selectTool("add-text"), "edit"],
    ["chosen by Fill & Sign's Add text, places text boxes", (a) => a.addTextInstead(), "add"],
  ])("%s", (_name, choose, mode) => {
    const { area, tab, state } = setup();
    choose(area);
    expect(tab.activeTool).toBe("add-text");
    expect(state().textMode).toBe(mode);
    expect(area.armedKind()).toBe(mode === "add" ? "text" : null);
  });
});

describe("images and signatures", () => {
  it("places a chosen image once, then ignores presses until another is chosen", async () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const { area, state } = setup({ pickImage: async () => ({ name: "logo.png", bytes: png }) });
    area.selectTool("add-image");
    await flush();
    expect(state().assetName).toBe("logo.png");
    await area.start(0, "image", rect);
    expect(state().pending).toMatchObject({ kind: "image", bytes: png, format: "png", aspectRatio: 2 });
    expect(state().asset).toBeNull();
    const first = state().pending;
    await area.start(0, "image", { ...rect, yPts: 300 });
    expect(state().pending).toBe(first);
  });

  it.each([
    ["a cancelled chooser", null, []],
    ["a file that is not PNG or JPEG", { name: "a.gif", bytes: new Uint8Array([0x47]) }, [NOT_AN_IMAGE]],
  ])("leaves the tool after %s", async (_what, picked, shown) => {
    const { area, tab, errors } = setup({
      pickImage: async () => picked,
      imageAsset: async () => {
        throw new Error(NOT_AN_IMAGE);
      },
    });
    area.selectTool("add-image");
    await flush();
    expect(tab.activeTool).toBeUndefined();
    expect(errors).toEqual(shown);
  });

  it("arms the pages once a signature is chosen; committing it leaves the tool", async () => {
    const { area, tab, ops, signature, state } = setup();
    area.selectTool("add-signature");
    expect(area.armedKind()).toBeNull();
    signature.resolve(new Uint8Array([1]));
    await flush();
    expect(area.armedKind()).toBe("signature");
    await area.start(0, "signature", rect);
    await area.commitPending();
    expect(ops).toEqual([{ kind: "signature", page: 0, ...rect, pngBytes: new Uint8Array([1]) }]);
    expect(tab.activeTool).toBeUndefined();
    expect(state().signatureChosen).toBe(false);
  });

  it("a new signature for a pending box keeps its width and takes the new ratio", async () => {
    const { area, signature, state } = setup();
    area.selectTool("add-signature");
    signature.resolve(new Uint8Array([1]));
    await flush();
    await area.start(0, "signature", rect);
    void area.openSignatureDialog();
    signature.resolve(new Uint8Array([2]));
    await flush();
    expect(state().pending).toMatchObject({ rectPts: { xPts: 10, yPts: 10, wPts: 100, hPts: 50 }, bytes: new Uint8Array([2]) });
  });
});

describe("Fill & Sign", () => {
  const text: FormField = { name: "Name", kind: "text", page: 0, rect: { x_pts: 0, y_pts: 0, w_pts: 50, h_pts: 10 }, value: "", options: [] };

  it("shows the document's fields without suggestions while the back end has none to give", async () => {
    const suggest = vi.fn(async () => {
      throw new Error("suggest_form_fields is not available in this build");
    });
    const { area, tab, state, errors } = setup({ getFormFields: async () => [text], suggestFormFields: suggest });
    area.selectTool("fill-sign");
    area.syncFields();
    await flush();
    expect(state().fields).toEqual({ docId: 1, status: "ready", list: [{ ...text, suggested: false }] });
    expect(suggest).toHaveBeenCalledTimes(1);
    expect(errors).toEqual([]);
    expect(tab.activeTool).toBe("fill-sign");
  });

  it("keeps what was found and says so when a page cannot be checked", async () => {
    const { area, state, errors } = setup({
      getFormFields: async () => [text],
      suggestFormFields: async () => {
        throw new Error("");
      },
    });
    area.selectTool("fill-sign");
    area.syncFields();
    await flush();
    expect(state().fields?.status).toBe("error");
    expect(state().fields?.list).toHaveLength(1);
    expect(errors).toEqual([FIELDS_FALLBACK]);
  });
});

describe("form values", () => {
  it("are unsaved changes of their document as soon as they are typed", () => {
    const { area, ctl, dirtied, state } = setup();
    area.setFieldValue(1, "Name", "Ann");
    area.setFieldValue(1, "Agree", true);
    expect([...ctl.pipeline.pendingFormFills.get(1)!]).toEqual([["Name", "Ann"], ["Agree", true]]);
    expect(dirtied).toEqual([1, 1]);
    expect(state().fillsVersion).toBe(2);
  });
});

describe("a placement being made", () => {
  type Case = [string, (area: ToolsArea, pendingId: () => number) => Promise<void> | void];
  const whiteout: Case = ["a whiteout box", (area) => area.start(0, "whiteout", rect)];
  const typed: Case = ["a text box with text typed in", async (area, id) => {
    await area.start(0, "text", rect);
    area.changeText(id(), "Total");
  }];
  const drawn: Case = ["a drawing", (area) => area.inkStroke(0, [{ x: 10, y: 10 }, { x: 40, y: 40 }, { x: 80, y: 20 }])];
  const shape: Case = ["a shape", (area) => area.start(0, "rect", rect)];

  it.each([whiteout, typed, drawn, shape])("is an unsaved change from the moment it shows: %s", async (_name, make) => {
    const { area, tab, state, ops } = setup();
    await make(area, () => state().pending!.id);
    expect(tab.dirty).toBe(true);
    // Dropped without an edit: the document is as clean as it was.
    area.cancelPending();
    expect(tab.dirty).toBe(false);
    await make(area, () => state().pending!.id);
    await area.commitPending();
    expect(ops).toHaveLength(1);
    expect(tab.dirty).toBe(true);
  });

  it("leaves the flag to the changes made meanwhile, and an empty text box counts for nothing", async () => {
    const { area, tab, state } = setup();
    await area.start(0, "text", rect);
    expect(tab.dirty).toBe(false);
    area.changeText(state().pending!.id, "Total");
    area.changeText(state().pending!.id, " ");
    expect(tab.dirty).toBe(false);
    area.changeText(state().pending!.id, "Total");
    area.setFieldValue(1, "Name", "Ann");
    area.cancelPending();
    expect(tab.dirty).toBe(true);
  });

  it("stays unsaved when its edit is refused and comes back, until it is dropped", async () => {
    const { area, tab, state } = setup({}, () => false);
    await area.start(0, "whiteout", rect);
    expect(await area.commitPending()).toBe(false);
    expect(state().pending?.kind).toBe("whiteout");
    expect(tab.dirty).toBe(true);
    area.cancelPending();
    expect(tab.dirty).toBe(false);
  });
});

describe("a stamp being recorded", () => {
  it.each<[string, boolean, boolean]>([
    ["is unsaved from the click, and a save asked for meanwhile waits for its edit", true, true],
    ["that is refused leaves the document as clean as it was", false, false],
  ])("%s", async (_name, recorded, dirtyAfter) => {
    let finish!: (ok: boolean) => void;
    const { area, tab, ops, ctl } = setup();
    (ctl.pipeline as unknown as { pushCommittedOp: (op: EditOp) => Promise<boolean> }).pushCommittedOp = (op) =>
      new Promise((r) => (finish = (ok) => (ok && ops.push(op), r(ok))));
    area.selectTool("stamp");
    const placing = area.start(0, "stamp", rect);
    await flush();
    expect(tab.dirty).toBe(true);
    let settled = false;
    const save = area.commitPending().then((ok) => (settled = true, ok));
    await flush();
    expect(settled).toBe(false);
    finish(recorded);
    expect(await save).toBe(true);
    await placing;
    expect(ops).toHaveLength(recorded ? 1 : 0);
    expect(tab.dirty).toBe(dirtyAfter);
  });
});

describe("the Pages rows that start other flows", () => {
  it("Combine files leaves the active tool and opens the Combine dialog", () => {
    const { area, tab, ctl } = setup();
    area.selectTool("highlight");
    area.selectTool("combine-files");
    expect(tab.activeTool).toBeUndefined();
    expect(ctl.openCombineDialog).toHaveBeenCalledTimes(1);
  });
});
