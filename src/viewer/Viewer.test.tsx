import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DocInfo, PageMatch, TextLayout } from "../bridge/types";
import { FakeIntersectionObserver } from "../testing/fakeIntersectionObserver";
import { FindBar } from "./FindBar";
import { PageImageCache } from "../document/pageImageCache";
import { RenderScheduler } from "./renderScheduler";
import { SearchPanel } from "./SearchPanel";
import { ViewerServicesContext, type ViewerServices } from "./services";
import { Viewer } from "./Viewer";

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

const isNearObserver = (o: IntersectionObserverInit) => typeof o.rootMargin === "string";
const isVisibleObserver = (o: IntersectionObserverInit) => Array.isArray(o.threshold);

function pageEl(i: number): HTMLElement {
  return document.querySelector(`.page[data-page-index="${i}"]`) as HTMLElement;
}

async function flush() {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

describe("Viewer", () => {
  let uninstall: () => void;
  beforeEach(() => {
    uninstall = FakeIntersectionObserver.install();
  });
  afterEach(() => {
    cleanup();
    uninstall();
  });

  it("renders only the pages reported near, at the committed zoom's width", async () => {
    const { s, renders } = services();
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(20)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={3} />
      </ViewerServicesContext.Provider>,
    );
    expect(document.querySelectorAll(".viewer .page")).toHaveLength(20);
    expect(pageEl(0).style.width).toBe("816px");
    expect(pageEl(0).style.height).toBe("1056px");
    const near = FakeIntersectionObserver.instances.find((o) => isNearObserver(o.options));
    expect(near?.options.rootMargin).toBe("600px 0px 600px 0px");
    await flush();
    expect(renders).toEqual([]);
    act(() => {
      FakeIntersectionObserver.reportAll(pageEl(0), 1, isNearObserver);
      FakeIntersectionObserver.reportAll(pageEl(1), 0.5, isNearObserver);
    });
    await flush();
    expect(renders).toEqual([
      [0, 816],
      [1, 816],
    ]);
    expect(pageEl(0).querySelector("img")?.getAttribute("src")).toBe("blob:page-0-816");
    expect(pageEl(5).querySelector("img")).toBeNull();
    // The cache serves a page that comes near again.
    expect(s.cache.get("7:0:816:3")).toBe("blob:page-0-816");
  });

  it("starts the renders of the pages near the visible area before the observer reports", async () => {
    const { s, renders } = services();
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("viewer") ? 800 : 0;
    });
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const i = Number((this as HTMLElement).dataset?.pageIndex);
      const top = this.classList.contains("page") ? 24 + i * 1080 : 0;
      const height = this.classList.contains("page") ? 1056 : 800;
      return { top, bottom: top + height, left: 0, right: 816, width: 816, height, x: 0, y: top } as DOMRect;
    });
    try {
      render(
        <ViewerServicesContext.Provider value={s}>
          <Viewer docInfo={doc(10)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
        </ViewerServicesContext.Provider>,
      );
      await flush();
      // Page 0 (24..1080) is in view; page 1 starts 1104, within 600 of 800; page 2 (2184) is not.
      expect(renders.map((r) => r[0]).sort()).toEqual([0, 1]);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("keeps decoded images only on near pages, and shows a cached one again without a render", async () => {
    const { s, renders } = services({ cache: new PageImageCache(2, () => {}) });
    render(
      <ViewerServicesContext.Provider value={s}>
        <Viewer docInfo={doc(6)} zoom={1} onZoomChange={() => {}} scrollTo={null} onVisiblePage={() => {}} highlights={null} activeHit={null} epoch={0} />
      </ViewerServicesContext.Provider>,
    );
    await flush();
    const near = (i: number, on: boolean) => act(() => FakeIntersectionObserver.reportAll(pageEl(i), on ? 1 : 0, isNearObserver));
    near(0, true);
    await flush();
    const img = pageEl(0).querySelector("img")!;
    expect(img.getAttribute("decoding")).toBe("async");
    near(0, false);
    await flush();
    // The element is gone and has let go of its picture; the cache still holds it.
    expect(pageEl(0).querySelector("img")).toBeNull();
    expect(img.hasAttribute("src")).toBe(false);
    near(0, true);
    await flush();
    expect(pageEl(0).querySelector("img")?.getAttribute("src")).toBe("blob:page-0-816");
    expect(renders.filter(([page]) => page === 0)).toHaveLength(1);
    // A near page keeps its image even when the cache lets it go.
    near(1, true);
    near(2, true);
    near(3, true);
    await flush();
    expect(pageEl(1).querySelector("img")).not.toBeNull();
    expect(pageEl(0).querySelector("img")).not.toBeNull();
  });

  it("withdraws a queued render when its page leaves before its turn", async () => {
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
    act(() => {
      for (const i of [0, 1, 2]) FakeIntersectionObserver.reportAll(pageEl(i), 1, isNearObserver);
    });
    await flush();
    act(() => {
      FakeIntersectionObserver.reportAll(pageEl(2), 0, isNearObserver);
    });
    await act(async () => release());
    await flush();
    await act(async () => release());
    await flush();
    expect(renders.map((r) => r[0])).toEqual([0, 1]);
  });

  it("reports the most visible page and draws the text layer and highlights", async () => {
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
    act(() => {
      FakeIntersectionObserver.reportAll(pageEl(0), 0.25, isVisibleObserver);
      FakeIntersectionObserver.reportAll(pageEl(1), 0.75, isVisibleObserver);
      FakeIntersectionObserver.reportAll(pageEl(1), 1, isNearObserver);
    });
    await flush();
    expect(visible).toEqual([0, 1]);
    const span = pageEl(1).querySelector(".text-selection-layer .tsl-line span") as HTMLElement;
    expect(span.textContent).toBe("Hello world");
    expect(span.style.left).toBe("96px");
    expect(span.style.fontSize).toBe(`${10 * (96 / 72)}px`);
    expect(span.style.fontWeight).toBe("bold");
    expect(span.style.transform).toBe(`scaleX(${80 / 40})`);
    expect(pageEl(1).querySelectorAll(".search-highlight")).toHaveLength(3);
    expect(pageEl(1).querySelectorAll(".search-highlight.active")).toHaveLength(2);
  });

  it("turns the text layer's spans with a turned page's text", async () => {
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
    act(() => FakeIntersectionObserver.reportAll(pageEl(0), 1, isNearObserver));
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
