import "./pages.css";
import { RotateCcw, RotateCw, Trash2 } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type Ref,
} from "react";
import { useDraft } from "../chrome/draft";
import { renderPagesLow } from "../bridge/client";
import type { DocInfo } from "../bridge/types";
import type { RenderEpochs } from "../document";
import type { EditOp } from "../document/ops";
import { descendingDeletes } from "./pageCommands";
import { PageThumb, thumbHeightFor } from "./PageThumb";
import { PanelThumbnails } from "./panelThumbnails";
import { autoScrollStep, insertionIndexAt, movedPastThreshold, planMoves, selectionAfterMoves } from "./reorder";
import { canDeletePages, clickSelection, emptySelection, selectAllPages, sortedSelection, type PageSelection } from "./selection";
import { readThumbSize, stepThumbSize, THUMB_SIZES, writeThumbSize, type ThumbSize } from "./thumbSize";
import { inRange, NO_CELLS, sameRange, thumbsNearView, type Cells, type NearRange } from "./thumbsNearView";
import { columnOf, columnPieces, laidOutPages, windowFor } from "../viewer/pageColumn";

// Cells within this distance of the panel's view (at least a view's height)
// show their thumbnail; the others keep it encoded in the store.
const NEAR_MARGIN_PX = 400;

// A cell's height beyond its thumbnail, and the space above the first cell,
// as the style sheet makes them; measured from a cell once one is laid out.
interface CellMetrics {
  chrome: number;
  lead: number;
}
const ESTIMATED_METRICS: CellMetrics = { chrome: 31, lead: 12 };

export interface PagesPanelHandle {
  selectAll(): void;
  stepThumbSize(direction: 1 | -1): void;
  selection(): number[];
  // The insertion index for a point of the window (CSS pixels) inside the
  // panel, else null.
  insertionIndexAt(x: number, y: number): number | null;
  // Shows (or with null removes) the insertion line of an outside file drag.
  showExternalInsertion(index: number | null): void;
}

export interface PagesPanelProps {
  docInfo: DocInfo;
  activePage: number;
  captions: readonly string[] | null;
  renderEpochs: RenderEpochs;
  busy: boolean;
  onSelectPage(page: number): void;
  onRecordOps(ops: EditOp[]): unknown;
  onOpenMenu(x: number, y: number, pages: number[]): void;
  onInsertAt(position: number): void;
  confirmDelete(n: number): Promise<boolean>;
  onCut(pages: number[]): unknown;
  onCopy(pages: number[]): unknown;
  onPaste(pages: number[]): unknown;
  onThumbSizeChange?(size: ThumbSize): void;
  thumbnails?: PanelThumbnails;
  handle?: Ref<PagesPanelHandle>;
}

interface DragState {
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
  dragged: number[];
  insertionIndex: number | null;
  x: number;
  y: number;
}

interface CellEvents {
  click(e: MouseEvent, page: number): void;
  contextMenu(e: MouseEvent, page: number | null): void;
  pointerDown(e: PointerEvent, page: number): void;
  pointerMove(e: PointerEvent): void;
  pointerEnd(e: PointerEvent, commit: boolean): void;
  rotate(quarterTurns: number): void;
  deleteSelection(): void;
  insertAt(position: number): void;
}

const GapButton = memo(function GapButton({ position, busy, on }: { position: number; busy: boolean; on: CellEvents }) {
  return (
    <button
      type="button"
      className="pages-panel-gap-btn"
      aria-label={`Insert at position ${position}`}
      disabled={busy}
      onClick={() => on.insertAt(position - 1)}
    />
  );
});

interface PanelCellProps {
  page: number;
  selected: boolean;
  url: string | undefined;
  width: number;
  height: number;
  label: string;
  busy: boolean;
  deletable: boolean;
  lineAbove: boolean;
  lineBelow: boolean;
  on: CellEvents;
}

const PanelCell = memo(function PanelCell(p: PanelCellProps) {
  const i = p.page;
  const { on } = p;
  return (
    <div className="pages-panel-cell-wrap">
      <div
        className="pages-panel-cell"
        data-page-index={i}
        onClick={(e) => on.click(e, i)}
        onContextMenu={(e) => on.contextMenu(e, i)}
        onPointerDown={(e) => on.pointerDown(e, i)}
        onPointerMove={on.pointerMove}
        onPointerUp={(e) => on.pointerEnd(e, true)}
        onPointerCancel={(e) => on.pointerEnd(e, false)}
      >
        {p.lineAbove && <div className="pages-panel-insertion-line" />}
        {p.lineBelow && <div className="pages-panel-insertion-line pages-panel-insertion-line--end" />}
        <PageThumb className="pages-panel-thumb" page={i} selected={p.selected} width={p.width} height={p.height} url={p.url} placeholder />
        {p.selected && (
          <div className="pages-panel-cell-actions">
            <button type="button" title="Rotate counter-clockwise" aria-label={`Rotate page ${i + 1} counter-clockwise`} disabled={p.busy} onClick={() => on.rotate(3)}>
              <RotateCcw size={14} aria-hidden />
            </button>
            <button type="button" title="Rotate clockwise" aria-label={`Rotate page ${i + 1} clockwise`} disabled={p.busy} onClick={() => on.rotate(1)}>
              <RotateCw size={14} aria-hidden />
            </button>
            <button
              type="button"
              aria-label="Delete selected pages"
              title={p.deletable ? "Delete selected pages" : "Cannot delete every page"}
              disabled={p.busy || !p.deletable}
              onClick={on.deleteSelection}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </div>
        )}
        <div className="pages-panel-cell-number">{p.label}</div>
      </div>
      <GapButton position={i + 2} busy={p.busy} on={on} />
    </div>
  );
});

const FOLLOW_QUIET_MS = 300;

export function PagesPanel(props: PagesPanelProps) {
  const { docInfo, activePage, captions, renderEpochs, busy } = props;
  const n = docInfo.page_count;
  const rootRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [sel, setSel] = useState<PageSelection>(emptySelection);
  const selRef = useRef(sel);
  selRef.current = sel;
  const [size, setSize] = useState<ThumbSize>(() => readThumbSize());
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const [externalInsertion, setExternalInsertion] = useState<number | null>(null);
  const [jumpText, setJumpText] = useDraft(String(activePage + 1));
  const ownStore = useMemo(() => (props.thumbnails ? null : new PanelThumbnails(renderPagesLow)), [props.thumbnails]);
  const store = props.thumbnails ?? (ownStore as PanelThumbnails);
  const [storeVersion, rerender] = useReducer((x: number) => x + 1, 0);

  const setSelection = useCallback((s: PageSelection) => {
    selRef.current = s;
    setSel(s);
  }, []);

  // A new document starts with nothing selected.
  useEffect(() => setSelection(emptySelection), [docInfo.doc_id, setSelection]);


  // The column of cells as numbers: a cell is its thumbnail and the same
  // chrome (border, number, insertion gap) below it, measured from a cell
  // laid out; lead is the space above the first cell.
  const [metrics, setMetrics] = useState<CellMetrics>(ESTIMATED_METRICS);
  const pageSizes = docInfo.page_sizes;
  const column = useMemo(
    () =>
      columnOf(
        pageSizes.map((pageSize) => thumbHeightFor(pageSize, size) + metrics.chrome),
        [],
        0,
      ),
    [pageSizes, size, metrics.chrome],
  );

  // The scrolled view, read on scrolling and resizing (a frame at most).
  const [view, setView] = useState({ top: 0, height: 0 });
  const readView = useCallback(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    const next = { top: scroller.scrollTop, height: scroller.clientHeight };
    setView((cur) => (cur.top === next.top && cur.height === next.height ? cur : next));
  }, []);
  useLayoutEffect(readView, [readView, n, size, pageSizes]);
  useEffect(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    let frame = 0;
    const onScroll = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          readView();
        });
    };
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onScroll);
    resizes?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      resizes?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [readView]);

  // Only the cells near the view are laid out, spacers stand for the others;
  // of those, the nearest show their thumbnail.
  const viewTop = view.top - metrics.lead;
  const laidOut = laidOutPages(n, windowFor(column, viewTop, viewTop + view.height), []);
  const cellSpans: Cells = { count: n, span: (i) => ({ top: column.tops[i], bottom: column.tops[i] + column.heights[i] }) };
  const nextNear = thumbsNearView(cellSpans, viewTop, viewTop + view.height, Math.max(view.height, NEAR_MARGIN_PX));
  const nearRef = useRef<NearRange>(NO_CELLS);
  if (!sameRange(nearRef.current, nextNear)) nearRef.current = nextNear;
  const near = nearRef.current;

  // The chrome and lead of a cell laid out, once the engine lays it out.
  useLayoutEffect(() => {
    const grid = scrollRef.current?.querySelector<HTMLElement>(".pages-panel-grid");
    const wrap = grid?.querySelector<HTMLElement>(".pages-panel-cell-wrap");
    const thumbEl = wrap?.querySelector<HTMLElement>(".pages-panel-thumb");
    if (!grid || !wrap || !thumbEl || wrap.offsetHeight <= 0) return;
    const page = Number(wrap.querySelector<HTMLElement>(".pages-panel-cell")?.dataset.pageIndex);
    if (!(page >= 0 && page < n)) return;
    const chrome = wrap.offsetHeight - thumbHeightFor(pageSizes[page], size);
    const lead = wrap.offsetTop - grid.offsetTop - column.tops[page];
    setMetrics((cur) => (cur.chrome === chrome && cur.lead === lead ? cur : { chrome, lead }));
  });

  // The active page's cell comes into view, after the frame's own layout. A
  // page that follows another within FOLLOW_QUIET_MS (the viewer scrolling
  // on) is followed once the changes stop, so a long scroll does not scroll,
  // lay out and paint the panel at every page it passes.
  const lastActive = useRef({ page: activePage, at: -Infinity });
  useEffect(() => {
    let rapid = false;
    if (lastActive.current.page !== activePage) {
      const now = performance.now();
      rapid = now - lastActive.current.at < FOLLOW_QUIET_MS;
      lastActive.current = { page: activePage, at: now };
    }
    const follow = () => {
      const scroller = scrollRef.current;
      if (!scroller || activePage < 0 || activePage >= column.tops.length) return;
      const top = metrics.lead + column.tops[activePage];
      const bottom = top + column.heights[activePage];
      if (top < scroller.scrollTop) scroller.scrollTop = top;
      else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = Math.min(top, bottom - scroller.clientHeight);
    };
    if (rapid) {
      const timer = setTimeout(() => requestAnimationFrame(follow), FOLLOW_QUIET_MS);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(frame);
  }, [activePage, column, metrics.lead]);

  useEffect(() => store.subscribe(rerender), [store]);
  useEffect(() => {
    void store.refresh(docInfo.doc_id, n, renderEpochs, size);
  }, [store, docInfo.doc_id, n, renderEpochs, size]);
  useEffect(() => () => store.releaseAll(), [store]);

  const sorted = sortedSelection(sel, n);
  const deletable = canDeletePages(sorted, n);

  const onSizeChange = props.onThumbSizeChange;
  const changeSize = useCallback(
    (s: ThumbSize) => {
      setSize(s);
      writeThumbSize(s);
      onSizeChange?.(s);
    },
    [onSizeChange],
  );

  // The middle of every cell in window coordinates, laid out or not.
  const cellMiddles = useCallback((): number[] => {
    const scroller = scrollRef.current;
    if (!scroller) return [];
    const base = scroller.getBoundingClientRect().top + metrics.lead - scroller.scrollTop;
    return Array.from(column.tops, (top, i) => base + top + column.heights[i] / 2);
  }, [column, metrics.lead]);

  useImperativeHandle(
    props.handle,
    () => ({
      selectAll: () => setSelection(selectAllPages(n)),
      stepThumbSize: (d) => changeSize(stepThumbSize(size, d)),
      selection: () => sortedSelection(selRef.current, n),
      insertionIndexAt: (x, y) => {
        const r = rootRef.current?.getBoundingClientRect();
        if (!r || x < r.left || x > r.right || y < r.top || y > r.bottom) return null;
        return insertionIndexAt(y, cellMiddles());
      },
      showExternalInsertion: setExternalInsertion,
    }),
    [n, size, changeSize, cellMiddles, setSelection],
  );

  const deleteSelection = async () => {
    const pages = sortedSelection(selRef.current, n);
    if (busy || !canDeletePages(pages, n)) return;
    if (pages.length > 1 && !(await props.confirmDelete(pages.length))) return;
    setSelection(emptySelection);
    props.onRecordOps(descendingDeletes(pages));
  };

  const rotateSelection = (quarterTurns: number) => {
    props.onRecordOps(sortedSelection(selRef.current, n).map((index): EditOp => ({ kind: "rotatePage", index, quarterTurns })));
  };

  const onCellClick = (e: MouseEvent, page: number) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    if ((e.target as Element).closest(".pages-panel-cell-actions")) return;
    const toggle = e.ctrlKey || e.metaKey;
    setSelection(clickSelection(selRef.current, page, { toggle, range: e.shiftKey }));
    if (!toggle && !e.shiftKey) props.onSelectPage(page);
  };

  const onContextMenu = (e: MouseEvent, page: number | null) => {
    e.preventDefault();
    e.stopPropagation();
    let pages = sortedSelection(selRef.current, n);
    if (page !== null && !selRef.current.selection.has(page)) {
      setSelection({ selection: new Set([page]), anchor: page });
      pages = [page];
    }
    props.onOpenMenu(e.clientX, e.clientY, pages);
  };

  const updateDrag = (d: DragState | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  const onPointerDown = (e: PointerEvent, page: number) => {
    if (e.button !== 0 || busy || (e.target as Element).closest(".pages-panel-cell-actions")) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const s = selRef.current;
    const dragged = s.selection.has(page) ? sortedSelection(s, n) : [page];
    updateDrag({ pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, active: false, dragged, insertionIndex: null, x: e.clientX, y: e.clientY });
  };

  const onPointerMove = (e: PointerEvent) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const active = d.active || movedPastThreshold(e.clientX - d.startX, e.clientY - d.startY);
    if (!active) return;
    const grid = scrollRef.current;
    if (grid) {
      const r = grid.getBoundingClientRect();
      const step = autoScrollStep(e.clientY, r.top, r.bottom);
      if (step !== 0) grid.scrollTop += step;
    }
    updateDrag({ ...d, active, insertionIndex: insertionIndexAt(e.clientY, cellMiddles()), x: e.clientX, y: e.clientY });
  };

  const endDrag = (e: PointerEvent, commit: boolean) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    updateDrag(null);
    if (!commit || !d.active) return;
    suppressClick.current = true;
    if (d.insertionIndex === null) return;
    const moves = planMoves(d.dragged, d.insertionIndex);
    if (moves.length === 0) return;
    setSelection(selectionAfterMoves(selRef.current, moves));
    props.onRecordOps(moves.map((m): EditOp => ({ kind: "movePage", from: m.from, to: m.to })));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as Element).closest(".pages-panel-jump")) return;
    const mod = e.ctrlKey || e.metaKey;
    const plain = !mod && !e.altKey;
    const pages = sortedSelection(selRef.current, n);
    if (e.key === "Escape") {
      if (dragRef.current) updateDrag(null);
      else setSelection(emptySelection);
    } else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && plain) {
      const from = selRef.current.anchor ?? activePage;
      const page = Math.max(0, Math.min(n - 1, from + (e.key === "ArrowUp" ? -1 : 1)));
      setSelection({ selection: new Set([page]), anchor: page });
      props.onSelectPage(page);
    } else if ((e.key === "Delete" || e.key === "Backspace") && plain) {
      void deleteSelection();
    } else if (mod && !e.altKey && e.key.toLowerCase() === "x" && !e.shiftKey) {
      if (pages.length === 0) return;
      setSelection(emptySelection);
      props.onCut(pages);
    } else if (mod && e.key.toLowerCase() === "c") {
      if (pages.length > 0) props.onCopy(pages);
    } else if (mod && e.key.toLowerCase() === "v") {
      props.onPaste(pages);
    } else if (mod && e.key.toLowerCase() === "a") {
      setSelection(selectAllPages(n));
    } else return;
    e.preventDefault();
  };

  const onJumpKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    const text = jumpText.trim();
    if (!/^\d+$/.test(text)) return;
    const page = Number(text);
    if (page >= 1 && page <= n) props.onSelectPage(page - 1);
  };

  const insertionLine = drag?.active ? drag.insertionIndex : externalInsertion;

  // The cells' handlers, stable across renders so unchanged cells are not drawn again.
  const latest = useRef<CellEvents>(null as unknown as CellEvents);
  latest.current = {
    click: onCellClick,
    contextMenu: onContextMenu,
    pointerDown: onPointerDown,
    pointerMove: onPointerMove,
    pointerEnd: endDrag,
    rotate: rotateSelection,
    deleteSelection: () => void deleteSelection(),
    insertAt: (k) => props.onInsertAt(k),
  };
  const cellEvents = useMemo<CellEvents>(
    () => ({
      click: (e, p) => latest.current.click(e, p),
      contextMenu: (e, p) => latest.current.contextMenu(e, p),
      pointerDown: (e, p) => latest.current.pointerDown(e, p),
      pointerMove: (e) => latest.current.pointerMove(e),
      pointerEnd: (e, commit) => latest.current.pointerEnd(e, commit),
      rotate: (q) => latest.current.rotate(q),
      deleteSelection: () => latest.current.deleteSelection(),
      insertAt: (k) => latest.current.insertAt(k),
    }),
    [],
  );

  // The cells, made again only when what they show changes: a new active
  // page (each step of the viewer's scrolling) leaves them as they are.
  const laidOutKey = laidOut.join(",");
  const grid = useMemo(
    () => (
      <div className="pages-panel-grid">
        <GapButton position={1} busy={busy} on={cellEvents} />
        {columnPieces(column, laidOut, 0).map((piece) =>
          "spacer" in piece ? (
            <div key={`gap:${piece.spacer}`} className="pages-panel-spacer" aria-hidden="true" style={{ height: piece.height }} />
          ) : (
            <PanelCell
              key={piece.page}
              page={piece.page}
              selected={sel.selection.has(piece.page)}
              url={inRange(near, piece.page) ? store.get(piece.page)?.url : undefined}
              width={size}
              height={thumbHeightFor(pageSizes[piece.page], size)}
              label={captions?.[piece.page] ?? String(piece.page + 1)}
              busy={busy}
              deletable={deletable}
              lineAbove={insertionLine === piece.page}
              lineBelow={insertionLine === n && piece.page === n - 1}
              on={cellEvents}
            />
          ),
        )}
      </div>
    ),
    // laidOutKey stands for laidOut; storeVersion: the store's thumbnails changed.
    [laidOutKey, column, pageSizes, sel, near, store, storeVersion, size, captions, busy, deletable, insertionLine, n, cellEvents],
  );

  return (
    <div
      ref={rootRef}
      className="pages-panel"
      tabIndex={0}
      data-thumb-size={size}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => onContextMenu(e, null)}
    >
      <div className="pages-panel-toolbar">
        <label className="pages-panel-jump">
          <span>Page</span>
          <input
            type="text"
            inputMode="numeric"
            aria-label="Jump to page"
            value={jumpText}
            onChange={(e) => setJumpText(e.target.value)}
            onKeyDown={onJumpKey}
          />
          <span>of {n}</span>
        </label>
      </div>
      <div className="pages-panel-scroll" ref={scrollRef}>
        {grid}
      </div>
      <label className="pages-panel-size">
        <span>Size</span>
        <input
          type="range"
          className="pages-panel-size-slider"
          aria-label="Thumbnail size"
          min={0}
          max={THUMB_SIZES.length - 1}
          step={1}
          value={THUMB_SIZES.indexOf(size)}
          onChange={(e) => changeSize(THUMB_SIZES[Number(e.target.value)] ?? size)}
        />
      </label>
      {drag?.active && (
        <div className="pages-panel-drag-ghost" style={{ left: drag.x + 8, top: drag.y + 8 }}>
          {drag.dragged.slice(0, 3).map((p, k) => {
            const t = store.get(p);
            return (
              <div key={p} className="pages-panel-drag-ghost-page" style={{ transform: `translate(${k * 4}px, ${k * 4}px)` }}>
                {t && <img src={t.url} alt="" draggable={false} />}
              </div>
            );
          })}
          {drag.dragged.length > 1 && <span className="pages-panel-drag-ghost-badge">{drag.dragged.length}</span>}
        </div>
      )}
    </div>
  );
}
