import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageMatch } from "../bridge/types";
import type { LeftPanel } from "../controller/leftPanel";
import {
  counterText,
  hitAt,
  nextHitIndex,
  previousHitIndex,
  SearchController,
  type SearchHost,
} from "./search";

function match(snippet = "a hit"): PageMatch {
  return { rects: [{ x_pts: 1, y_pts: 2, w_pts: 3, h_pts: 4 }], snippet, snippet_match_start: 2, snippet_match_len: 3 };
}

// hits[page] = number of hits on that page
function setup(hits: number[], fail: number[] = []) {
  const calls: { page: number; query: string; matchCase: boolean }[] = [];
  const scrolls: number[] = [];
  const logs: string[] = [];
  let panel: LeftPanel = "thumbnails";
  const host: SearchHost = {
    pageCount: () => hits.length,
    scrollToPage: (_d, p) => scrolls.push(p),
    isActive: () => true,
    leftPanel: () => panel,
    setLeftPanel: (m) => (panel = m),
    log: (m) => logs.push(m),
  };
  const search = new SearchController(host, async (_doc, page, query, opts) => {
    calls.push({ page, query, matchCase: opts.matchCase });
    if (fail.includes(page)) throw new Error("boom");
    return Array.from({ length: hits[page] }, () => match());
  });
  return { search, calls, scrolls, logs, panel: () => panel };
}

async function settle() {
  await vi.runAllTimersAsync();
}

describe("search flow", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks nothing for one character and sweeps 250 ms after the last keystroke", async () => {
    const { search, calls } = setup([0, 2, 1]);
    search.open(1);
    search.setQuery(1, "h");
    await settle();
    expect(calls).toEqual([]);
    expect(search.state(1).searching).toBe(false);
    search.setQuery(1, "hi");
    vi.advanceTimersByTime(200);
    search.setQuery(1, "hit");
    vi.advanceTimersByTime(249);
    expect(calls).toEqual([]);
    expect(search.state(1).searching).toBe(true);
    await settle();
    expect(calls.map((c) => [c.page, c.query])).toEqual([[0, "hit"], [1, "hit"], [2, "hit"]]);
    const s = search.state(1);
    expect(s.searching).toBe(false);
    expect(s.activeIndex).toBe(0);
    expect(counterText(s)).toBe("1 of 3");
  });

  it("scrolls to the first page with hits, logs a failed page and carries on", async () => {
    const { search, scrolls, logs } = setup([0, 0, 1, 3], [1]);
    search.open(1);
    search.setQuery(1, "ab");
    await settle();
    expect(scrolls).toEqual([2]);
    expect(logs).toEqual(["search failed on page"]);
    expect(search.state(1).pages.map((p) => p.length)).toEqual([0, 0, 1, 3]);
  });

  it("restarts at once on an option change and keeps the query", async () => {
    const { search, calls } = setup([1, 1]);
    search.open(1);
    search.setQuery(1, "ab");
    await settle();
    calls.length = 0;
    search.setOptions(1, { matchCase: true, wholeWord: false });
    expect(search.state(1).pages.flat()).toEqual([]);
    await Promise.resolve();
    await Promise.resolve();
    expect(calls[0]).toEqual({ page: 0, query: "ab", matchCase: true });
    await settle();
    expect(search.state(1).query).toBe("ab");
  });

  it("wraps next and previous around the hit list", async () => {
    const { search, scrolls } = setup([1, 0, 2]);
    search.open(1);
    search.setQuery(1, "ab");
    await settle();
    search.selectHit(1, 2);
    expect(search.state(1).activeIndex).toBe(2);
    search.next(1);
    expect(search.state(1).activeIndex).toBe(0);
    search.previous(1);
    expect(search.state(1).activeIndex).toBe(2);
    expect(scrolls.slice(-3)).toEqual([2, 0, 2]);
    expect(nextHitIndex(-1, 3)).toBe(0);
    expect(previousHitIndex(-1, 3)).toBe(1);
    expect(hitAt(search.state(1).pages, 1)).toEqual({ page: 2, index: 0 });
  });

  it("stops a cancelled sweep at the next page and shows 0 of 0 after an empty one", async () => {
    const { search, calls } = setup([0, 0, 0, 0]);
    search.open(1);
    search.setQuery(1, "ab");
    vi.advanceTimersByTime(250);
    await Promise.resolve();
    search.close(1);
    await settle();
    expect(calls.length).toBeLessThan(4);
    expect(search.state(1).open).toBe(false);
    search.open(1);
    search.setQuery(1, "zz");
    await settle();
    expect(counterText(search.state(1))).toBe("0 of 0");
  });

  it("keeps the options across close, re-runs after an edit, and shows the results panel while open", async () => {
    const { search, calls, panel } = setup([1, 1, 1]);
    search.open(1);
    expect(panel()).toBe("search");
    search.setOptions(1, { matchCase: false, wholeWord: true });
    search.setQuery(1, "ab");
    await settle();
    calls.length = 0;
    search.rerunAfterEdit(1, { doc_id: 1, page_count: 2, page_sizes: [] });
    await settle();
    expect(calls.map((c) => c.page)).toEqual([0, 1]);
    search.close(1);
    expect(panel()).toBe("thumbnails");
    expect(search.state(1)).toMatchObject({ open: false, query: "", opts: { wholeWord: true } });
  });
});
