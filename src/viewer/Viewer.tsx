import "./viewer.css";
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from "react";
import { onZoomGesture } from "../bridge/client";
import type { Unlisten } from "../bridge/invoke";
import type { DocInfo, PageMatch } from "../bridge/types";
import { mostVisiblePage, NEAR_MARGIN_PX, pointScale } from "./geometry";
import {
  columnPieces,
  inRange,
  laidOutPages,
  MAX_SELECTION_PAGES,
  PAGE_GAP_PX,
  pageColumn,
  pagesInBand,
  sameRange,
  visibleFractions,
  windowFor,
  type PageRange,
} from "./pageColumn";
import { PageView } from "./PageView";
import type { HitRef } from "./search";
import type { TextLayerMode } from "./TextSelectionLayer";
import { anchoredScroll, clampZoom, wheelZoomFactor, ZOOM_COMMIT_DELAY_MS } from "./zoom";

// A request to bring a page to the top; a new seq asks again for the same page.
export interface ScrollRequest {
  page: number;
  seq: number;
}

export interface ViewerHandle {
  scrollOffsets(): { top: number; left: number };
  restoreScroll(top: number, left: number): void;
  clientSize(): { width: number; height: number };
}

// The shell forwards the desktop's pinch gesture as this window event;
// x and y are in the web view's CSS pixels.
export const ZOOM_GESTURE_EVENT = "qv-zoom-gesture";
export interface ZoomGestureDetail {
  phase: "begin" | "update" | "end";
  scale: number;
  x: number;
  y: number;
}

// Hands the shell's pinch gestures to the viewer as window events.
export function forwardZoomGestures(): Promise<Unlisten> {
  return onZoomGesture((detail) => window.dispatchEvent(new CustomEvent(ZOOM_GESTURE_EVENT, { detail, cancelable: true })));
}

// How long the view rests before a newly drawn picture fades in and the
// pages near it get their text layer.
export const STILL_AFTER_MS = 150;
// While the view scrolls, the visible page is reported at most this often
// (the shell's status, title and pages panel follow it); the last one is
// always reported.
export const VISIBLE_REPORT_MS = 120;

export interface ViewerProps {
  docInfo: DocInfo;
  zoom: number;
  onZoomChange(zoom: number): void;
  scrollTo: ScrollRequest | null;
  onVisiblePage(page: number): void;
  // Per-page hit lists while the search is open.
  highlights: readonly (readonly PageMatch[])[] | null;
  activeHit: HitRef | null;
  epoch: number;
  textLayer?: TextLayerMode;
  pageOverlays?: (pageIndex: number, zoom: number) => ReactNode;
  // Pages kept laid out wherever the view is (an open text editor's page).
  keepPages?: readonly number[];
  handle?: Ref<ViewerHandle>;
}

// The pages laid out (the window) and those near the visible area.
interface Bands {
  window: PageRange | null;
  near: PageRange | null;
}

export function Viewer(props: ViewerProps) {
  const { docInfo, zoom, onZoomChange, scrollTo, onVisiblePage, highlights, activeHit, epoch } = props;
  const viewerRef = useRef<HTMLDivElement | null>(null);
  const columnRef = useRef<HTMLDivElement | null>(null);
  const pages = useRef(new Map<number, HTMLElement>());
  const lastVisible = useRef<number | null>(null);
  const [bands, setBands] = useState<Bands>({ window: null, near: null });
  // Pages a text selection spans, kept laid out while it lasts.
  const [selected, setSelected] = useState<PageRange | null>(null);
  const [liveZoom, setLiveZoom] = useState(() => clampZoom(zoom));
  const liveZoomRef = useRef(liveZoom);
  liveZoomRef.current = liveZoom;
  // Every page's place in the column, worked out once a document and zoom.
  const column = useMemo(() => pageColumn(docInfo.page_sizes, liveZoom), [docInfo.page_sizes, liveZoom]);
  const columnNow = useRef(column);
  columnNow.current = column;
  const pendingAnchor = useRef<{ ax: number; ay: number; ratio: number; top: number; left: number } | null>(null);
  const commitTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gesture = useRef<{ startZoom: number } | null>(null);
  const onVisibleRef = useRef(onVisiblePage);
  onVisibleRef.current = onVisiblePage;
  const onZoomRef = useRef(onZoomChange);
  onZoomRef.current = onZoomChange;
  // Scrolled since it was mounted, by the user or a page request.
  const moved = useRef(false);
  // When the view last moved; a picture that arrives while it moves appears
  // without its fade.
  const lastScroll = useRef(-Infinity);
  // Whether the view rests: while it moves no page builds its text layer.
  const [resting, setResting] = useState(true);
  const restingRef = useRef(true);
  const restTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A zoom from outside (a step, fit page) replaces the live one and keeps
  // the middle of the view where it was.
  useEffect(() => {
    const next = clampZoom(zoom);
    const v = viewerRef.current;
    const old = liveZoomRef.current;
    if (v && next !== old && !pendingAnchor.current) {
      pendingAnchor.current = { ax: v.clientWidth / 2, ay: v.clientHeight / 2, ratio: next / old, top: v.scrollTop, left: v.scrollLeft };
    }
    setLiveZoom(next);
  }, [zoom]);

  useEffect(
    () => () => {
      if (commitTimer.current) clearTimeout(commitTimer.current);
    },
    [],
  );

  useImperativeHandle(
    props.handle,
    () => ({
      scrollOffsets: () => ({ top: viewerRef.current?.scrollTop ?? 0, left: viewerRef.current?.scrollLeft ?? 0 }),
      // A late restore never undoes a scroll the user or a page request made.
      restoreScroll: (top, left) => {
        const v = viewerRef.current;
        if (!v || moved.current) return;
        v.scrollTop = top;
        v.scrollLeft = left;
      },
      clientSize: () => ({ width: viewerRef.current?.clientWidth ?? 0, height: viewerRef.current?.clientHeight ?? 0 }),
    }),
    [],
  );

  // Where the column starts in the viewer's scrolled content (its padding).
  const columnTop = useCallback(() => {
    const v = viewerRef.current;
    const c = columnRef.current;
    if (!v || !c) return 0;
    return c.getBoundingClientRect().top - v.getBoundingClientRect().top + v.scrollTop;
  }, []);

  // The visible page last reported, when, and a report held back meanwhile.
  const reportedAt = useRef(-Infinity);
  const reportTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const report = useCallback((page: number, scrolling: boolean) => {
    const wait = scrolling ? reportedAt.current + VISIBLE_REPORT_MS - performance.now() : 0;
    if (wait > 0) {
      reportTimer.current ??= setTimeout(() => {
        reportTimer.current = null;
        if (lastVisible.current !== null) report(lastVisible.current, false);
      }, wait);
      return;
    }
    if (reportTimer.current) clearTimeout(reportTimer.current);
    reportTimer.current = null;
    reportedAt.current = performance.now();
    onVisibleRef.current(page);
  }, []);
  useEffect(
    () => () => {
      if (reportTimer.current) clearTimeout(reportTimer.current);
    },
    [],
  );

  // The pages in and near the view, from the scroll offset and the column's
  // numbers alone: a binary search, whatever the page count. A scroll step
  // reports a new visible page no more often than VISIBLE_REPORT_MS.
  const update = useCallback((scrolling = false) => {
    const v = viewerRef.current;
    if (!v) return;
    const c = columnNow.current;
    const top = v.scrollTop - columnTop();
    const height = v.clientHeight;
    const window = windowFor(c, top, top + Math.max(height, 0));
    const near = height > 0 ? pagesInBand(c, top - NEAR_MARGIN_PX, top + height + NEAR_MARGIN_PX) : null;
    setBands((prev) => (sameRange(prev.window, window) && sameRange(prev.near, near) ? prev : { window, near }));
    if (height <= 0) return;
    const page = mostVisiblePage(visibleFractions(c, top, top + height));
    if (page !== null && page !== lastVisible.current) {
      lastVisible.current = page;
      report(page, scrolling);
    }
  }, [columnTop, report]);

  // One look a frame while scrolling; at once for a new document, zoom or
  // epoch (which also reports the visible page again).
  useLayoutEffect(() => {
    lastVisible.current = null;
  }, [docInfo.doc_id, zoom, epoch]);
  useEffect(() => {
    const v = viewerRef.current;
    if (!v) return;
    let frame = 0;
    // One timer a movement, not one a scroll event: it looks again for
    // as long as the view keeps moving.
    const restLater = (ms: number) => {
      restTimer.current = setTimeout(() => {
        const since = performance.now() - lastScroll.current;
        if (since < STILL_AFTER_MS) return restLater(STILL_AFTER_MS - since);
        restTimer.current = null;
        restingRef.current = true;
        setResting(true);
      }, ms);
    };
    const onScroll = () => {
      moved.current = true;
      lastScroll.current = performance.now();
      if (restingRef.current) {
        restingRef.current = false;
        setResting(false);
      }
      if (!restTimer.current) restLater(STILL_AFTER_MS);
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          update(true);
        });
      }
    };
    v.addEventListener("scroll", onScroll, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => update(false));
    resized?.observe(v);
    const onResize = () => update(false);
    window.addEventListener("resize", onResize);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      if (restTimer.current) clearTimeout(restTimer.current);
      restTimer.current = null;
      restingRef.current = true;
      setResting(true);
      v.removeEventListener("scroll", onScroll);
      resized?.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, [update]);

  // The pages a text selection in the viewer spans stay laid out, so that
  // scrolling away and back keeps it.
  useEffect(() => {
    const pageOf = (node: Node | null): number | null => {
      const el = node instanceof Element ? node : node?.parentElement;
      const page = el?.closest<HTMLElement>(".viewer .page");
      return page && viewerRef.current?.contains(page) ? Number(page.dataset.pageIndex) : null;
    };
    const onSelection = () => {
      const sel = document.getSelection();
      const a = sel && !sel.isCollapsed ? pageOf(sel.anchorNode) : null;
      const f = sel && !sel.isCollapsed ? pageOf(sel.focusNode) : null;
      setSelected((prev) => {
        // A selection that reaches past the window keeps what it had.
        if (a === null || f === null) return sel && !sel.isCollapsed && prev ? prev : null;
        const first = Math.min(a, f);
        const next = { first, last: Math.min(Math.max(a, f), first + MAX_SELECTION_PAGES - 1) };
        return sameRange(prev, next) ? prev : next;
      });
    };
    document.addEventListener("selectionchange", onSelection);
    return () => document.removeEventListener("selectionchange", onSelection);
  }, []);

  const register = useCallback((index: number, el: HTMLElement | null) => {
    if (el) pages.current.set(index, el);
    else pages.current.delete(index);
  }, []);

  const distance = useCallback((el: HTMLElement) => {
    const v = viewerRef.current;
    if (!v) return Infinity;
    const vr = v.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return Math.max(0, r.top - vr.bottom, vr.top - r.bottom);
  }, []);

  const still = useCallback(() => performance.now() - lastScroll.current >= STILL_AFTER_MS, []);

  // Live zoom around a point of the viewer, committed after a pause.
  const zoomAround = useCallback((target: number, ax: number, ay: number) => {
    const v = viewerRef.current;
    const old = liveZoomRef.current;
    const next = clampZoom(target);
    if (!v || next === old) return;
    pendingAnchor.current = { ax, ay, ratio: next / old, top: v.scrollTop, left: v.scrollLeft };
    liveZoomRef.current = next;
    setLiveZoom(next);
    if (commitTimer.current) clearTimeout(commitTimer.current);
    commitTimer.current = setTimeout(() => {
      commitTimer.current = null;
      onZoomRef.current(clampZoom(liveZoomRef.current));
    }, ZOOM_COMMIT_DELAY_MS);
  }, []);

  useLayoutEffect(() => {
    const a = pendingAnchor.current;
    const v = viewerRef.current;
    if (!a || !v) return;
    pendingAnchor.current = null;
    v.scrollTop = anchoredScroll(a.top, a.ay, a.ratio);
    v.scrollLeft = anchoredScroll(a.left, a.ax, a.ratio);
  }, [liveZoom]);

  // A new column (document, zoom, epoch) is looked at before it is painted.
  useLayoutEffect(() => {
    update();
  }, [column, zoom, epoch, update]);

  useEffect(() => {
    const v = viewerRef.current;
    if (!v) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey) || gesture.current) return;
      e.preventDefault();
      const r = v.getBoundingClientRect();
      zoomAround(liveZoomRef.current * wheelZoomFactor(e.deltaY), e.clientX - r.left, e.clientY - r.top);
    };
    const onGesture = (e: Event) => {
      const d = (e as CustomEvent<ZoomGestureDetail>).detail;
      if (!d) return;
      const r = v.getBoundingClientRect();
      if (d.phase === "begin") {
        const inside = d.x >= r.left && d.x <= r.right && d.y >= r.top && d.y <= r.bottom;
        gesture.current = inside ? { startZoom: liveZoomRef.current } : null;
        return;
      }
      if (!gesture.current) return;
      e.preventDefault();
      if (Number.isFinite(d.scale) && d.scale > 0) zoomAround(gesture.current.startZoom * d.scale, d.x - r.left, d.y - r.top);
      if (d.phase === "end") gesture.current = null;
    };
    v.addEventListener("wheel", onWheel, { passive: false });
    window.addEventListener(ZOOM_GESTURE_EVENT, onGesture);
    return () => {
      v.removeEventListener("wheel", onWheel);
      window.removeEventListener(ZOOM_GESTURE_EVENT, onGesture);
    };
  }, [zoomAround]);

  // Bring the asked page to the top, then the active hit to the middle.
  const activeHitRef = useRef(activeHit);
  activeHitRef.current = activeHit;
  const highlightsRef = useRef(highlights);
  highlightsRef.current = highlights;
  useEffect(() => {
    const v = viewerRef.current;
    const c = columnNow.current;
    if (!scrollTo || !v || scrollTo.page < 0 || scrollTo.page >= c.tops.length) return;
    const page = scrollTo.page;
    moved.current = true;
    const pageTop = columnTop() + c.tops[page];
    v.scrollTop = pageTop;
    update();
    const hit = activeHitRef.current;
    if (hit?.page !== page) return;
    const frame = requestAnimationFrame(() => {
      const rect = highlightsRef.current?.[page]?.[hit.index]?.rects[0];
      if (!rect) return;
      const s = pointScale(liveZoomRef.current);
      v.scrollTop = pageTop + (rect.y_pts + rect.h_pts / 2) * s - v.clientHeight / 2;
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollTo, columnTop, update]);

  const textLayer = props.textLayer ?? "active";
  const kept = selected ? [...(props.keepPages ?? []), ...rangeOf(selected)] : (props.keepPages ?? []);
  const shown = laidOutPages(docInfo.page_sizes.length, bands.window, kept);
  return (
    <div className="viewer" ref={viewerRef}>
      <div className="viewer-pages" ref={columnRef} style={{ gap: PAGE_GAP_PX, width: column.maxWidth }}>
        {columnPieces(column, shown).map((piece) =>
          "page" in piece ? (
            <PageView
              key={`${docInfo.doc_id}:${piece.page}:${epoch}`}
              docId={docInfo.doc_id}
              pageIndex={piece.page}
              size={docInfo.page_sizes[piece.page]}
              layoutZoom={liveZoom}
              committedZoom={clampZoom(zoom)}
              epoch={epoch}
              near={inRange(bands.near, piece.page)}
              resting={resting}
              hits={highlights?.[piece.page]}
              activeHit={activeHit?.page === piece.page ? activeHit.index : -1}
              textLayer={textLayer}
              overlays={props.pageOverlays?.(piece.page, liveZoom)}
              register={register}
              distance={distance}
              still={still}
            />
          ) : (
            <div key={`gap:${piece.spacer}`} className="viewer-spacer" aria-hidden="true" style={{ height: piece.height }} />
          ),
        )}
      </div>
    </div>
  );
}

function rangeOf(r: PageRange): number[] {
  const out: number[] = [];
  for (let i = r.first; i <= r.last; i++) out.push(i);
  return out;
}
