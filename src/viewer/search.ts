// Search through a document page by page: one state per document, a
// debounced restart on typing, a sweep that a newer one cancels, and the
// flattened hit list that next, previous and the results panel walk.

import { defaultSearchOptions, searchPage as bridgeSearchPage } from "../bridge/client";
import type { DocInfo, PageMatch, SearchOptions } from "../bridge/types";
import { KeyedDebouncer } from "./keyedDebouncer";

export const MIN_QUERY_LENGTH = 2;
export const SEARCH_DEBOUNCE_MS = 250;

import type { LeftPanel } from "../controller/leftPanel";

export interface SearchState {
  open: boolean;
  query: string;
  opts: SearchOptions;
  pages: readonly (readonly PageMatch[])[];
  activeIndex: number;
  searching: boolean;
  // Changes whenever the find bar's input should take the focus.
  focusToken: number;
}

export function initialSearchState(opts: SearchOptions = defaultSearchOptions): SearchState {
  return { open: false, query: "", opts: { ...opts }, pages: [], activeIndex: -1, searching: false, focusToken: 0 };
}

export function totalHits(pages: readonly (readonly PageMatch[])[]): number {
  let n = 0;
  for (const p of pages) n += p.length;
  return n;
}

export interface HitRef {
  page: number;
  index: number;
}

// The page and the index within the page of a flat hit number.
export function hitAt(pages: readonly (readonly PageMatch[])[], flat: number): HitRef | null {
  if (flat < 0) return null;
  let rest = flat;
  for (let page = 0; page < pages.length; page++) {
    if (rest < pages[page].length) return { page, index: rest };
    rest -= pages[page].length;
  }
  return null;
}

export function flatIndexOf(pages: readonly (readonly PageMatch[])[], page: number, index: number): number {
  let flat = 0;
  for (let p = 0; p < page && p < pages.length; p++) flat += pages[p].length;
  return flat + index;
}

function mod(a: number, n: number): number {
  return ((a % n) + n) % n;
}

export function nextHitIndex(i: number, n: number): number {
  return mod(i + 1, n);
}

export function previousHitIndex(i: number, n: number): number {
  return mod(i - 1, n);
}

// The find bar's counter.
export function findCounter(query: string, activeIndex: number, total: number, searching: boolean): string {
  if (total > 0) return `${activeIndex + 1} of ${total}`;
  if (!searching && query.length >= MIN_QUERY_LENGTH) return "0 of 0";
  return "";
}

export function counterText(s: SearchState): string {
  return findCounter(s.query, s.activeIndex, totalHits(s.pages), s.searching);
}

// A hit's snippet split by code points around the match.
export function splitSnippet(m: PageMatch): [string, string, string] {
  const cps = Array.from(m.snippet);
  const start = Math.max(0, m.snippet_match_start);
  const end = start + Math.max(0, m.snippet_match_len);
  return [cps.slice(0, start).join(""), cps.slice(start, end).join(""), cps.slice(end).join("")];
}

export interface SearchHost {
  pageCount(docId: number): number | null;
  scrollToPage(docId: number, page: number): void;
  isActive(docId: number): boolean;
  leftPanel(): LeftPanel;
  setLeftPanel(mode: LeftPanel): void;
  log(message: string, detail?: unknown): void;
}

export type SearchPageFn = (docId: number, pageIndex: number, query: string, opts: SearchOptions) => Promise<PageMatch[]>;

interface CancelToken {
  cancelled: boolean;
}

export class SearchController {
  private readonly states = new Map<number, SearchState>();
  private readonly tokens = new Map<number, CancelToken>();
  private readonly listeners = new Set<() => void>();
  private readonly debouncer = new KeyedDebouncer<number>();

  constructor(
    private readonly host: SearchHost,
    private readonly searchPage: SearchPageFn = bridgeSearchPage,
  ) {}

  state(docId: number): SearchState {
    let s = this.states.get(docId);
    if (!s) {
      s = initialSearchState();
      this.states.set(docId, s);
    }
    return s;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private patch(docId: number, patch: Partial<SearchState>): void {
    this.states.set(docId, { ...this.state(docId), ...patch });
    for (const l of [...this.listeners]) l();
  }

  private cancel(docId: number): void {
    const token = this.tokens.get(docId);
    if (token) token.cancelled = true;
    this.tokens.delete(docId);
    this.debouncer.cancel(docId);
  }

  open(docId: number): void {
    const s = this.state(docId);
    if (!s.open) {
      this.cancel(docId);
      this.patch(docId, { ...initialSearchState(s.opts), open: true, focusToken: s.focusToken + 1 });
    } else {
      this.patch(docId, { focusToken: s.focusToken + 1 });
    }
    this.host.setLeftPanel("search");
  }

  close(docId: number): void {
    const s = this.state(docId);
    this.cancel(docId);
    this.patch(docId, { ...initialSearchState(s.opts), focusToken: s.focusToken });
    if (this.host.isActive(docId) && this.host.leftPanel() === "search") this.host.setLeftPanel("thumbnails");
  }

  setQuery(docId: number, query: string): void {
    this.patch(docId, { query });
    this.restart(docId, SEARCH_DEBOUNCE_MS);
  }

  setOptions(docId: number, opts: SearchOptions): void {
    this.patch(docId, { opts: { ...opts } });
    this.restart(docId, 0);
  }

  next(docId: number): void {
    this.step(docId, nextHitIndex);
  }

  previous(docId: number): void {
    this.step(docId, previousHitIndex);
  }

  private step(docId: number, move: (i: number, n: number) => number): void {
    const s = this.state(docId);
    const n = totalHits(s.pages);
    if (n === 0) return;
    const activeIndex = move(s.activeIndex, n);
    this.patch(docId, { activeIndex });
    const hit = hitAt(s.pages, activeIndex);
    if (hit) this.host.scrollToPage(docId, hit.page);
  }

  selectHit(docId: number, flat: number): void {
    const hit = hitAt(this.state(docId).pages, flat);
    if (!hit) return;
    this.patch(docId, { activeIndex: flat });
    this.host.scrollToPage(docId, hit.page);
  }

  // After an edit: the page count may have changed.
  rerunAfterEdit(docId: number, info: DocInfo): void {
    const s = this.states.get(docId);
    if (!s) return;
    if (s.query !== "") this.restart(docId, 0, info.page_count);
    else {
      this.cancel(docId);
      this.patch(docId, { pages: [], activeIndex: -1, searching: false });
    }
  }

  // The document was closed.
  forget(docId: number): void {
    this.cancel(docId);
    this.states.delete(docId);
  }

  private restart(docId: number, delayMs: number, pageCount?: number): void {
    this.cancel(docId);
    const { query } = this.state(docId);
    if (query.length < MIN_QUERY_LENGTH) {
      this.patch(docId, { pages: [], activeIndex: -1, searching: false });
      return;
    }
    this.patch(docId, { pages: [], activeIndex: -1, searching: true });
    this.debouncer.schedule(docId, delayMs, () => {
      void this.sweep(docId, pageCount ?? this.host.pageCount(docId) ?? 0);
    });
  }

  private async sweep(docId: number, pageCount: number): Promise<void> {
    const token: CancelToken = { cancelled: false };
    this.tokens.set(docId, token);
    try {
      const { query, opts } = this.state(docId);
      this.patch(docId, { pages: Array.from({ length: pageCount }, () => []) });
      let scrolled = false;
      for (let page = 0; page < pageCount; page++) {
        if (token.cancelled) return;
        let hits: PageMatch[] = [];
        try {
          hits = await this.searchPage(docId, page, query, opts);
        } catch (e) {
          this.host.log("search failed on page", { page, error: e });
        }
        if (token.cancelled) return;
        const s = this.state(docId);
        const pages = s.pages.slice();
        pages[page] = hits;
        this.patch(docId, { pages, activeIndex: s.activeIndex === -1 && hits.length > 0 ? 0 : s.activeIndex });
        if (!scrolled && hits.length > 0) {
          scrolled = true;
          this.host.scrollToPage(docId, page);
        }
      }
    } catch (e) {
      this.host.log("search sweep failed", e);
    } finally {
      if (!token.cancelled) {
        this.tokens.delete(docId);
        this.patch(docId, { searching: false });
      }
    }
  }
}
