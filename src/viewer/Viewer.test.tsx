import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DocInfo, PageMatch, TextLayout } from "../bridge/types";
import { FindBar } from "./FindBar";
import { PageImageCache } from "../document/pageImageCache";
import { RenderScheduler } from "./renderScheduler";
import { SearchPanel } from "./SearchPanel";
import { ViewerServicesContext, type ViewerServices } from "./services";
import { STILL_AFTER_MS, Viewer, VISIBLE_REPORT_MS } from "./Viewer";

function doc(pages: number): DocInfo {
  return { doc_id: 7, page_count: pages, page_sizes: Array.from({ length: pages }, () => ({ width_pts: 612, height_pts: 792 })) };
}

const layout: TextLayout = {
  paragraphs: [
    {
      id: 0,
      rect: { x_pts: 72, y_pts: 72, w_pts: 200, h_pts: 12 },
      confidence: 1,
      lines: [
        {
          rect: { x_pts: 72, y_pts: 72, w_pts: 200, h_pts: 12 },
          baseline_y: 82,
          text: "Hello world",
          runs: [
            { text: "Hello world", object_indices: [0], char_range: [0, 11], x_pts: 72, w_pts: 60, font_name: "Helvetica", size: 10, color: [0, 0, 0, 1], serif: false, fixed: false, bold: true, italic: false },
          ],
        },
      ],
    },
  ],
};

function services(over: Partial<ViewerServices> = {}) {
  const renders: [number, number][] = [];
  const logs: string[] = [];
  const s: ViewerServices = {
    cache: new PageImageCache(48, () => {}),
    scheduler: new RenderScheduler(2),
    renderPage: async (_d, page, width) => {
      renders.push([page, width]);
      return `blob:page-${page}-${width}`;
    },
    textLayout: async () => layout,
    measureText: () => 40,
    log: (m) => logs.push(m),
    ...over,
  };
  return { s, renders, logs };
}

function pageEl(i: number): HTMLElement {
  return document.querySelector(`.page[data-page-index="${i}"]`) as HTMLElement;
}

function laidOut(): number[] {
  return [...document.querySelectorAll<HTMLElement>(".viewer .page")].map((p) => Number(p.dataset.pageIndex));
}

function spacers(): number[] {
  return [...document.querySelectorAll<HTMLElement>(".viewer-spacer")].map((e) => parseFloat(e.style.height));
}

async function flush() {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

// jsdom lays nothing out: a viewer `height` pixels high whose column starts
// after 24 pixels of padding, scrolled as the test asks.
function viewport(height: number) {
  const scrolled = new WeakMap<Element, number>();
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("viewer") ? height : 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return scrolled.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, v: number) {
    scrolled.set(this, Math.max(0, v));
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const viewer = this.closest(".viewer");
    const top = this.classList.contains("viewer-pages") && viewer ? 24 - (scrolled.get(viewer) ?? 0) : 0;
    return { top, bottom: top + height, left: 0, right: 816, width: 816, height, x: 0, y: top } as DOMRect;
  });
  return {
    // Scrolls the viewer and lets its next frame run.
    async scrollTo(top: number) {
      const v = document.querySelector(".viewer") as HTMLElement;
      act(() => {
        v.scrollTop = top;
        fireEvent.scroll(v);
      });
      await act(() => new Promise((r) => setTimeout(r, 40)));
      await flush();
    },
    // Lets the view rest: held-back reports go out, text layers are built.
    async rest() {
      await act(() => new Promise((r) => setTimeout(r, Math.max(STILL_AFTER_MS, VISIBLE_REPORT_MS) + 30)));
      await flush();
    },
  };
}

// A Letter page is 816 x 1056 CSS pixels at zoom 1; pages start 1080 apart.
const PAGE = 1056;
const PITCH = 1080;

describe("Viewer", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("lays out a window of pages with spacers and renders only the near ones, at the committed zoom's width", async () => {
    const view = viewport(800);
    const { s, renders } = services();
    const visible: number[] = [];
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(20)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={(p) => visible.push(p)} highlights={null} activeHit={null} epoch={3} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    // In view 0..776 of the column; near reaches to 1376, the window to the
    // third page past the visible one.
    expect(laidOut()).toEqual([0, 1, 2, 3]);
    expect(pageEl(0).style.width).toBe("816px");
    expect(pageEl(0).style.height).toBe("1056px");
    // One spacer for pages 4..19, so the column keeps its whole height.
    expect(spacers()).toEqual([16 * PITCH - 24]);
    expect(renders).toEqual([
      [0, 816],
      [1, 816],
    ]);
    expect(pageEl(0).querySelector("img")?.getAttribute("src")).toBe("blob:page-0-816");
    expect(visible).toEqual([0]);
    // Far down: pages 7..13 laid out between two spacers; 9..11 near.
    await view.scrollTo(24 + 10 * PITCH);
    expect(laidOut()).toEqual([7, 8, 9, 10, 11, 12, 13]);
    expect(spacers()).toEqual([7 * PITCH - 24, 6 * PITCH - 24]);
    expect(renders.map((r) => r[0]).slice(2).sort((a, b) => a - b)).toEqual([9, 10, 11]);
    await view.rest();
    expect(visible).toEqual([0, 10]);
    // The cache serves a page that comes near again.
    expect(s.cache.get("7:0:816:3")).toBe("blob:page-0-816");
    await view.scrollTo(0);
    expect(laidOut()).toEqual([0, 1, 2, 3]);
    expect(renders.filter(([page]) => page === 0)).toHaveLength(1);
  });

  it("lays out as many pages for a document of a thousand pages as for one of fourteen", async () => {
    const counts: number[][] = [];
    for (const pages of [14, 1056]) {
      const view = viewport(800);
      const { s } = services();
      render(
        <ViewerServicesContext.Provider value={s}>
          <Viewer docInfo={doc(pages)} zoom={0.5} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
        </ViewerServicesContext.Provider>,
      );
      await flush();
      const seen = [document.querySelectorAll(".viewer .page").length];
      await view.scrollTo(24 + 6 * 540);
      seen.push(document.querySelectorAll(".viewer .page").length, document.querySelectorAll(".viewer-spacer").length);
      counts.push(seen);
      cleanup();
      vi.restoreAllMocks();
    }
    expect(counts[0]).toEqual(counts[1]);
    expect(counts[0][1]).toBeLessThan(14);
  });

  it("keeps decoded images only on near pages, and shows a cached one again, or one drawn while scrolling, without a fade", async () => {
    const view = viewport(800);
    const { s, renders } = services();
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(6)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    const img = pageEl(1).querySelector("img")!;
    expect(img.getAttribute("decoding")).toBe("async");
    // A picture drawn for this showing fades in.
    expect(img.classList.contains("page-image--fresh")).toBe(true);
    // Page 1 (1080..2136) laid out but no longer near from 2800 on.
    await view.scrollTo(2800);
    expect(laidOut()).toContain(1);
    expect(pageEl(1).querySelector("img")).toBeNull();
    expect(img.hasAttribute("src")).toBe(false);
    // Page 2, drawn while the view moves, appears without the fade.
    expect(pageEl(2).querySelector("img")?.getAttribute("src")).toBe("blob:page-2-816");
    expect(pageEl(2).querySelector("img")?.classList.contains("page-image--fresh")).toBe(false);
    await view.scrollTo(0);
    expect(pageEl(1).querySelector("img")?.getAttribute("src")).toBe("blob:page-1-816");
    expect(pageEl(1).querySelector("img")?.classList.contains("page-image--fresh")).toBe(false);
    expect(renders.filter(([page]) => page === 1)).toHaveLength(1);
  });

  it("keeps a near page's image when the cache lets it go", async () => {
    const view = viewport(800);
    const { s } = services({ cache: new PageImageCache(2, () => {}) });
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(6)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    // Pages 0, 1 and 2 near; the cache holds two of them.
    await view.scrollTo(1000);
    expect(s.cache.size).toBe(2);
    for (const i of [0, 1, 2]) expect(pageEl(i).querySelector("img")).not.toBeNull();
  });

  it("withdraws a queued render when its page leaves before its turn", async () => {
    const view = viewport(400);
    let release: () => void = () => {};
    const { s, renders } = services({
      scheduler: new RenderScheduler(1),
      renderPage: (_d, page, width) =>
        new Promise((resolve) => {
          renders.push([page, width]);
          release = () => resolve(`blob:${page}`);
        }),
    });
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(10)} zoom={0.5} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    // Pages of 528 pixels, 552 apart: 0 and 1 near (to 976); 0 drawing, 1 queued.
    expect(renders.map((r) => r[0])).toEqual([0]);
    // Page 1 leaves before its turn; 3 to 6 come near.
    await view.scrollTo(24 + 5 * 552);
    for (let i = 0; i < 5; i++) {
      await act(async () => release());
      await flush();
    }
    const asked = renders.map((r) => r[0]);
    expect(asked[0]).toBe(0);
    expect(asked).not.toContain(1);
    expect([...asked].sort((a, b) => a - b)).toEqual([0, 3, 4, 5, 6]);
  });

  it("reports the most visible page and draws the text layer and highlights", async () => {
    const view = viewport(800);
    const { s } = services();
    const visible: number[] = [];
    const hits: PageMatch[][] = [[], [
      { rects: [{ x_pts: 72, y_pts: 72, w_pts: 30, h_pts: 12 }], snippet: "x", snippet_match_start: 0, snippet_match_len: 1 },
      { rects: [{ x_pts: 110, y_pts: 72, w_pts: 30, h_pts: 12 }, { x_pts: 72, y_pts: 90, w_pts: 10, h_pts: 12 }], snippet: "x", snippet_match_start: 0, snippet_match_len: 1 },
    ]];
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(3)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={(p) => visible.push(p)} highlights={hits} activeHit={{ page: 1, index: 1 }} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    // Column 876..1676 in view: a quarter of page 0, three quarters of page 1.
    await view.scrollTo(24 + 876);
    // A page reached by scrolling is reported within VISIBLE_REPORT_MS.
    await view.rest();
    expect(visible).toEqual([0, 1]);
    // Steps in quick succession: the page the view stops at is reported last.
    await view.scrollTo(24 + 1080 + 876);
    await view.scrollTo(24 + 2 * 1080 + 100);
    await view.scrollTo(24 + 1080 + 100);
    await view.rest();
    expect(visible.at(-1)).toBe(1);
    await view.scrollTo(24 + 876);
    const span = pageEl(1).querySelector(".text-selection-layer .tsl-line span") as HTMLElement;
    expect(span.textContent).toBe("Hello world");
    expect(span.style.left).toBe("96px");
    expect(span.style.fontSize).toBe(`${10 * (96 / 72)}px`);
    expect(span.style.fontWeight).toBe("bold");
    expect(span.style.transform).toBe(`scaleX(${80 / 40})`);
    expect(pageEl(1).querySelectorAll(".search-highlight")).toHaveLength(3);
    expect(pageEl(1).querySelectorAll(".search-highlight.active")).toHaveLength(2);
  });

  it("scrolls an asked page to the top and its active hit to the middle, laying it out", async () => {
    viewport(800);
    const { s } = services();
    const hits: PageMatch[][] = Array.from({ length: 40 }, () => []);
    hits[30] = [{ rects: [{ x_pts: 72, y_pts: 600, w_pts: 30, h_pts: 12 }], snippet: "x", snippet_match_start: 0, snippet_match_len: 1 }];
    const props = { docInfo: doc(40), zoom: 1, onZoomChange: () => {}, onVisiblePage: () => {}, highlights: hits, epoch: 0 };
    const { rerender } = render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} scrollTo={null} activeHit={null} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    const v = document.querySelector(".viewer") as HTMLElement;
    rerender(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} scrollTo={{ page: 20, seq: 1 }} activeHit={null} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    expect(v.scrollTop).toBe(24 + 20 * PITCH);
    expect(laidOut()).toContain(20);
    rerender(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} scrollTo={{ page: 30, seq: 2 }} activeHit={{ page: 30, index: 0 }} />
      </ViewerServicesContext.Provider>,
    );
    await act(() => new Promise((r) => setTimeout(r, 40)));
    await flush();
    // The hit's middle (606 pt, 808 px into the page) in the viewer's middle.
    expect(v.scrollTop).toBe(24 + 30 * PITCH + 808 - 400);
    expect(pageEl(30).querySelectorAll(".search-highlight.active")).toHaveLength(1);
  });

  it("keeps the pages it is told to keep, and a selection's, wherever it is scrolled", async () => {
    const view = viewport(800);
    const { s } = services();
    const props = { docInfo: doc(30), zoom: 1, onZoomChange: () => {}, onVisiblePage: () => {}, highlights: null, activeHit: null, epoch: 0, scrollTo: null };
    const overlays = (i: number) => (i === 2 ? <textarea className="editor" defaultValue="typing" /> : null);
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} keepPages={[2]} pageOverlays={overlays} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    const editor = document.querySelector(".editor");
    await view.scrollTo(24 + 20 * PITCH);
    expect(laidOut()).toEqual([2, 17, 18, 19, 20, 21, 22, 23]);
    // The same element: what is typed in it stays.
    expect(document.querySelector(".editor")).toBe(editor);
    // Between the kept page and the window the spacer keeps the offsets.
    expect(spacers()).toEqual([2 * PITCH - 24, 14 * PITCH - 24, 6 * PITCH - 24]);
    // A selection from page 19 into page 20 keeps both when scrolled away.
    const range = document.createRange();
    range.setStart(pageEl(19), 0);
    range.setEnd(pageEl(20), 0);
    act(() => {
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
      document.dispatchEvent(new Event("selectionchange"));
    });
    await view.scrollTo(0);
    expect(laidOut()).toEqual([0, 1, 2, 3, 19, 20]);
    act(() => {
      document.getSelection()!.removeAllRanges();
      document.dispatchEvent(new Event("selectionchange"));
    });
    await flush();
    expect(laidOut()).toEqual([0, 1, 2, 3]);
  });

  it("builds text layers only once the view rests, and keeps them while their page is laid out", async () => {
    const view = viewport(800);
    let fetched = 0;
    const { s } = services({ textLayout: async () => (fetched++, layout) });
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(30)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    // A view that has not moved: its near pages have their text at once.
    expect(pageEl(0).querySelector(".text-selection-layer span")?.textContent).toBe("Hello world");
    const textOf = (i: number) => pageEl(i).querySelector(".text-selection-layer span");
    // Passing pages 10 to 12 while moving builds none of theirs.
    await view.scrollTo(24 + 10 * PITCH);
    await view.scrollTo(24 + 12 * PITCH);
    for (const i of [10, 11, 12, 13]) expect(textOf(i)).toBeNull();
    const before = fetched;
    await view.rest();
    for (const i of [11, 12, 13]) expect(textOf(i)?.textContent).toBe("Hello world");
    expect(textOf(10)).toBeNull();
    expect(fetched).toBeGreaterThan(before);
    // Page 13, still laid out but no longer near, keeps its spans (and a
    // selection in them) as the view moves on.
    const span = textOf(13);
    await view.scrollTo(24 + 15 * PITCH + 700);
    expect(laidOut()).toContain(13);
    expect(textOf(13)).toBe(span);
  });

  it("lays out only the pages left when the last ones go while it shows them", async () => {
    const view = viewport(800);
    const { s } = services();
    const props = { zoom: 1, onZoomChange: () => {}, onVisiblePage: () => {}, highlights: null, activeHit: null, epoch: 0, scrollTo: null };
    const { rerender } = render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} docInfo={doc(20)} />
      </ViewerServicesContext.Provider>,
    );
    await view.scrollTo(24 + 19 * PITCH);
    expect(laidOut()).toContain(19);
    rerender(
      <ViewerServicesContext.Provider value={s}>
        <Viewer {...props} docInfo={doc(18)} epoch={1} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    expect(laidOut().length).toBeGreaterThan(0);
    expect(Math.max(...laidOut())).toBe(17);
  });

  it("turns the text layer's spans with a turned page's text", async () => {
    viewport(800);
    // The line above on the page turned by /Rotate 90: it runs down the page.
    const run = { ...layout.paragraphs[0].lines[0].runs[0], x_pts: 708, y_pts: 72, w_pts: 12, h_pts: 60 };
    const rect = { x_pts: 708, y_pts: 72, w_pts: 12, h_pts: 200 };
    const turned: TextLayout = {
      quarter_turns: 3,
      paragraphs: [{ ...layout.paragraphs[0], rect, lines: [{ ...layout.paragraphs[0].lines[0], rect, runs: [run] }] }],
    };
    const { s } = services({ textLayout: async () => turned });
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(1)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    const span = pageEl(0).querySelector(".text-selection-layer .tsl-line span") as HTMLElement;
    expect([span.style.left, span.style.top, span.style.height]).toEqual(["960px", "96px", "16px"]);
    expect(span.style.transform).toBe(`rotate(90deg) scaleX(${80 / 40})`);
  });

  it("zooms on Ctrl+wheel and commits 150 ms after the last change", async () => {
    vi.useFakeTimers();
    try {
      const { s } = services();
      const commits: number[] = [];
      render(
        <ViewerServicesContext.Provider value={s}>
          <Viewer docInfo={doc(2)} zoom={1} onZoomChange={(z) => commits.push(z)} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
        </ViewerServicesContext.Provider>,
      );
      const viewer = document.querySelector(".viewer") as HTMLElement;
      act(() => {
        fireEvent.wheel(viewer, { deltaY: -1000, ctrlKey: true });
      });
      expect(pageEl(0).style.width).toBe("1632px");
      act(() => {
        fireEvent.wheel(viewer, { deltaY: 10 });
        vi.advanceTimersByTime(149);
      });
      expect(commits).toEqual([]);
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(commits).toHaveLength(1);
      expect(commits[0]).toBeCloseTo(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("find bar and results panel", () => {
  afterEach(cleanup);

  it("shows the counter and routes Enter, Shift+Enter and Escape", () => {
    const calls: string[] = [];
    const props = {
      query: "ab",
      options: { matchCase: false, wholeWord: false },
      activeIndex: 1,
      total: 3,
      searching: false,
      focusToken: 1,
      onQueryChange: () => {},
      onOptionsChange: (o: { matchCase: boolean }) => calls.push(`case:${o.matchCase}`),
      onNext: () => calls.push("next"),
      onPrevious: () => calls.push("previous"),
      onClose: () => calls.push("close"),
    };
    const { rerender } = render(<FindBar {...props} />);
    expect(screen.getByRole("search").textContent).toContain("2 of 3");
    const input = screen.getByLabelText("Find in document");
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Escape" });
    fireEvent.click(screen.getByLabelText("Match case"));
    expect(calls).toEqual(["next", "previous", "close", "case:true"]);
    rerender(<FindBar {...props} total={0} activeIndex={-1} />);
    expect(screen.getByRole("search").textContent).toContain("0 of 0");
    expect((screen.getByLabelText("Next match") as HTMLButtonElement).disabled).toBe(true);
  });

  it("groups hits by page with the match marked", () => {
    const hit = (snippet: string, start: number, len: number): PageMatch => ({ rects: [], snippet, snippet_match_start: start, snippet_match_len: len });
    const selected: number[][] = [];
    let closed = 0;
    const base = { activeIndex: 2, searching: true, onSelect: (f: number, p: number, i: number) => selected.push([f, p, i]), onClose: () => void closed++ };
    const { rerender } = render(<SearchPanel {...base} query="ab" pages={[[], [hit("xx ab yy", 3, 2)], [hit("😀ab", 1, 2), hit("ab", 0, 2)]]} />);
    const headers = [...document.querySelectorAll(".search-panel-group h4")].map((h) => h.textContent);
    expect(headers).toEqual(["Page 2 — 1 match", "Page 3 — 2 matches"]);
    expect([...document.querySelectorAll(".search-match-text")].map((m) => m.textContent)).toEqual(["ab", "ab", "ab"]);
    expect(document.querySelector(".search-panel-row.active")?.textContent).toBe("ab");
    expect(screen.getByText("Searching…")).toBeTruthy();
    fireEvent.click(document.querySelectorAll(".search-panel-row")[1]);
    expect(selected).toEqual([[1, 2, 0]]);
    // Escape from a row closes the search, as the close button's title says
    fireEvent.keyDown(document.querySelectorAll(".search-panel-row")[1], { key: "Escape" });
    expect(closed).toBe(1);
    rerender(<SearchPanel {...base} searching={false} query="zz" pages={[[], []]} />);
    expect(screen.getByText("No matches for “zz”.")).toBeTruthy();
    rerender(<SearchPanel {...base} query="z" pages={[]} />);
    expect(screen.getByText("Keep typing to search…")).toBeTruthy();
  });
});
