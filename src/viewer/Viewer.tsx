import "./viewer.css";
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from "react";
import { onZoomGesture } from "../bridge/client";
import type { Unlisten } from "../bridge/invoke";
import type { DocInfo, PageMatch } from "../bridge/types";
import { isNear, mostVisiblePage, NEAR_MARGIN_PX } from "./geometry";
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
  handle?: Ref<ViewerHandle>;
}

const VISIBLE_THRESHOLDS = [0, 0.25, 0.5, 0.75, 1];

export function Viewer(props: ViewerProps) {
  const { docInfo, zoom, onZoomChange, scrollTo, onVisiblePage, highlights, activeHit, epoch } = props;
  const viewerRef = useRef<HTMLDivElement | null>(null);
  const pages = useRef(new Map<number, HTMLElement>());
  const nearObserver = useRef<IntersectionObserver | null>(null);
  const visibleObserver = useRef<IntersectionObserver | null>(null);
  const fractions = useRef(new Map<number, number>());
  const lastVisible = useRef<number | null>(null);
  const [near, setNear] = useState<ReadonlySet<number>>(() => new Set());
  const [liveZoom, setLiveZoom] = useState(() => clampZoom(zoom));
  const liveZoomRef = useRef(liveZoom);
  liveZoomRef.current = liveZoom;
  const pendingAnchor = useRef<{ ax: number; ay: number; ratio: number; top: number; left: number } | null>(null);
  const commitTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gesture = useRef<{ startZoom: number } | null>(null);
  const onVisibleRef = useRef(onVisiblePage);
  onVisibleRef.current = onVisiblePage;
  const onZoomRef = useRef(onZoomChange);
  onZoomRef.current = onZoomChange;
  // Scrolled since it was mounted, by the user or a page request.
  const moved = useRef(false);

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

  // Observers of nearness and visibility, set up again for a new document,
  // zoom or epoch.
  useLayoutEffect(() => {
    const root = viewerRef.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const indexOf = (el: Element) => Number((el as HTMLElement).dataset.pageIndex);
    const nearIO = new IntersectionObserver(
      (entries) => {
        setNear((prev) => {
          const next = new Set(prev);
          for (const e of entries) {
            if (e.isIntersecting) next.add(indexOf(e.target));
            else next.delete(indexOf(e.target));
          }
          return next;
        });
      },
      { root, rootMargin: `${NEAR_MARGIN_PX}px 0px ${NEAR_MARGIN_PX}px 0px` },
    );
    fractions.current = new Map();
    const visibleIO = new IntersectionObserver(
      (entries) => {
        for (const e of entries) fractions.current.set(indexOf(e.target), e.isIntersecting ? e.intersectionRatio : 0);
        const page = mostVisiblePage(fractions.current);
        if (page !== null && page !== lastVisible.current) {
          lastVisible.current = page;
          onVisibleRef.current(page);
        }
      },
      { root, threshold: VISIBLE_THRESHOLDS },
    );
    nearObserver.current = nearIO;
    visibleObserver.current = visibleIO;
    for (const el of pages.current.values()) {
      nearIO.observe(el);
      visibleIO.observe(el);
    }
    // The pages near the visible area now, so their renders start before the
    // observer's first report (which waits for a frame).
    const first = new Set<number>();
    if (root.clientHeight > 0) {
      const view = root.getBoundingClientRect();
      for (const el of root.querySelectorAll<HTMLElement>(".page")) {
        const r = el.getBoundingClientRect();
        if (isNear(r.top, r.bottom, view.top, view.bottom)) first.add(indexOf(el));
      }
    }
    setNear(first);
    lastVisible.current = null;
    return () => {
      nearIO.disconnect();
      visibleIO.disconnect();
      nearObserver.current = null;
      visibleObserver.current = null;
    };
  }, [docInfo.doc_id, zoom, epoch]);

  const register = useCallback((index: number, el: HTMLElement | null) => {
    const old = pages.current.get(index);
    if (old && old !== el) {
      nearObserver.current?.unobserve(old);
      visibleObserver.current?.unobserve(old);
      pages.current.delete(index);
    }
    if (el) {
      pages.current.set(index, el);
      nearObserver.current?.observe(el);
      visibleObserver.current?.observe(el);
    }
  }, []);

  const distance = useCallback((el: HTMLElement) => {
    const v = viewerRef.current;
    if (!v) return Infinity;
    const vr = v.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return Math.max(0, r.top - vr.bottom, vr.top - r.bottom);
  }, []);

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
    const onScroll = () => {
      moved.current = true;
    };
    v.addEventListener("wheel", onWheel, { passive: false });
    v.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener(ZOOM_GESTURE_EVENT, onGesture);
    return () => {
      v.removeEventListener("wheel", onWheel);
      v.removeEventListener("scroll", onScroll);
      window.removeEventListener(ZOOM_GESTURE_EVENT, onGesture);
    };
  }, [zoomAround]);

  // Bring the asked page to the top, then the active hit to the middle.
  const activeHitRef = useRef(activeHit);
  activeHitRef.current = activeHit;
  useEffect(() => {
    const v = viewerRef.current;
    if (!scrollTo || !v) return;
    const el = pages.current.get(scrollTo.page);
    if (!el) return;
    moved.current = true;
    v.scrollTop += el.getBoundingClientRect().top - v.getBoundingClientRect().top;
    if (activeHitRef.current?.page !== scrollTo.page) return;
    const frame = requestAnimationFrame(() => {
      const hl = el.querySelector(".search-highlight.active");
      if (!hl) return;
      const hr = hl.getBoundingClientRect();
      const vr = v.getBoundingClientRect();
      v.scrollTop += hr.top + hr.height / 2 - (vr.top + v.clientHeight / 2);
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollTo]);

  const textLayer = props.textLayer ?? "active";
  return (
    <div className="viewer" ref={viewerRef}>
      <div className="viewer-pages">
        {docInfo.page_sizes.map((size, i) => (
          <PageView
            key={`${docInfo.doc_id}:${i}:${epoch}`}
            docId={docInfo.doc_id}
            pageIndex={i}
            size={size}
            layoutZoom={liveZoom}
            committedZoom={clampZoom(zoom)}
            epoch={epoch}
            near={near.has(i)}
            hits={highlights?.[i]}
            activeHit={activeHit?.page === i ? activeHit.index : -1}
            textLayer={textLayer}
            overlays={props.pageOverlays?.(i, liveZoom)}
            register={register}
            distance={distance}
          />
        ))}
      </div>
    </div>
  );
}
