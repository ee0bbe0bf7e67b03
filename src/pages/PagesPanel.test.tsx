import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DocInfo } from "../bridge/types";
import { bumpRenderEpochs, initialRenderEpochs } from "../document";
import type { EditOp } from "../document/ops";
import { PagesPanel, type PagesPanelProps } from "./PagesPanel";
import { PanelThumbnails } from "./panelThumbnails";
import { THUMB_SIZE_KEY } from "./thumbSize";

function doc(n: number, id = 1): DocInfo {
  return { doc_id: id, page_count: n, page_sizes: Array.from({ length: n }, (_, i) => ({ width_pts: 600, height_pts: i === 0 ? 300 : 900 })) };
}

let renders: [number, number][];
let recorded: EditOp[][];
let selected: number[];
let confirmAnswer: boolean;
let confirmations: number[];
let menu: [number, number, number[]][];
let clip: string[];
let scrolled: number;

function setup(over: Partial<PagesPanelProps> = {}) {
  const thumbnails = new PanelThumbnails(
    async (_d, pages) =>
      pages.map(({ pageIndex, widthPx }) => {
        renders.push([pageIndex, widthPx]);
        return { url: `blob:t${pageIndex}` };
      }),
    () => {},
    () => {},
  );
  const props: PagesPanelProps = {
    docInfo: doc(5),
    activePage: 0,
    captions: null,
    renderEpochs: initialRenderEpochs,
    busy: false,
    onSelectPage: (p) => selected.push(p),
    onRecordOps: (ops) => recorded.push(ops),
    onOpenMenu: (x, y, pages) => menu.push([x, y, pages]),
    onInsertAt: () => {},
    confirmDelete: async (k) => {
      confirmations.push(k);
      return confirmAnswer;
    },
    onCut: (p) => clip.push(`cut:${p}`),
    onCopy: (p) => clip.push(`copy:${p}`),
    onPaste: (p) => clip.push(`paste:${p}`),
    thumbnails,
    ...over,
  };
  const view = render(<PagesPanel {...props} />);
  return { ...view, props, thumbnails };
}

const cell = (i: number) => document.querySelector(`.pages-panel-cell[data-page-index="${i}"]`) as HTMLElement;
const thumb = (i: number) => cell(i).querySelector(".pages-panel-thumb") as HTMLElement;
const panel = () => document.querySelector(".pages-panel") as HTMLElement;

// jsdom has no PointerEvent.
if (typeof globalThis.PointerEvent === "undefined") {
  class TestPointerEvent extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  (globalThis as { PointerEvent?: unknown }).PointerEvent = TestPointerEvent;
}

async function flush() {
  for (let i = 0; i < 8; i++) await act(async () => {});
}

beforeEach(() => {
  renders = [];
  recorded = [];
  selected = [];
  confirmAnswer = true;
  confirmations = [];
  menu = [];
  clip = [];
  scrolled = 0;
  localStorage.clear();
  // The panel and its scroller span 0..1000 px of the window; jsdom lays
  // nothing out, so the cells stand where their sizes put them: 12 px of
  // lead, then 60 + 31 px for the first page (300 x 600 pt at 120 px) and
  // 180 + 31 px for each of the others (900 x 600 pt).
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(
    () => ({ top: 0, bottom: 1000, left: 0, right: 200, height: 1000, width: 200, x: 0, y: 0 }) as DOMRect,
  );
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return this.classList.contains("pages-panel-scroll") ? scrolled : 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, v: number) {
    if (this.classList.contains("pages-panel-scroll")) scrolled = v;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("PagesPanel", () => {
  it("renders every page at twice the thumbnail size, one after another, and again only the touched page", async () => {
    localStorage.setItem(THUMB_SIZE_KEY, "160");
    const { rerender, props } = setup({ captions: ["i", "ii", "1", "2", "3"] });
    await flush();
    expect(renders).toEqual([0, 1, 2, 3, 4].map((p) => [p, 320]));
    expect(panel().dataset.thumbSize).toBe("160");
    expect(thumb(0).style.height).toBe("80px");
    expect(thumb(1).style.height).toBe("240px");
    expect(cell(1).querySelector(".pages-panel-cell-number")?.textContent).toBe("ii");
    expect(thumb(2).querySelector("img")?.getAttribute("src")).toBe("blob:t2");
    renders = [];
    rerender(<PagesPanel {...props} renderEpochs={bumpRenderEpochs(initialRenderEpochs, [{ kind: "rotatePage", index: 3 }])} />);
    await flush();
    expect(renders).toEqual([[3, 320]]);
    fireEvent.change(screen.getByLabelText("Thumbnail size"), { target: { value: "0" } });
    expect(localStorage.getItem(THUMB_SIZE_KEY)).toBe("80");
  });

  it("shows thumbnails only near the panel's view and keeps the others' images for when they come back", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const { thumbnails } = setup({ docInfo: doc(30) });
    await flush();
    // The active page's first frame passes.
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    const shown = () => [...document.querySelectorAll(".pages-panel-thumb img")].map((img) => Number(img.closest(".pages-panel-cell")!.getAttribute("data-page-index")));
    const laidOut = () => [...document.querySelectorAll(".pages-panel-cell")].map((c) => Number(c.getAttribute("data-page-index")));
    const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, k) => a + k);
    // A 300 px view with 400 px either side: cells 0 to 3 show their image.
    expect(renders).toHaveLength(30);
    expect(thumbnails.size).toBe(30);
    expect(shown()).toEqual(range(0, 3));
    expect(laidOut()).toEqual(range(0, 7));
    const first = thumb(0).querySelector("img")!;
    const scrollTo = async (y: number) => {
      scrolled = y;
      fireEvent.scroll(document.querySelector(".pages-panel-scroll")!);
      await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    };
    // Scrolled by 2000 px: cells 8 to 13 are near; 4 to 17 are laid out,
    // under a spacer as tall as the cells above them.
    await scrollTo(2000);
    expect(shown()).toEqual(range(8, 13));
    expect(laidOut()).toEqual(range(4, 17));
    expect(first.hasAttribute("src")).toBe(false);
    expect(cell(0)).toBeNull();
    const spacers = [...document.querySelectorAll<HTMLElement>(".pages-panel-spacer")].map((e) => parseFloat(e.style.height));
    expect(spacers).toEqual([91 + 3 * 211, 12 * 211]);
    await scrollTo(0);
    expect(shown()).toEqual(range(0, 3));
    expect(thumb(0).querySelector("img")?.getAttribute("src")).toBe("blob:t0");
    expect(renders).toHaveLength(30);
  });

  it("lays out as many cells for 1000 pages as for 30, and scrolls a far active page into view", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const counts: number[] = [];
    for (const n of [30, 1000]) {
      const { unmount } = setup({ docInfo: doc(n) });
      await flush();
      counts.push(document.querySelectorAll(".pages-panel-cell").length);
      unmount();
    }
    expect(counts[1]).toBe(counts[0]);
    const { rerender, props } = setup({ docInfo: doc(1000) });
    await flush();
    rerender(<PagesPanel {...props} activePage={900} />);
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    // Cell 900's bottom at the view's bottom: 12 + 91 + 900 * 211 - 300.
    expect(scrolled).toBe(12 + 91 + 900 * 211 - 300);
    fireEvent.scroll(document.querySelector(".pages-panel-scroll")!);
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    expect(cell(900)).not.toBeNull();
    expect(thumb(900).querySelector("img")?.getAttribute("src")).toBe("blob:t900");
    // Within 1200 px and 3 cells of a 300 px view: at most 16 cells of 211 px.
    expect(document.querySelectorAll(".pages-panel-cell").length).toBeLessThanOrEqual(16);
    // The spacers and cells together are the whole column.
    const heights = [...document.querySelectorAll<HTMLElement>(".pages-panel-spacer, .pages-panel-cell-wrap")].map((e) =>
      e.classList.contains("pages-panel-spacer") ? parseFloat(e.style.height) : 211,
    );
    expect(heights.reduce((a, b) => a + b, 0)).toBe(91 + 999 * 211);
  });

  it("follows a page that comes on its own at once, and pages passed in quick steps once the steps stop", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const { rerender, props } = setup({ docInfo: doc(1000) });
    await flush();
    vi.useFakeTimers({ toFake: ["performance", "setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    try {
      const bottomOf = (page: number) => 12 + 91 + page * 211 - 300;
      const frame = () => act(() => vi.advanceTimersByTime(20));
      rerender(<PagesPanel {...props} activePage={100} />);
      frame();
      expect(scrolled).toBe(bottomOf(100));
      for (const page of [110, 120, 130]) {
        rerender(<PagesPanel {...props} activePage={page} />);
        frame();
        expect(scrolled).toBe(bottomOf(100));
      }
      act(() => vi.advanceTimersByTime(400));
      expect(scrolled).toBe(bottomOf(130));
      // After a pause the next page is followed at once again.
      rerender(<PagesPanel {...props} activePage={500} />);
      frame();
      expect(scrolled).toBe(bottomOf(500));
    } finally {
      vi.useRealTimers();
    }
  });

  it("selects with clicks, scrolls the viewer only on a plain click, and labels the thumbnails", () => {
    setup();
    fireEvent.click(thumb(2));
    fireEvent.click(thumb(4), { shiftKey: true });
    fireEvent.click(thumb(3), { ctrlKey: true });
    expect(selected).toEqual([2]);
    expect(thumb(2).getAttribute("aria-label")).toBe("Page 3, selected");
    expect(thumb(3).getAttribute("aria-pressed")).toBe("false");
    expect(thumb(4).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByLabelText("Rotate page 3 counter-clockwise"));
    expect(recorded).toEqual([[{ kind: "rotatePage", index: 2, quarterTurns: 3 }, { kind: "rotatePage", index: 4, quarterTurns: 3 }]]);
  });

  it("deletes with a question for several pages and refuses to delete every page", async () => {
    setup();
    fireEvent.keyDown(panel(), { key: "a", ctrlKey: true });
    const del = screen.getAllByLabelText("Delete selected pages")[0] as HTMLButtonElement;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("Cannot delete every page");
    fireEvent.click(thumb(1));
    fireEvent.click(thumb(3), { ctrlKey: true });
    confirmAnswer = false;
    fireEvent.keyDown(panel(), { key: "Delete" });
    await flush();
    expect(confirmations).toEqual([2]);
    expect(recorded).toEqual([]);
    confirmAnswer = true;
    fireEvent.keyDown(panel(), { key: "Backspace" });
    await flush();
    expect(recorded).toEqual([[{ kind: "deletePage", index: 3 }, { kind: "deletePage", index: 1 }]]);
    expect(document.querySelectorAll(".pages-panel-thumb.selected")).toHaveLength(0);
  });

  it("routes the clipboard keys, arrows and Escape, and leaves the jump field's typing alone", () => {
    setup({ activePage: 2 });
    fireEvent.keyDown(panel(), { key: "c", ctrlKey: true });
    expect(clip).toEqual([]);
    fireEvent.keyDown(panel(), { key: "ArrowDown" });
    expect(selected).toEqual([3]);
    fireEvent.click(thumb(1), { ctrlKey: true });
    fireEvent.keyDown(panel(), { key: "c", ctrlKey: true });
    fireEvent.keyDown(panel(), { key: "v", ctrlKey: true });
    fireEvent.keyDown(panel(), { key: "x", ctrlKey: true });
    expect(clip).toEqual(["copy:1,3", "paste:1,3", "cut:1,3"]);
    expect(document.querySelectorAll(".pages-panel-thumb.selected")).toHaveLength(0);
    const jump = screen.getByLabelText("Jump to page") as HTMLInputElement;
    expect(jump.value).toBe("3");
    fireEvent.keyDown(jump, { key: "a", ctrlKey: true });
    expect(document.querySelectorAll(".pages-panel-thumb.selected")).toHaveLength(0);
    for (const [text, expected] of [["5", [3, 4]], ["6", [3, 4]], ["2a", [3, 4]], [" 1", [3, 4, 0]]] as const) {
      fireEvent.change(jump, { target: { value: text } });
      fireEvent.keyDown(jump, { key: "Enter" });
      expect(selected).toEqual(expected);
    }
  });

  it("drags the selection to an insertion point and carries the selection along", () => {
    setup();
    fireEvent.click(thumb(0));
    fireEvent.click(thumb(2), { ctrlKey: true });
    // Cell middles at 57.5, 208.5, 419.5, 630.5 and 841.5 px.
    fireEvent.pointerDown(cell(2), { button: 0, pointerId: 1, clientX: 50, clientY: 420 });
    fireEvent.pointerMove(cell(2), { pointerId: 1, clientX: 51, clientY: 422 });
    expect(document.querySelector(".pages-panel-drag-ghost")).toBeNull();
    fireEvent.pointerMove(cell(2), { pointerId: 1, clientX: 50, clientY: 700 });
    expect(document.querySelector(".pages-panel-drag-ghost-badge")?.textContent).toBe("2");
    expect(cell(4).querySelector(".pages-panel-insertion-line")).not.toBeNull();
    fireEvent.pointerUp(cell(2), { pointerId: 1, clientX: 50, clientY: 700 });
    fireEvent.click(cell(2));
    expect(recorded).toEqual([[{ kind: "movePage", from: 0, to: 3 }, { kind: "movePage", from: 1, to: 3 }]]);
    expect([...document.querySelectorAll(".pages-panel-thumb.selected")].map((b) => b.closest(".pages-panel-cell")!.getAttribute("data-page-index"))).toEqual(["2", "3"]);
    // A press without movement is a click.
    fireEvent.pointerDown(cell(4), { button: 0, pointerId: 2, clientX: 5, clientY: 450 });
    fireEvent.pointerUp(cell(4), { pointerId: 2, clientX: 5, clientY: 450 });
    fireEvent.click(thumb(4));
    expect(selected).toEqual([0, 4]);
  });

  it("opens the page menu for the selection or the page pressed, and finds outside drop positions", () => {
    const handle = { current: null as null | import("./PagesPanel").PagesPanelHandle };
    setup({ handle });
    fireEvent.click(thumb(1));
    fireEvent.contextMenu(cell(1), { clientX: 10, clientY: 20 });
    fireEvent.contextMenu(cell(3), { clientX: 11, clientY: 21 });
    expect(menu).toEqual([[10, 20, [1]], [11, 21, [3]]]);
    expect(handle.current!.selection()).toEqual([3]);
    expect(handle.current!.insertionIndexAt(100, 300)).toBe(2);
    expect(handle.current!.insertionIndexAt(300, 300)).toBeNull();
    act(() => handle.current!.showExternalInsertion(5));
    expect(cell(4).querySelector(".pages-panel-insertion-line--end")).not.toBeNull();
  });
});
